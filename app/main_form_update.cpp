// The firmware update of the window: the carried image (loaded at start, shown in the caption)
// and the Update command that streams its enciphered bytes to the active device.

#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <sstream>

#include "app/main_form.h"
#include "app/translation.h"
#include "history/attempt_recorder.h"
#include "platform/debug_output.h"
#include "update/image_sender.h"

namespace quorvalix {

int TForm1::ProgressPercent(uint64_t position, uint64_t size) {
    return update::ProgressPercent(position, size);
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
    fImage = update::ImageOf(*fFirmware, update::CarriedSource(resourceName));
    setWindowTitle(Caption() + tr(" / обновление до версии ") +
                   QString::number(fFirmware->FirmwareVersion()));
}

void TForm1::btnUpdateClick() {
    // Requests pump events while they wait: a second click must not start a second update.
    if (fUpdating || !fActiveDevice || !fFirmware) return;
    TFoundDevice& found = *fActiveDevice;
    const TVeltoPiroxDevice& device = *found.Device;
    if (device.ConnectionType() != TVeltoDeviceConnectionType::ConnectionTypeTcp) return;
    if (!update::AccessAllowsUpdate(device.AccessLevel(), device.FirmwareVersion())) return;
    fUpdating = true;
    btnUpdate->setEnabled(false);
    RunUpdate(found);
    fUpdating = false;
    btnUpdate->setEnabled(CanOfferUpdate());
}

void TForm1::RunUpdate(TFoundDevice& found) {
    // The found device, not fActiveDevice: the user may select another row while this runs.
    TVeltoPiroxDevice& device = *found.Device;
    if (!fImage) return;
    pbUpdate->setValue(0);
    pbUpdate->show();
    const uint16_t block = update::UpdateBlockSize(device.FirmwareVersion());
    // ---- History hook: the row is written before the first block and completed on every way out.
    const auto started = std::chrono::steady_clock::now();
    const history::TAttemptStart attempt = HistoryStart(found, *fImage, block);
    history::TAttemptRecorder recorder(fHistory.get());
    recorder.Begin(attempt);
    const auto record = [&](const char* reason, const update::TSendResult& sent) {
        history::TAttemptOutcome outcome;
        outcome.result = reason ? history::TAttemptResult::Failed : history::TAttemptResult::Ok;
        outcome.reason = reason ? reason : "";
        if (reason) outcome.statusName = StatusName(sent.status);
        outcome.bytesSent = sent.bytesSent;
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        recorder.Finish(attempt, outcome);
        ShowLastUpdate();
    };
    // ----
    update::TSendHooks hooks;
    hooks.progress = [this](uint64_t sent, uint64_t total) {
        pbUpdate->setValue(ProgressPercent(sent, total));
    };
    const update::TSendResult result = update::SendImage(device, *fImage, block, hooks);
    const auto fail = [&](const char* text) {
        record(text, result);
        if (!fClosed && ShowError) ShowError(FailureText(text));
    };
    switch (result.failedAt) {
        case update::TSendStep::Begin:
            fail(update::kTextBeginFailed);
            break;
        case update::TSendStep::Write:
            fail(update::kTextWriteFailed);
            break;
        case update::TSendStep::End:
            fail(update::kTextVerifyFailed);
            break;
        case update::TSendStep::None:
        case update::TSendStep::Cancelled:
            record(nullptr, result);
            // Events go on during the pause (the target may close the link itself meanwhile);
            // closing the window ends it at once, as it ends a request that is waiting.
            update::PauseAndDisconnect(device, update::kRestartPause, [this] { return fClosed; });
            break;
    }
    pbUpdate->hide();
}

}  // namespace quorvalix
