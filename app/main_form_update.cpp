// The firmware update of the window: the carried image (loaded at start, shown in the caption)
// and the Update command that streams its enciphered bytes to the active device.

#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <sstream>

#include "app/main_form.h"
#include "app/translation.h"
#include "history/history_writer.h"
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
    if (const QString refusal = RefuseUpdate(found); !refusal.isEmpty()) {
        if (ShowError) ShowError(refusal);
        return;
    }
    fUpdating = true;
    btnUpdate->setEnabled(false);
    RunUpdate(found);
    fUpdating = false;
    btnUpdate->setEnabled(CanOfferUpdate());
}

QString TForm1::RefuseUpdate(const TFoundDevice& found) const {
    const TVeltoPiroxDevice& device = *found.Device;
    // The row's target, and no other: a row outlives its target's address, and another target may
    // answer there now.
    if (device.SerialNum().IsEmpty())
        return tr("Мишень по адресу %1 не сообщила свой серийный номер, ожидался %2. Обновление не начато.")
            .arg(QString::fromStdString(device.HardwareAddress()),
                 QString::fromStdString(found.SerialNumber.ToSsid()));
    if (!device.SerialNum().SameAs(found.SerialNumber))
        return tr("По адресу %1 отвечает другая мишень: серийный номер %2, ожидался %3. Обновление не "
                  "начато.")
            .arg(QString::fromStdString(device.HardwareAddress()),
                 QString::fromStdString(device.SerialNum().ToSsid()),
                 QString::fromStdString(found.SerialNumber.ToSsid()));
    // Answers are matched to requests by code alone: after a request that went unanswered, or an
    // answer that nobody asked for, a late answer could pass a refused block or end for accepted.
    if (device.AnswersMayBeOutOfStep())
        return tr(
            "Мишень ответила не по порядку: запрос остался без ответа или пришёл лишний ответ. "
            "Отключитесь, подключитесь снова и повторите обновление.");
    return {};
}

void TForm1::RunUpdate(TFoundDevice& found) {
    // The found device, not fActiveDevice: the user may select another row while this runs.
    TVeltoPiroxDevice& device = *found.Device;
    if (!fImage) return;
    pbUpdate->setValue(0);
    pbUpdate->show();
    const uint16_t block = update::UpdateBlockSize(device.FirmwareVersion());
    // ---- History hook: the row is written before the first block and completed on every way out,
    // from the writer's thread. An image the target accepted stays "unconfirmed" until the target,
    // reached again after its restart, tells how the update ended (RecordAfterRestart).
    const auto started = std::chrono::steady_clock::now();
    const history::TAttemptStart attempt = HistoryStart(found, *fImage, block);
    const history::THistoryWriter::TTicket ticket = fHistoryWriter->Begin(attempt);
    const auto record = [&](history::TAttemptResult result, const char* reason,
                            const update::TSendResult& sent) {
        history::TAttemptOutcome outcome;
        outcome.result = result;
        outcome.reason = reason ? reason : "";
        if (reason) outcome.statusName = StatusName(sent.status);
        outcome.bytesSent = sent.bytesSent;
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        fHistoryWriter->Finish(ticket, attempt, outcome);
    };
    // ----
    update::TSendHooks hooks;
    hooks.progress = [this](uint64_t sent, uint64_t total) {
        pbUpdate->setValue(ProgressPercent(sent, total));
    };
    const update::TSendResult result = update::SendImage(device, *fImage, block, hooks);
    const auto fail = [&](const char* text) {
        record(history::TAttemptResult::Failed, text, result);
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
        case update::TSendStep::Cancelled:
            record(history::TAttemptResult::Cancelled, nullptr, result);
            break;
        case update::TSendStep::None:
            record(history::TAttemptResult::Unconfirmed, nullptr, result);
            // Events go on during the pause (the target may close the link itself meanwhile);
            // closing the window ends it at once, as it ends a request that is waiting.
            update::PauseAndDisconnect(device, update::kRestartPause, [this] { return fClosed; });
            break;
    }
    pbUpdate->hide();
}

}  // namespace quorvalix
