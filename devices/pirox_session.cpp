#include "devices/pirox_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvalix {
namespace {

constexpr uint8_t kEndOfItems = 0xFF;

uint16_t ItemSizeAt(std::span<const uint8_t> items, size_t pos) {
    return uint16_t(items[pos + 1] | items[pos + 2] << 8);
}

// One pass of the walk rule over an item area. An item that cannot be valid (shorter than the
// fixed part, running past the area) ends the walk like the end marker does, so nothing is read
// outside the area. A wrong checksum does not: the item is still whole, and a target's log with
// one worn byte must not lose everything recorded after it.
struct WalkResult {
    uint32_t validBytes = 0;
    bool damaged = false;  // the walk ended at an item that cannot be valid
    uint32_t badChecksums = 0;
};

template <typename Visit>
WalkResult WalkItems(std::span<const uint8_t> items, Visit&& visit) {
    WalkResult r;
    size_t pos = 0;
    while (pos < items.size() && items[pos] != kEndOfItems) {
        if (items.size() - pos < kPiroxItemOverhead) {
            r.damaged = true;
            break;
        }
        const uint16_t size = ItemSizeAt(items, pos);
        if (size < kPiroxItemOverhead || size > items.size() - pos) {
            r.damaged = true;
            break;
        }
        const auto item = items.subspan(pos, size);
        if (!PiroxItemChecksumOk(item)) ++r.badChecksums;
        visit(item);
        pos += size;
    }
    r.validBytes = uint32_t(pos);
    return r;
}

FILETIME ItemTime(std::span<const uint8_t> item) {
    TPiroxSessionItem head;
    std::memcpy(&head, item.data(), sizeof head);
    return FILETIME::FromValue(head.Time);
}

std::span<const uint8_t> ItemData(std::span<const uint8_t> item) {
    return item.subspan(sizeof(TPiroxSessionItem), item.size() - kPiroxItemOverhead);
}

std::string FormatHeaderTime(FILETIME ft) {
    const auto st = platform::FileTimeToSystemTime(ft);
    if (!st) return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", st->wYear, st->wMonth, st->wDay,
                  st->wHour, st->wMinute, st->wSecond, st->wMilliseconds);
    return buf;
}

}  // namespace

uint8_t PiroxItemChecksum(std::span<const uint8_t> item) {
    if (item.size() < 2) return 0xFF;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < item.size(); ++i)
        sum = uint8_t(sum + item[i]);
    return uint8_t(~sum);
}

bool PiroxItemChecksumOk(std::span<const uint8_t> item) {
    return !item.empty() && PiroxItemChecksum(item) == item.back();
}

TPiroxTargetRecord MakeTargetRecord(std::string_view tag, uint32_t distanceMM) {
    TPiroxTargetRecord rec{};
    size_t len = std::min(tag.size(), sizeof rec.Tag);
    // Cutting inside a multi-byte character would leave a broken one behind: cut before it.
    if (len < tag.size())
        while (len > 0 && (uint8_t(tag[len]) & 0xC0) == 0x80)
            --len;
    std::memcpy(rec.Tag, tag.data(), len);
    rec.DistanceMM = distanceMM;
    return rec;
}

std::string TargetRecordTag(const TPiroxTargetRecord& rec) {
    const char* end = std::find(rec.Tag, rec.Tag + sizeof rec.Tag, '\0');
    return std::string(rec.Tag, end);
}

TPiroxSession::TPiroxSession(uint32_t memorySize, const GUID& uuid, FILETIME time)
    : fSession(std::max(memorySize, kPiroxHeaderSize)) {
    StartNew(uuid, time);
    fActive = false;
}

void TPiroxSession::ResetCounters() {
    fSighting = true;
    fPhase = fIndexMatch = fIndexSighting = fIndexSession = fRelay = 0;
    fBib = 0;
    fStarted = false;
}

void TPiroxSession::Clear() {
    std::fill(fSession.begin(), fSession.end(), kEndOfItems);
    ResetCounters();
    std::memcpy(fSession.data(), kPiroxSessionId, sizeof kPiroxSessionId);
}

void TPiroxSession::StartNew(const GUID& uuid, FILETIME time) {
    Clear();
    std::memcpy(fSession.data() + offsetof(TPiroxSessionHeader, uuid), &uuid, sizeof uuid);
    std::memcpy(fSession.data() + offsetof(TPiroxSessionHeader, Time), &time, sizeof time);
}

std::span<const uint8_t> TPiroxSession::Items() const {
    return std::span<const uint8_t>(fSession).subspan(kPiroxHeaderSize);
}

GUID TPiroxSession::Uuid() const {
    GUID g;
    std::memcpy(&g, fSession.data() + offsetof(TPiroxSessionHeader, uuid), sizeof g);
    return g;
}

FILETIME TPiroxSession::Time() const {
    FILETIME t;
    std::memcpy(&t, fSession.data() + offsetof(TPiroxSessionHeader, Time), sizeof t);
    return t;
}

uint32_t TPiroxSession::ValidItemBytes(std::span<const uint8_t> items) {
    return WalkItems(items, [](auto) {}).validBytes;
}

uint32_t TPiroxSession::BinarySize() const {
    return ValidItemBytes(Items());
}

bool TPiroxSession::LoadBinary(std::span<const uint8_t> bin) {
    if (bin.size() > fSession.size()) fSession.resize(bin.size());
    Clear();
    std::copy(bin.begin(), bin.end(), fSession.begin());
    // Every loaded byte stays as it came: the log is the target's record, not ours to mend.
    const auto walk = WalkItems(Items(), [](auto) {});
    if (fActive) Replay(0, nullptr);
    return !walk.damaged && walk.badChecksums == 0;
}

uint32_t TPiroxSession::BadChecksumCount() const {
    return WalkItems(Items(), [](auto) {}).badChecksums;
}

bool TPiroxSession::Damaged() const {
    return WalkItems(Items(), [](auto) {}).damaged;
}

uint32_t TPiroxSession::GetBinaryData(std::span<uint8_t> buffer, uint32_t offset) const {
    const auto items = Items();
    if (offset >= items.size()) return 0;
    const size_t n = std::min(buffer.size(), items.size() - offset);
    std::memcpy(buffer.data(), items.data() + offset, n);
    return uint32_t(n);
}

int16_t TPiroxSession::AddItem(uint8_t itemType, std::span<const uint8_t> data, FILETIME time) {
    const uint64_t itemSize = uint64_t(data.size()) + kPiroxItemOverhead;
    const uint32_t used = BinarySize();
    if (itemSize > 0xFFFF || kPiroxHeaderSize + used + itemSize > fSession.size()) return PXS_MEMORY_FULL;
    uint8_t* item = fSession.data() + kPiroxHeaderSize + used;
    const TPiroxSessionItem head{itemType, uint16_t(itemSize), time.Value()};
    std::memcpy(item, &head, sizeof head);
    if (!data.empty()) std::memcpy(item + sizeof head, data.data(), data.size());
    const std::span<uint8_t> whole(item, size_t(itemSize));
    whole.back() = PiroxItemChecksum(whole);
    // After a loaded item that ended the walk, its bytes still follow: an end marker keeps them
    // from being read as items after the new one.
    if (kPiroxHeaderSize + used + itemSize < fSession.size()) item[itemSize] = kEndOfItems;
    ProcessItem(whole, 0, nullptr);
    return 0;
}

int16_t TPiroxSession::AddItemValidShot(float x, float y, FILETIME time) {
    uint8_t data[8];
    std::memcpy(data, &x, 4);
    std::memcpy(data + 4, &y, 4);
    return AddItem(PXS_ITEM_VALID_SHOT, data, time);
}

int16_t TPiroxSession::AddItemInvalidShot(FILETIME time) {
    return AddItem(PXS_ITEM_INVALID_SHOT, {}, time);
}
int16_t TPiroxSession::AddItemSetMatch(FILETIME time) {
    return AddItem(PXS_ITEM_SET_MATCH, {}, time);
}
int16_t TPiroxSession::AddItemSetSighting(FILETIME time) {
    return AddItem(PXS_ITEM_SET_SIGHTING, {}, time);
}
int16_t TPiroxSession::AddItemNextPhase(FILETIME time) {
    return AddItem(PXS_ITEM_NEXT_PHASE, {}, time);
}
int16_t TPiroxSession::AddItemRelayStop(FILETIME time) {
    return AddItem(PXS_ITEM_RELAY_STOP, {}, time);
}

int16_t TPiroxSession::AddItemRelayStart(FILETIME time, uint8_t relay) {
    const uint8_t data[1] = {relay};
    return AddItem(PXS_ITEM_RELAY_START, data, time);
}

int16_t TPiroxSession::AddItemBib(FILETIME time, uint16_t bib) {
    const uint8_t data[2] = {uint8_t(bib), uint8_t(bib >> 8)};
    return AddItem(PXS_ITEM_BIB, data, time);
}

int16_t TPiroxSession::AddItemTarget(std::string_view tag, uint32_t distanceMM, FILETIME time) {
    const TPiroxTargetRecord rec = MakeTargetRecord(tag, distanceMM);
    return AddItem(PXS_ITEM_TARGET, std::span(reinterpret_cast<const uint8_t*>(&rec), sizeof rec), time);
}

int16_t TPiroxSession::AddShot(const TVeltoShotInfo& shot) {
    const FILETIME t = platform::SystemTimeToFileTime(shot.Time).value_or(FILETIME{});
    if (shot.Miss || std::isnan(shot.X) || std::isnan(shot.Y)) return AddItemInvalidShot(t);
    return AddItemValidShot(shot.X, shot.Y, t);
}

void TPiroxSession::ProcessItem(std::span<const uint8_t> item, uintptr_t userContext,
                                const TPiroxSessionIterateProc* callback) {
    const uint8_t type = item[0];
    if (type == 0 || type > PXS_ITEM_TARGET) return;
    const auto data = ItemData(item);
    const FILETIME time = ItemTime(item);
    auto call = [&] {
        if (callback && *callback)
            (*callback)(*this, type, time, data.empty() ? nullptr : data.data(), uint16_t(data.size()),
                        userContext);
    };
    // Shots are reported with the counters before the shot, the other items after their change.
    if (type == PXS_ITEM_VALID_SHOT || type == PXS_ITEM_INVALID_SHOT) call();
    switch (type) {
        case PXS_ITEM_VALID_SHOT:
        case PXS_ITEM_INVALID_SHOT:
            ++(fSighting ? fIndexSighting : fIndexMatch);
            ++fIndexSession;
            break;
        case PXS_ITEM_SET_MATCH:
            fSighting = false;
            break;
        case PXS_ITEM_SET_SIGHTING:
            fSighting = true;
            break;
        case PXS_ITEM_NEXT_PHASE:
            ++fPhase;
            fSighting = true;
            fIndexMatch = fIndexSighting = 0;
            break;
        case PXS_ITEM_RELAY_START:
            // A payload too short for its type (possible in a loaded log) changes no counter.
            if (data.size() >= 1) {
                fRelay = data[0];
                fPhase = 0;
                fSighting = true;
                fIndexMatch = fIndexSighting = 0;
                fStarted = true;
            }
            break;
        case PXS_ITEM_BIB:
            if (data.size() >= 2) fBib = uint16_t(data[0] | data[1] << 8);
            break;
        case PXS_ITEM_RELAY_STOP:
            fStarted = false;
            break;
        case PXS_ITEM_TARGET:
            if (data.size() >= sizeof(TPiroxTargetRecord)) {
                TPiroxTargetRecord rec;
                std::memcpy(&rec, data.data(), sizeof rec);
                fTargetTag = TargetRecordTag(rec);
                fDistanceMM = rec.DistanceMM;
            }
            break;
    }
    if (type != PXS_ITEM_VALID_SHOT && type != PXS_ITEM_INVALID_SHOT) call();
}

void TPiroxSession::Replay(uintptr_t userContext, const TPiroxSessionIterateProc* callback) {
    if (callback && !*callback) callback = nullptr;
    FILETIME t = Time();
    ResetCounters();
    if (callback) (*callback)(*this, PXS_ITEM_START_MARKER, t, nullptr, 0, userContext);
    // A callback may append to this log (or load another into it): walk a copy of the items then.
    std::vector<uint8_t> copy;
    std::span<const uint8_t> items = Items();
    if (callback) {
        copy.assign(items.begin(), items.begin() + BinarySize());
        items = copy;
    }
    WalkItems(items, [&](std::span<const uint8_t> item) {
        try {
            ProcessItem(item, userContext, callback);
        } catch (...) {
            // A failing callback costs its own item only; the walk goes on.
        }
        t = ItemTime(item);
    });
    if (callback) (*callback)(*this, PXS_ITEM_END_MARKER, t, nullptr, 0, userContext);
}

void TPiroxSession::Iterate(const TPiroxSessionIterateProc& callback, uintptr_t userContext) {
    Replay(userContext, &callback);
}

int16_t TPiroxSession::SetActive(bool state) {
    if (state == fActive) return 0;
    fActive = state;
    if (state) Replay(0, nullptr);
    return 0;
}

int16_t TPiroxSession::SetMatch(bool state, FILETIME time) {
    if (state == !fSighting) return 0;
    if (fActive) return state ? AddItemSetMatch(time) : AddItemSetSighting(time);
    fSighting = !state;
    return 0;
}

int16_t TPiroxSession::NextPhase(FILETIME time) {
    if (fActive) return AddItemNextPhase(time);
    ++fPhase;
    fSighting = true;
    fIndexMatch = fIndexSighting = 0;
    return 0;
}

int16_t TPiroxSession::RelayStart(FILETIME time, uint8_t relay) {
    if (relay == fRelay && fStarted) return 0;
    if (fActive) return AddItemRelayStart(time, relay);
    fRelay = relay;
    fPhase = 0;
    fSighting = true;
    fIndexMatch = fIndexSighting = 0;
    fStarted = true;
    return 0;
}

int16_t TPiroxSession::RelayStop(FILETIME time) {
    if (!fStarted) return 0;
    if (fActive) return AddItemRelayStop(time);
    fStarted = false;
    return 0;
}

int16_t TPiroxSession::SetBib(FILETIME time, uint16_t bib) {
    if (bib == fBib) return 0;
    if (fActive) return AddItemBib(time, bib);
    fBib = bib;
    return 0;
}

int16_t TPiroxSession::SetTarget(std::string_view tag, uint32_t distanceMM, FILETIME time) {
    if (fActive) return AddItemTarget(tag, distanceMM, time);
    fTargetTag = std::string(tag);
    fDistanceMM = distanceMM;
    return 0;
}

nlohmann::ordered_json TPiroxSession::ToJson() const {
    nlohmann::ordered_json j;
    j["uuid"] = platform::GuidToString(Uuid());
    // A header without a valid time (all 0xFF after a bare Clear) is written as null.
    const std::string time = FormatHeaderTime(Time());
    j["Time"] = time.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(time);
    auto items = nlohmann::ordered_json::array();
    WalkItems(Items(), [&](std::span<const uint8_t> item) {
        nlohmann::ordered_json o;
        o["Type"] = int(item[0]);
        o["Size"] = int(item.size());
        o["Time"] = ItemTime(item).Value();
        // Kept and marked, so that a reader of the export can tell a worn item.
        if (!PiroxItemChecksumOk(item)) o["ChecksumError"] = true;
        items.push_back(std::move(o));
    });
    j["Items"] = std::move(items);
    return j;
}

}  // namespace quorvalix
