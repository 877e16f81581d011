#pragma once

// The firmware image as an update sends it, and the rules every front end applies to it: block
// sizes, the access rule, the progress arithmetic and the texts of the three update steps.

#include <QtGlobal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/velto_devices_at32.h"
#include "firmware/mylib_cyphers.h"

namespace quorvalix {
class TVeltoAT32Firmware;
}

namespace quorvalix::update {

// What an update sends: the enciphered image exactly as the container writes it, and the values
// that the end request carries.
struct TUpdateImage {
    std::vector<uint8_t> bytes;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t versionHW = 0;
    uint16_t versionFW = 0;
    TGOSTDataBlock synchro{};
    TGOSTDataBlock checksum{};
    std::string md5;     // of `bytes` (what the targets receive), 32 lower-case hex digits
    std::string source;  // the file, or CarriedSource(name) for a document carried in the program
};

// How a carried document is named in messages and records: "(carried) NAME".
std::string CarriedSource(const std::string& resourceName);

// The image of a loaded container, its enciphered bytes as the container writes them.
TUpdateImage ImageOf(const TVeltoAT32Firmware& firmware, std::string source);

// Loads a firmware document (or the carried one when file is empty). Error text on failure.
std::optional<std::string> LoadUpdateImage(const std::string& file, TUpdateImage& image);

// The access level the update needs (the one a stream link asks for).
inline constexpr uint8_t kUpdateAccessLevel = 96;
// Devices with firmware below this are updated whatever their access level.
inline constexpr uint16_t kAccessCheckedFromFW = 4;
// Block sizes: the larger one for device firmware from kLargeBlockFromFW on.
inline constexpr uint16_t kSmallBlock = 256;
inline constexpr uint16_t kLargeBlock = 512;
inline constexpr uint16_t kLargeBlockFromFW = 6;

inline uint16_t UpdateBlockSize(uint16_t deviceFW) {
    return deviceFW >= kLargeBlockFromFW ? kLargeBlock : kSmallBlock;
}

// Whether a device object with this granted level (0: never granted one) and firmware takes an
// update: from firmware 4 on it needs level 96 or better (lower numbers grant more).
inline bool AccessAllowsUpdate(uint8_t accessLevel, uint16_t deviceFW) {
    return accessLevel <= kUpdateAccessLevel || deviceFW < kAccessCheckedFromFW;
}

// What a restarted target's stored outcome says of the update just made: the failure in the
// engine's words ("Ошибка верификации прошивки: verification error (0x2BAD2BAD:0x80000002)"), or
// nothing when it does not say the update failed. "Not set" proves nothing either way (a target
// may not keep it across its restart): the version it runs decides then.
std::optional<std::string> OtaFailure(const TVeltoAT32OtaResult& result);

// position / size x 100 to the nearest whole number, halves to the even neighbour.
int ProgressPercent(uint64_t position, uint64_t size);

// The texts of the failures of the three update steps. The history and the command line keep them
// as they are; the window shows them in its language (FailureText).
inline constexpr char kTextBeginFailed[] =
    QT_TRANSLATE_NOOP("quorvalix::update", "Невозможно начать обновление");
inline constexpr char kTextWriteFailed[] = QT_TRANSLATE_NOOP("quorvalix::update", "Ошибка записи прошивки");
inline constexpr char kTextVerifyFailed[] =
    QT_TRANSLATE_NOOP("quorvalix::update", "Ошибка верификации прошивки");

}  // namespace quorvalix::update
