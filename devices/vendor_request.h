#pragma once

// Vendor requests and the packet headers in which requests and answers travel: the request
// header (laid out like a USB setup packet), the stream, datagram and USB packet headers, the
// transport-neutral received-packet header, and the request object the transports carry.

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalix {

static_assert(std::endian::native == std::endian::little, "wire records are little-endian");

inline constexpr uint8_t PACKET_TYPE_DATA = 0x10;
inline constexpr uint8_t PACKET_TYPE_EVENT = 0x20;
inline constexpr uint8_t PACKET_TYPE_REQUEST = 0x40;
inline constexpr uint8_t PACKET_TYPE_ANSWER = 0x80;

#pragma pack(push, 1)

struct VENDOR_REQUEST {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    // Bit 7 of bmRequestType: the device answers with data.
    bool IsInput() const { return (bmRequestType & 0x80) != 0; }
    bool IsOutput() const { return !IsInput(); }
    // The byte right after the header: only meaningful when the header heads a block that holds
    // the payload (as in TVendorRequest).
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(*this); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(*this); }
    // wLength + 8 in 16 bits (wraps for the largest payloads).
    uint16_t Size() const { return uint16_t(wLength + sizeof(*this)); }
    // "bmRequestType=0x40 bRequest=133 wValue=3 wIndex=0 wLength=0", followed for a write with
    // data by " [01,FF]" made of the given payload (at most wLength bytes of it are shown).
    std::string InfoStr(std::span<const uint8_t> payload = {}) const;
};
using PVENDOR_REQUEST = VENDOR_REQUEST*;

struct TCP_PACKET_HEADER {
    uint16_t wPacketIndex = 0;
    uint8_t bPacketType = 0;
    int8_t Status = 0;
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wLength = 0;

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(*this); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(*this); }
    uint32_t Size() const { return uint32_t(wLength) + sizeof(*this); }
    std::string InfoString() const;
};

// Same fields as TCP_PACKET_HEADER; its text form runs the parts together.
struct USB_PACKET_HEADER {
    uint16_t wPacketIndex = 0;
    uint8_t bPacketType = 0;
    int8_t Status = 0;
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wLength = 0;

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(*this); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(*this); }
    uint32_t Size() const { return uint32_t(wLength) + sizeof(*this); }
    std::string InfoString() const;
};

struct UDP_PACKET_HEADER {
    uint32_t dwPacketIndex = 0;
    uint8_t bPacketType = 0;
    uint8_t bPartIndex = 0;
    uint8_t bAttribute = 0;
    int8_t Status = 0;
    uint16_t wPacketSize = 0;

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(*this); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(*this); }
    uint32_t Size() const { return uint32_t(wPacketSize) + sizeof(*this); }
    // Sets wPacketSize and copies the bytes to Data(): the header must head a block of at least
    // 10 + data.size() bytes. Prefer MakeUdpPacket, which owns its block.
    void SetData(std::span<const uint8_t> data);
    std::string InfoString() const;
};

// The transport-neutral header of a received packet; bAttribute carries the echoed request code
// for stream and USB packets and the datagram header's own bAttribute for datagrams.
struct TVeltoDevicePhyFifoPacketHeader {
    uint16_t dwPacketIndex = 0;  // 16 bits despite the prefix
    uint8_t bPacketType = 0;
    int8_t Status = 0;
    uint16_t wPacketSize = 0;
    uint8_t bAttribute = 0;

    void Assign(const TCP_PACKET_HEADER& h);
    void Assign(const UDP_PACKET_HEADER& h);
    void Assign(const USB_PACKET_HEADER& h);
};

#pragma pack(pop)

static_assert(sizeof(VENDOR_REQUEST) == 8);
static_assert(sizeof(TCP_PACKET_HEADER) == 8);
static_assert(sizeof(USB_PACKET_HEADER) == 8);
static_assert(sizeof(UDP_PACKET_HEADER) == 10);
static_assert(sizeof(TVeltoDevicePhyFifoPacketHeader) == 7);

// A datagram: the header with wPacketSize set to data.size() (at most 65535 bytes are taken),
// followed by the data.
std::vector<uint8_t> MakeUdpPacket(const UDP_PACKET_HEADER& header, std::span<const uint8_t> data);

// One request in flight with its answer. The request block (8-byte header followed by the
// payload area) and the answer are owned by the object.
class TVendorRequest {
  public:
    static constexpr uint32_t kImageTimeout = 2000;  // ms, for requests read from a raw image
    // Mask mixed into the running key of the scrambled text form.
    static constexpr uint8_t kScrambleMask = 0x5A;

    // Allocates the header and a payload area of wLength bytes (zero-filled).
    TVendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                   uint16_t wLength, uint32_t ATimeout);

    // Builds a request from a raw image: the 8-byte header, followed for a host-to-device
    // request by its wLength payload bytes. A read carries no payload, so its image needs only
    // the header. nullopt when the image is shorter than that.
    static std::optional<TVendorRequest> FromImage(std::span<const uint8_t> image);

    VENDOR_REQUEST* Request() { return reinterpret_cast<VENDOR_REQUEST*>(fBlock.data()); }
    const VENDOR_REQUEST* Request() const { return reinterpret_cast<const VENDOR_REQUEST*>(fBlock.data()); }
    uint8_t* DataOut() { return fBlock.data() + sizeof(VENDOR_REQUEST); }
    const uint8_t* DataOut() const { return fBlock.data() + sizeof(VENDOR_REQUEST); }
    // The whole request block: header and wLength payload bytes, as written to the wire.
    std::span<const uint8_t> Block() const { return fBlock; }
    // The payload area (wLength bytes).
    std::span<const uint8_t> Payload() const { return std::span(fBlock).subspan(sizeof(VENDOR_REQUEST)); }

    // The answer; nullptr when none is stored.
    const uint8_t* ReturnedData() const { return fDataIn.empty() ? nullptr : fDataIn.data(); }
    uint16_t ReturnedLen() const { return fReadLen; }
    uint32_t Timeout() const { return fTimeout; }
    int16_t Result() const { return fResult; }
    void SetResult(int16_t res) { fResult = res; }

    // Appends bytes at the write cursor, growing the payload area (and wLength) when needed.
    // Refused (false, nothing changed) when the payload would exceed 65535 bytes.
    bool AddData(std::span<const uint8_t> d);
    // Stores the answer (at most 65535 bytes), replacing any earlier one.
    void SetInputData(std::span<const uint8_t> d);
    // Copies min(ReturnedLen(), buf.size()) answer bytes; returns the count.
    int32_t GetDataIn(std::span<uint8_t> buf) const;

    // InfoStr of the header with this request's payload.
    std::string InfoStr() const { return Request()->InfoStr(Payload()); }

    // The scrambled text form: hex pairs of a random byte, the header and the payload area,
    // each masked by a running key, then a check pair. 2 * (wLength + 10) characters.
    std::string ToStr() const;
    // Reads the scrambled form; false (object unchanged) for a malformed text or a failing check.
    // A text whose payload length disagrees with its encoded length returns false after the
    // header has been rebuilt with wLength 0. The answer fields are not touched.
    bool FromStr(std::string_view s);

  private:
    std::vector<uint8_t> fBlock;  // header + payload area
    size_t fCursor = 0;           // write cursor, offset into the payload area
    std::vector<uint8_t> fDataIn;
    uint32_t fTimeout = 0;
    int16_t fResult = 0;
    uint16_t fReadLen = 0;
};

}  // namespace quorvalix
