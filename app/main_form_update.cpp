// The firmware update of the window: the carried image (loaded at start, shown in the caption)
// and the Update command that streams its enciphered bytes to the active device.

#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <sstream>

#include "app/main_form.h"
#include "history/attempt_recorder.h"
#include "platform/debug_output.h"
#include "platform/event_wait.h"

namespace quorvalix {

namespace {

// Below this access level (lower is more) a target with firmware 4 or newer takes an update.
constexpr uint8_t kUpdateAccessLevel = 96;
constexpr uint16_t kFirmwareWithAccessCheck = 4;
constexpr uint16_t kFirmwareWithLargeBlocks = 6;
constexpr uint16_t kLargeBlock = 512;
constexpr uint16_t kSmallBlock = 256;
// The target restarts into the new image; the link is closed after this pause.
constexpr std::chrono::milliseconds kRestartPause{1000};

constexpr const char* kBeginFailed = "Невозможно начать обновление";
constexpr const char* kWriteFailed = "Ошибка записи прошивки";
constexpr const char* kVerifyFailed = "Ошибка верификации прошивки";

}  // namespace

int TForm1::ProgressPercent(uint64_t position, uint64_t size) {
    if (size == 0) return 0;
    const uint64_t scaled = position * 100;
    uint64_t q = scaled / size;
    const uint64_t twiceRest = 2 * (scaled % size);
    if (twiceRest > size || (twiceRest == size && q % 2 == 1)) ++q;
    return int(q);
}

void TForm1::ShowErrorBox(const QString& text) {
    QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok);
}

void TForm1::LoadFirmware(const std::string& resourceName) {
    auto firmware = std::make_unique<TVeltoAT32Firmware>();
    try {
        firmware->LoadFromResourceJson(resourceName);
    } catch (const std::exception& e) {
        // Without an image the program stays usable; only the update is not offered.
        platform::DebugOutput(std::string("TForm1: firmware image not loaded: ") + e.what());
        return;
    }
    fFirmware = std::move(firmware);
    setWindowTitle(QString::fromUtf8(kCaption) + QStringLiteral(" / обновление до версии ") +
                   QString::number(fFirmware->FirmwareVersion()));
}

void TForm1::btnUpdateClick() {
    // Requests pump events while they wait: a second click must not start a second update.
    if (fUpdating || !fActiveDevice || !fFirmware) return;
    TFoundDevice& found = *fActiveDevice;
    const TVeltoPiroxDevice& device = *found.Device;
    if (device.ConnectionType() != TVeltoDeviceConnectionType::ConnectionTypeTcp) return;
    if (device.AccessLevel() > kUpdateAccessLevel && device.FirmwareVersion() >= kFirmwareWithAccessCheck)
        return;
    fUpdating = true;
    btnUpdate->setEnabled(false);
    RunUpdate(found);
    fUpdating = false;
    btnUpdate->setEnabled(CanOfferUpdate());
}

void TForm1::RunUpdate(TFoundDevice& found) {
    // The found device, not fActiveDevice: the user may select another row while this runs.
    TVeltoPiroxDevice& device = *found.Device;
    std::ostringstream stream;
    fFirmware->SaveCryptedToStream(stream);
    const std::string image = std::move(stream).str();
    pbUpdate->setValue(0);
    pbUpdate->show();
    const uint16_t block = device.FirmwareVersion() >= kFirmwareWithLargeBlocks ? kLargeBlock : kSmallBlock;
    size_t position = 0;
    // ---- History hook: the row is written before the first block and completed on every way out.
    const auto started = std::chrono::steady_clock::now();
    const history::TAttemptStart attempt = HistoryStart(found, image, block);
    history::TAttemptRecorder recorder(fHistory.get());
    recorder.Begin(attempt);
    const auto record = [&](const char* reason, TVeltoStatus status) {
        history::TAttemptOutcome outcome;
        outcome.result = reason ? history::TAttemptResult::Failed : history::TAttemptResult::Ok;
        outcome.reason = reason ? reason : "";
        if (reason) outcome.statusName = StatusName(status);
        outcome.bytesSent = position;
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        recorder.Finish(attempt, outcome);
        ShowLastUpdate();
    };
    // ----
    const auto fail = [&](const char* text, TVeltoStatus status) {
        record(text, status);
        if (!fClosed && ShowError) ShowError(QString::fromUtf8(text));
    };
    const auto finish = [this] { pbUpdate->hide(); };

    TVeltoStatus status = device.BeginOta();
    if (status < 0) {
        fail(kBeginFailed, status);
        return finish();
    }
    while (position < image.size()) {
        const uint16_t size = uint16_t(std::min<size_t>(block, image.size() - position));
        const auto* data = reinterpret_cast<const uint8_t*>(image.data() + position);
        status = device.WriteOta(uint32_t(position), size, data);
        if (status < 0) {
            fail(kWriteFailed, status);
            return finish();
        }
        position += size;
        pbUpdate->setValue(ProgressPercent(position, image.size()));
    }
    status = device.EndOta(fFirmware->idVendor(), fFirmware->idProduct(), fFirmware->HardwareVersion(),
                           fFirmware->FirmwareVersion(), fFirmware->Synchro(), fFirmware->Checksum());
    if (status != 0) {
        fail(kVerifyFailed, status);
        return finish();
    }
    record(nullptr, VR_OK);
    // Events go on during the pause (the target may close the link itself meanwhile); closing
    // the window ends it at once, as it ends a request that is waiting.
    platform::TEventWait pause(kRestartPause);
    while (!pause.Expired() && !fClosed)
        pause.PumpOnce();
    device.Disconnect();
    finish();
}

}  // namespace quorvalix
