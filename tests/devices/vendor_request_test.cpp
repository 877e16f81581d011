#include "devices/vendor_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quorvalix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Image(const VENDOR_REQUEST& h, const Bytes& payload = {}) {
    Bytes out(sizeof(h));
    std::memcpy(out.data(), &h, sizeof(h));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(VENDOR_REQUEST, DirectionAndSize) {
    VENDOR_REQUEST r{0xC0, 0x44, 1, 2, 4};
    EXPECT_TRUE(r.IsInput());
    EXPECT_FALSE(r.IsOutput());
    EXPECT_EQ(r.Size(), 12);
    r.bmRequestType = 0x40;
    EXPECT_TRUE(r.IsOutput());
    r.wLength = 65535;
    EXPECT_EQ(r.Size(), 7);  // 16-bit
    TCP_PACKET_HEADER t;
    t.wLength = 65535;
    EXPECT_EQ(t.Size(), 65543u);
    USB_PACKET_HEADER u;
    u.wLength = 65535;
    EXPECT_EQ(u.Size(), 65543u);
    UDP_PACKET_HEADER d;
    d.wPacketSize = 65535;
    EXPECT_EQ(d.Size(), 65545u);
}

TEST(VENDOR_REQUEST, WireLayout) {
    const VENDOR_REQUEST r{0xC0, 0x85, 0x1234, 0xABCD, 0x0102};
    EXPECT_EQ(Image(r), (Bytes{0xC0, 0x85, 0x34, 0x12, 0xCD, 0xAB, 0x02, 0x01}));
    const UDP_PACKET_HEADER u{0x11223344, 0x80, 1, 0x85, -2, 0x0506};
    Bytes raw(sizeof(u));
    std::memcpy(raw.data(), &u, sizeof(u));
    EXPECT_EQ(raw, (Bytes{0x44, 0x33, 0x22, 0x11, 0x80, 0x01, 0x85, 0xFE, 0x06, 0x05}));
}

TEST(VENDOR_REQUEST, InfoStr) {
    const Bytes payload{0x01, 0xFF};
    const struct {
        VENDOR_REQUEST header;
        Bytes payload;
        const char* text;
    } cases[] = {
        {{0x00, 90, 3, 4, 2}, payload, "bmRequestType=0x00 bRequest=90 wValue=3 wIndex=4 wLength=2 [01,FF]"},
        {{0xC0, 90, 3, 4, 2}, payload, "bmRequestType=0xC0 bRequest=90 wValue=3 wIndex=4 wLength=2"},
        {{0x40, 133, 65535, 0, 0},
         payload,
         "bmRequestType=0x40 bRequest=133 wValue=65535 wIndex=0 wLength=0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.header.InfoStr(c.payload), c.text);

    TVendorRequest write(0x00, 90, 3, 4, 0, 2000);
    write.AddData(payload);
    EXPECT_EQ(write.InfoStr(), "bmRequestType=0x00 bRequest=90 wValue=3 wIndex=4 wLength=2 [01,FF]");
    TVendorRequest read(0xC0, 90, 3, 4, 2, 2000);
    EXPECT_EQ(read.InfoStr(), "bmRequestType=0xC0 bRequest=90 wValue=3 wIndex=4 wLength=2");
}

TEST(PacketHeaders, InfoStrings) {
    const TCP_PACKET_HEADER t{7, 0x80, -9, 0xC0, 133, 4};
    EXPECT_EQ(t.InfoString(),
              "wPacketIndex=7 bPacketType=0x80 Status=-9 bmRequestType=0xC0 bRequest=133 wLength=4");
    const USB_PACKET_HEADER u{7, 0x80, -9, 0xC0, 133, 4};
    EXPECT_EQ(u.InfoString(),
              "wPacketIndex=7bPacketType=0x80Status=-9bmRequestType=0xC0bRequest=133wLength=4");
    const UDP_PACKET_HEADER d{4000000000u, 0x10, 2, 133, 5, 300};
    EXPECT_EQ(d.InfoString(),
              "dwPacketIndex=4000000000bPackedType=0x10bPartIndex=2bAttribute=133Status=5wPacketSize=300");
}

TEST(PacketHeaders, AssignToTransportNeutralHeader) {
    TVeltoDevicePhyFifoPacketHeader h;
    h.Assign(TCP_PACKET_HEADER{0x1234, PACKET_TYPE_ANSWER, -1, 0xC0, 0x85, 6});
    EXPECT_EQ(+h.dwPacketIndex, 0x1234);
    EXPECT_EQ(h.bPacketType, 0x80);
    EXPECT_EQ(h.Status, -1);
    EXPECT_EQ(+h.wPacketSize, 6);
    EXPECT_EQ(h.bAttribute, 0x85);  // the echoed request code

    h.Assign(UDP_PACKET_HEADER{0xABCD1234, PACKET_TYPE_EVENT, 9, 0x33, -5, 12});
    EXPECT_EQ(+h.dwPacketIndex, 0x1234);  // low 16 bits
    EXPECT_EQ(h.bPacketType, 0x20);
    EXPECT_EQ(h.Status, -5);
    EXPECT_EQ(+h.wPacketSize, 12);
    EXPECT_EQ(h.bAttribute, 0x33);

    h.Assign(USB_PACKET_HEADER{2, PACKET_TYPE_DATA, 0, 0x40, 0x53, 16});
    EXPECT_EQ(+h.dwPacketIndex, 2);
    EXPECT_EQ(h.bPacketType, 0x10);
    EXPECT_EQ(+h.wPacketSize, 16);
    EXPECT_EQ(h.bAttribute, 0x53);
}

TEST(PacketHeaders, UdpSetDataAndMakePacket) {
    const Bytes data{1, 2, 3};
    Bytes block(sizeof(UDP_PACKET_HEADER) + data.size());
    auto* h = reinterpret_cast<UDP_PACKET_HEADER*>(block.data());
    h->SetData(data);
    EXPECT_EQ(+h->wPacketSize, 3);
    EXPECT_EQ(Bytes(h->Data(), h->Data() + 3), data);

    UDP_PACKET_HEADER header{0, PACKET_TYPE_REQUEST, 0, 0, 0, 999};
    const Bytes packet = MakeUdpPacket(header, data);
    ASSERT_EQ(packet.size(), 13u);
    EXPECT_EQ(packet[8], 3);  // wPacketSize follows the data, not the header given
    EXPECT_EQ(Bytes(packet.begin() + 10, packet.end()), data);
}

TEST(TVendorRequest, NewRequest) {
    const TVendorRequest r(0xC0, 0x44, 5, 6, 16, 1500);
    EXPECT_EQ(r.Request()->bmRequestType, 0xC0);
    EXPECT_EQ(r.Request()->bRequest, 0x44);
    EXPECT_EQ(+r.Request()->wValue, 5);
    EXPECT_EQ(+r.Request()->wIndex, 6);
    EXPECT_EQ(+r.Request()->wLength, 16);
    EXPECT_EQ(r.Block().size(), 24u);
    EXPECT_EQ(r.DataOut(), r.Block().data() + 8);
    EXPECT_EQ(r.Timeout(), 1500u);
    EXPECT_EQ(r.Result(), 0);
    EXPECT_EQ(r.ReturnedLen(), 0);
    EXPECT_EQ(r.ReturnedData(), nullptr);
}

TEST(TVendorRequest, AddDataGrowsOnlyWhenNeeded) {
    TVendorRequest r(0x00, 0x50, 0, 0, 4, 2000);
    r.AddData(Bytes{1, 2, 3, 4});
    EXPECT_EQ(r.Block().size(), 12u);
    EXPECT_EQ(+r.Request()->wLength, 4);
    r.AddData(Bytes{5, 6, 7, 8, 9, 10});
    EXPECT_EQ(+r.Request()->wLength, 10);
    EXPECT_EQ(r.Block().size(), 18u);
    EXPECT_EQ(Bytes(r.Payload().begin(), r.Payload().end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(r.Request()->bRequest, 0x50);  // header intact after growing

    // Smaller pieces into a larger area do not shrink or grow it.
    TVendorRequest s(0x00, 0x50, 0, 0, 8, 2000);
    s.AddData(Bytes{1, 2});
    s.AddData(Bytes{3});
    EXPECT_EQ(+s.Request()->wLength, 8);
    EXPECT_EQ(s.Payload()[2], 3);
}

TEST(TVendorRequest, AddDataRefusesMoreThanTheLengthFieldHolds) {
    TVendorRequest r(0x00, 0x50, 0, 0, 0, 2000);
    EXPECT_TRUE(r.AddData(Bytes(65530, 0x11)));
    EXPECT_FALSE(r.AddData(Bytes(10, 0x22)));  // would wrap wLength to 4 and overrun the block
    EXPECT_EQ(+r.Request()->wLength, 65530);
    EXPECT_EQ(r.Block().size(), 65538u);
    EXPECT_TRUE(r.AddData(Bytes(5, 0x33)));
    EXPECT_EQ(+r.Request()->wLength, 65535);
}

TEST(TVendorRequest, AnswerData) {
    TVendorRequest r(0xC0, 0x44, 0, 0, 4, 2000);
    Bytes buf(8, 0xEE);
    EXPECT_EQ(r.GetDataIn(buf), 0);  // nothing stored
    r.SetInputData(Bytes{1, 2, 3, 4});
    EXPECT_EQ(r.ReturnedLen(), 4);
    EXPECT_EQ(r.GetDataIn(std::span(buf).first(2)), 2);
    EXPECT_EQ(buf, (Bytes{1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(r.GetDataIn(buf), 4);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(buf[4], 0xEE);
    r.SetInputData(Bytes{9});
    EXPECT_EQ(r.ReturnedLen(), 1);
    r.SetInputData({});
    EXPECT_EQ(r.ReturnedLen(), 0);
    EXPECT_EQ(r.ReturnedData(), nullptr);
    r.SetResult(-100);
    EXPECT_EQ(r.Result(), -100);
}

TEST(TVendorRequest, FromImage) {
    const Bytes payload{7, 8, 9};
    auto w = TVendorRequest::FromImage(Image({0x00, 0x5A, 1, 2, 3}, payload));
    ASSERT_TRUE(w);
    EXPECT_EQ(Bytes(w->Payload().begin(), w->Payload().end()), payload);
    EXPECT_EQ(w->Timeout(), 2000u);

    // A read carries no data: its image is the bare header, whatever its wLength.
    auto r = TVendorRequest::FromImage(Image({0xC0, 0x44, 0, 0, 64}));
    ASSERT_TRUE(r);
    EXPECT_EQ(+r->Request()->wLength, 64);
    const auto withTrailing = TVendorRequest::FromImage(Image({0xC0, 0x44, 0, 0, 2}, Bytes{0xAA, 0xBB}));
    ASSERT_TRUE(withTrailing);
    EXPECT_EQ(Bytes(withTrailing->Payload().begin(), withTrailing->Payload().end()), (Bytes{0, 0}));

    EXPECT_FALSE(TVendorRequest::FromImage(Bytes{0x00, 0x5A, 1, 0, 2, 0, 3}));           // short header
    EXPECT_FALSE(TVendorRequest::FromImage(Image({0x00, 0x5A, 1, 2, 3}, Bytes{7, 8})));  // short payload
    EXPECT_TRUE(TVendorRequest::FromImage(Image({0x40, 0x5A, 1, 2, 0})));
}

TEST(TVendorRequest, ScrambledTextRoundTrip) {
    const struct {
        uint8_t type;
        uint16_t length;
        size_t chars;
    } cases[] = {{0x40, 0, 20}, {0xC0, 4, 28}, {0x00, 3, 26}, {0x00, 300, 620}};
    for (const auto& c : cases) {
        TVendorRequest r(c.type, 0x5A, 0xBEEF, 0x1234, c.length, 2000);
        for (uint16_t i = 0; i < c.length; ++i)
            r.DataOut()[i] = uint8_t(i * 7 + 1);
        for (int trial = 0; trial < 20; ++trial) {  // a fresh random first byte each time
            const std::string text = r.ToStr();
            ASSERT_EQ(text.size(), c.chars);
            TVendorRequest back(0x00, 0, 0, 0, 0, 100);
            back.SetInputData(Bytes{1, 2});
            back.SetResult(-7);
            ASSERT_TRUE(back.FromStr(text)) << text;
            EXPECT_EQ(Bytes(back.Block().begin(), back.Block().end()),
                      Bytes(r.Block().begin(), r.Block().end()));
            EXPECT_EQ(back.ReturnedLen(), 2);  // answer fields untouched
            EXPECT_EQ(back.Result(), -7);
            EXPECT_EQ(back.Timeout(), 100u);
            // Either letter case reads.
            std::string lower = text;
            for (char& ch : lower)
                ch = char(std::tolower(ch));
            EXPECT_TRUE(back.FromStr(lower));
        }
    }
}

TEST(TVendorRequest, ScrambledTextRejections) {
    TVendorRequest r(0x00, 0x5A, 1, 2, 2, 2000);
    r.DataOut()[0] = 0x10;
    r.DataOut()[1] = 0x20;
    const std::string text = r.ToStr();
    const Bytes original(r.Block().begin(), r.Block().end());

    std::vector<std::string> bad = {text.substr(0, 19), text.substr(0, 18), text + "0", ""};
    std::string altered = text;
    altered[text.size() - 1] = altered.back() == '0' ? '1' : '0';  // check pair
    bad.push_back(altered);
    // The last byte before the check always moves the final key (an earlier byte may not: the
    // running key can fall back into step).
    for (size_t digit : {text.size() - 4, text.size() - 3}) {
        std::string t = text;
        t[digit] = t[digit] == 'F' ? 'E' : 'F';
        bad.push_back(t);
    }
    for (const auto& t : bad) {
        TVendorRequest target(0x40, 0x99, 9, 9, 1, 2000);
        const Bytes before(target.Block().begin(), target.Block().end());
        EXPECT_FALSE(target.FromStr(t)) << t;
        EXPECT_EQ(Bytes(target.Block().begin(), target.Block().end()), before) << t;
    }
}

// Encodes bytes (random byte, header, payload) with the documented running key, so that a text
// can be made whose check passes while its encoded length disagrees with its size.
std::string Scramble(const Bytes& bytes) {
    std::string s;
    uint8_t key = 0;
    auto hex = [&](uint8_t v) {
        s += "0123456789ABCDEF"[v >> 4];
        s += "0123456789ABCDEF"[v & 15];
    };
    for (uint8_t b : bytes) {
        hex(uint8_t(b ^ key));
        key = uint8_t(uint8_t(key + b) ^ TVendorRequest::kScrambleMask);
    }
    hex(uint8_t(~key));
    return s;
}

TEST(TVendorRequest, ScrambledTextWithWrongPayloadLength) {
    const std::string own = TVendorRequest(0x40, 1, 2, 3, 0, 0).ToStr();
    const auto randomByte = uint8_t(std::stoi(own.substr(0, 2), nullptr, 16));
    ASSERT_EQ(Scramble(Bytes{randomByte, 0x40, 1, 2, 0, 3, 0, 0, 0}), own);  // same encoding

    for (const Bytes& payload : {Bytes{0xA, 0xB, 0xC}, Bytes{1, 2, 3, 4, 5, 6}}) {
        Bytes bytes{0x11, 0x00, 0x5A, 1, 0, 2, 0, 5, 0};  // header says 5 payload bytes
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        TVendorRequest target(0x40, 0x99, 9, 9, 1, 2000);
        target.SetInputData(Bytes{4});
        EXPECT_FALSE(target.FromStr(Scramble(bytes)));
        // The header is rebuilt without payload; the answer stays.
        EXPECT_EQ(Bytes(target.Block().begin(), target.Block().end()), (Bytes{0x00, 0x5A, 1, 0, 2, 0, 0, 0}));
        EXPECT_EQ(target.ReturnedLen(), 1);
    }
    // Length 0 with extra pairs is taken as a bare header.
    TVendorRequest target(0x40, 0x99, 9, 9, 1, 2000);
    EXPECT_TRUE(target.FromStr(Scramble(Bytes{0x11, 0x40, 7, 0, 0, 0, 0, 0, 0, 0xEE})));
    EXPECT_EQ(Bytes(target.Block().begin(), target.Block().end()), (Bytes{0x40, 7, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace quorvalix
