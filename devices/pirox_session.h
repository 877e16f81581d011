#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/velto_shot_info.h"
#include "platform/guid.h"
#include "platform/win_time.h"

namespace quorvalix {

using platform::FILETIME;
using platform::GUID;

// Status of a session command that cannot append its item: the memory block is full.
inline constexpr int16_t PXS_MEMORY_FULL = -14;

// The first 32 bytes of a session block. Every field sits on its natural boundary, so the record
// needs no packing (and its members are never misaligned).
struct TPiroxSessionHeader {
    char id[8];  // "PXS_0001"
    GUID uuid;
    FILETIME Time;
};
static_assert(sizeof(TPiroxSessionHeader) == 32);

// What the target answers for its own log: its identity and the length of its item area.
struct TUserPiroxSessionInfo {
    GUID uuid;
    FILETIME Time;
    uint32_t Size;
};
static_assert(sizeof(TUserPiroxSessionInfo) == 28);

#pragma pack(push, 1)
// The fixed part of an item; `Size` covers the whole item (11 + data + 1 checksum byte). The time
// is kept as the plain FILETIME value: a packed record holds no class-type members.
struct TPiroxSessionItem {
    uint8_t ItemType;
    uint16_t Size;
    uint64_t Time;
};
static_assert(sizeof(TPiroxSessionItem) == 11);

// Payload of the target item and of the device's set-target request.
struct TPiroxTargetRecord {
    char Tag[16];
    uint32_t DistanceMM;
};
static_assert(sizeof(TPiroxTargetRecord) == 20);
#pragma pack(pop)

inline constexpr char kPiroxSessionId[8] = {'P', 'X', 'S', '_', '0', '0', '0', '1'};
inline constexpr uint32_t kPiroxHeaderSize = sizeof(TPiroxSessionHeader);
// Fixed part plus checksum byte: the smallest item.
inline constexpr uint32_t kPiroxItemOverhead = sizeof(TPiroxSessionItem) + 1;

// Item types of the session format.
enum TPiroxSessionItemType : uint8_t {
    PXS_ITEM_VALID_SHOT = 1,
    PXS_ITEM_INVALID_SHOT = 2,
    PXS_ITEM_SET_MATCH = 3,
    PXS_ITEM_SET_SIGHTING = 4,
    PXS_ITEM_NEXT_PHASE = 5,
    PXS_ITEM_RELAY_START = 6,
    PXS_ITEM_BIB = 7,
    PXS_ITEM_RELAY_STOP = 8,
    PXS_ITEM_TARGET = 9,
    PXS_ITEM_END_MARKER = 0xFD,    // walk callback only: after the last item
    PXS_ITEM_START_MARKER = 0xFE,  // walk callback only: before the first item
    PXS_ITEM_NONE = 0xFF,          // never starts an item: end of the items
};

// Checksum of one item image (`item` holds the whole item, checksum byte last): one's complement of
// the 8-bit sum of every byte but the last. 0xFF for an image shorter than 2 bytes.
uint8_t PiroxItemChecksum(std::span<const uint8_t> item);
bool PiroxItemChecksumOk(std::span<const uint8_t> item);

// Builds the 20-byte target record: the tag cut to 16 bytes (never inside a UTF-8 sequence),
// zero-filled after the text.
TPiroxTargetRecord MakeTargetRecord(std::string_view tag, uint32_t distanceMM);
// The tag bytes up to the first zero or the 16th byte.
std::string TargetRecordTag(const TPiroxTargetRecord& rec);

class TPiroxSession;

// Walk callback: (session, item type, item time, item data or null for the markers, data length,
// user context).
using TPiroxSessionIterateProc =
    std::function<void(TPiroxSession& sender, uint8_t itemType, FILETIME time, const uint8_t* data,
                       uint16_t size, uintptr_t userContext)>;

// The log of one shooting session: a 32-byte header and checksummed items in one memory block,
// with running counters that follow the items.
class TPiroxSession {
  public:
    TPiroxSession(uint32_t memorySize, const GUID& uuid, FILETIME time);

    void Clear();
    void StartNew(const GUID& uuid, FILETIME time);
    // Replaces the whole block (header included) with `bin`, growing the block when needed, and
    // keeps every loaded byte. The items are those up to the first one that cannot be valid
    // (impossible size, running past the block); an item with a wrong checksum is kept. Returns
    // true when every item is whole and checksummed right (the load happens either way).
    // Replays the counters when active.
    bool LoadBinary(std::span<const uint8_t> bin);
    // Stored items whose checksum byte does not match (the export marks them "ChecksumError").
    uint32_t BadChecksumCount() const;
    // The walk ended at an item that cannot be valid (a size below the fixed part, past the block
    // or cut off): the bytes from BinarySize() on cannot be read as items.
    bool Damaged() const;
    // Copies item-area bytes from `offset` on; returns the count (0 at or past the end).
    uint32_t GetBinaryData(std::span<uint8_t> buffer, uint32_t offset) const;
    uint32_t BinarySize() const;

    std::span<const uint8_t> Memory() const { return fSession; }
    uint32_t MemorySize() const { return uint32_t(fSession.size()); }
    GUID Uuid() const;
    FILETIME Time() const;
    // "uuid", "Time" and "Items" (each "Type", "Size", "Time", and "ChecksumError": true after
    // them for an item whose checksum byte does not match).
    nlohmann::ordered_json ToJson() const;

    int16_t AddItem(uint8_t itemType, std::span<const uint8_t> data, FILETIME time);
    int16_t AddItemValidShot(float x, float y, FILETIME time);
    int16_t AddItemInvalidShot(FILETIME time);
    int16_t AddItemSetMatch(FILETIME time);
    int16_t AddItemSetSighting(FILETIME time);
    int16_t AddItemNextPhase(FILETIME time);
    int16_t AddItemRelayStart(FILETIME time, uint8_t relay);
    int16_t AddItemRelayStop(FILETIME time);
    int16_t AddItemBib(FILETIME time, uint16_t bib);
    int16_t AddItemTarget(std::string_view tag, uint32_t distanceMM, FILETIME time);
    int16_t AddShot(const TVeltoShotInfo& shot);

    int16_t SetActive(bool state);
    int16_t SetMatch(bool state, FILETIME time);
    int16_t NextPhase(FILETIME time);
    int16_t RelayStart(FILETIME time, uint8_t relay);
    int16_t RelayStop(FILETIME time);
    int16_t SetBib(FILETIME time, uint16_t bib);
    int16_t SetTarget(std::string_view tag, uint32_t distanceMM, FILETIME time);

    void Iterate(const TPiroxSessionIterateProc& callback, uintptr_t userContext);

    bool Sighting() const { return fSighting; }
    int32_t CurrentPhase() const { return fPhase; }
    int32_t MatchIndex() const { return fIndexMatch; }
    int32_t SightingIndex() const { return fIndexSighting; }
    int32_t SessionIndex() const { return fIndexSession; }
    bool Active() const { return fActive; }
    int32_t CurrentRelay() const { return fRelay; }
    uint16_t Bib() const { return fBib; }
    bool Started() const { return fStarted; }
    const std::string& CurrentTarget() const { return fTargetTag; }
    uint32_t CurrentDistanceMM() const { return fDistanceMM; }

    // Length of the valid items at the start of an item area (same rule as the walk): what a
    // loaded log keeps.
    static uint32_t ValidItemBytes(std::span<const uint8_t> items);

  private:
    void ResetCounters();
    void Replay(uintptr_t userContext, const TPiroxSessionIterateProc* callback);
    void ProcessItem(std::span<const uint8_t> item, uintptr_t userContext,
                     const TPiroxSessionIterateProc* callback);
    std::span<const uint8_t> Items() const;

    std::vector<uint8_t> fSession;
    bool fSighting = true;
    int32_t fPhase = 0;
    int32_t fIndexMatch = 0;
    int32_t fIndexSighting = 0;
    int32_t fIndexSession = 0;
    bool fActive = false;
    int32_t fRelay = 0;
    uint16_t fBib = 0;
    bool fStarted = false;
    std::string fTargetTag;
    uint32_t fDistanceMM = 0;
};

}  // namespace quorvalix
