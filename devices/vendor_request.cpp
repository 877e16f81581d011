#include "devices/vendor_request.h"

#include <algorithm>
#include <cstring>

#include "base/mylib_strings.h"
#include "platform/random.h"

namespace quorvalix {
namespace {

constexpr size_t kHeaderSize = sizeof(VENDOR_REQUEST);
constexpr size_t kMaxPayload = 0xFFFF;

uint8_t NextKey(uint8_t key, uint8_t b) {
    return uint8_t(uint8_t(key + b) ^ TVendorRequest::kScrambleMask);
}

template <typename Header>
std::string PacketInfo(const Header& h, std::string_view sep) {
    std::string s;
    s += "wPacketIndex=" + std::to_string(h.wPacketIndex);
    s += std::string(sep) + "bPacketType=0x" + ByteToHex(h.bPacketType);
    s += std::string(sep) + "Status=" + std::to_string(h.Status);
    s += std::string(sep) + "bmRequestType=0x" + ByteToHex(h.bmRequestType);
    s += std::string(sep) + "bRequest=" + std::to_string(h.bRequest);
    s += std::string(sep) + "wLength=" + std::to_string(h.wLength);
    return s;
}

template <typename Header>
void AssignFromStream(TVeltoDevicePhyFifoPacketHeader& to, const Header& h) {
    to.dwPacketIndex = h.wPacketIndex;
    to.bPacketType = h.bPacketType;
    to.Status = h.Status;
    to.wPacketSize = h.wLength;
    to.bAttribute = h.bRequest;
}

}  // namespace

std::string VENDOR_REQUEST::InfoStr(std::span<const uint8_t> payload) const {
    std::string s = "bmRequestType=0x" + ByteToHex(bmRequestType);
    s += " bRequest=" + std::to_string(bRequest);
    s += " wValue=" + std::to_string(wValue);
    s += " wIndex=" + std::to_string(wIndex);
    s += " wLength=" + std::to_string(wLength);
    if (wLength > 0 && IsOutput()) {
        const auto shown = payload.first(std::min<size_t>(payload.size(), wLength));
        if (!shown.empty()) s += " " + BytesToHexList(shown);
    }
    return s;
}

std::string TCP_PACKET_HEADER::InfoString() const {
    return PacketInfo(*this, " ");
}

std::string USB_PACKET_HEADER::InfoString() const {
    return PacketInfo(*this, "");
}

void UDP_PACKET_HEADER::SetData(std::span<const uint8_t> data) {
    wPacketSize = uint16_t(std::min(data.size(), kMaxPayload));
    if (wPacketSize) std::memcpy(Data(), data.data(), wPacketSize);
}

std::string UDP_PACKET_HEADER::InfoString() const {
    // "bPackedType" is the established spelling of this text.
    return "dwPacketIndex=" + std::to_string(dwPacketIndex) + "bPackedType=0x" + ByteToHex(bPacketType) +
           "bPartIndex=" + std::to_string(bPartIndex) + "bAttribute=" + std::to_string(bAttribute) +
           "Status=" + std::to_string(Status) + "wPacketSize=" + std::to_string(wPacketSize);
}

std::vector<uint8_t> MakeUdpPacket(const UDP_PACKET_HEADER& header, std::span<const uint8_t> data) {
    data = data.first(std::min(data.size(), kMaxPayload));
    std::vector<uint8_t> packet(sizeof(UDP_PACKET_HEADER) + data.size());
    UDP_PACKET_HEADER h = header;
    h.wPacketSize = uint16_t(data.size());
    std::memcpy(packet.data(), &h, sizeof(h));
    std::copy(data.begin(), data.end(), packet.begin() + sizeof(h));
    return packet;
}

void TVeltoDevicePhyFifoPacketHeader::Assign(const TCP_PACKET_HEADER& h) {
    AssignFromStream(*this, h);
}

void TVeltoDevicePhyFifoPacketHeader::Assign(const USB_PACKET_HEADER& h) {
    AssignFromStream(*this, h);
}

void TVeltoDevicePhyFifoPacketHeader::Assign(const UDP_PACKET_HEADER& h) {
    dwPacketIndex = uint16_t(h.dwPacketIndex);
    bPacketType = h.bPacketType;
    Status = h.Status;
    wPacketSize = h.wPacketSize;
    bAttribute = h.bAttribute;
}

// ---- TVendorRequest ----

TVendorRequest::TVendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                               uint16_t wLength, uint32_t ATimeout)
    : fBlock(kHeaderSize + wLength), fTimeout(ATimeout) {
    const VENDOR_REQUEST header{bmRequestType, bRequest, wValue, wIndex, wLength};
    std::memcpy(fBlock.data(), &header, kHeaderSize);
}

std::optional<TVendorRequest> TVendorRequest::FromImage(std::span<const uint8_t> image) {
    if (image.size() < kHeaderSize) return std::nullopt;
    VENDOR_REQUEST h;
    std::memcpy(&h, image.data(), kHeaderSize);
    const bool hasData = h.IsOutput() && h.wLength > 0;
    if (hasData && image.size() < kHeaderSize + h.wLength) return std::nullopt;
    std::optional<TVendorRequest> r(std::in_place, h.bmRequestType, h.bRequest, h.wValue, h.wIndex, h.wLength,
                                    kImageTimeout);
    if (hasData) r->AddData(image.subspan(kHeaderSize, h.wLength));
    return r;
}

bool TVendorRequest::AddData(std::span<const uint8_t> d) {
    const size_t end = fCursor + d.size();
    // The 16-bit wLength bounds the payload; a longer one would wrap it and corrupt the block.
    if (end > kMaxPayload) return false;
    if (end > Request()->wLength) {
        fBlock.resize(kHeaderSize + end);
        Request()->wLength = uint16_t(end);
    }
    std::copy(d.begin(), d.end(), fBlock.begin() + ptrdiff_t(kHeaderSize + fCursor));
    fCursor = end;
    return true;
}

void TVendorRequest::SetInputData(std::span<const uint8_t> d) {
    d = d.first(std::min(d.size(), kMaxPayload));
    fDataIn.assign(d.begin(), d.end());
    fReadLen = uint16_t(d.size());
}

int32_t TVendorRequest::GetDataIn(std::span<uint8_t> buf) const {
    const size_t n = std::min<size_t>(fReadLen, buf.size());
    std::copy_n(fDataIn.begin(), n, buf.begin());
    return int32_t(n);
}

std::string TVendorRequest::ToStr() const {
    std::string s;
    s.reserve(2 * (fBlock.size() + 2));
    uint8_t key = 0;
    auto emit = [&](uint8_t b) {
        s += ByteToHex(uint8_t(b ^ key));
        key = NextKey(key, b);
    };
    emit(uint8_t(platform::Random(255)));
    for (uint8_t b : fBlock)
        emit(b);
    s += ByteToHex(uint8_t(~key));
    return s;
}

bool TVendorRequest::FromStr(std::string_view s) {
    if (s.size() < 20 || s.size() % 2 != 0) return false;
    const size_t pairs = s.size() / 2;
    auto raw = [&](size_t i) { return uint8_t(HexToInt(s.substr(2 * i, 2))); };

    // Check pass: the last pair is the complement of the key after all the others.
    uint8_t key = 0;
    for (size_t i = 0; i + 1 < pairs; ++i)
        key = NextKey(key, uint8_t(raw(i) ^ key));
    if (key != uint8_t(~raw(pairs - 1))) return false;

    // Rebuild pass.
    key = 0;
    size_t next = 0;
    auto decode = [&]() {
        const uint8_t b = uint8_t(raw(next++) ^ key);
        key = NextKey(key, b);
        return b;
    };
    decode();  // the random byte
    uint8_t header[kHeaderSize];
    for (uint8_t& b : header)
        b = decode();
    const uint16_t length = uint16_t(header[6] | header[7] << 8);
    header[6] = header[7] = 0;
    fBlock.assign(header, header + kHeaderSize);
    fCursor = 0;
    if (length == 0) return true;
    if (s.size() != 2 * size_t(length) + 20) return false;
    std::vector<uint8_t> payload(length);
    for (uint8_t& b : payload)
        b = decode();
    return AddData(payload);
}

}  // namespace quorvalix
