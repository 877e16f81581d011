// The window's side of the update history: the store it writes every update attempt to, the
// "История обновлений" button and window, and the panel line with the selected target's last
// recorded update.

#include "app/history_window.h"
#include "app/main_form.h"
#include "firmware/mylib_md5.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "update/update_image.h"

namespace quorvalix {

void TForm1::CreateHistory(const TForm1Options& options) {
    // A store that cannot be used is said once, on the panel's history line; updates go on.
    fHistory = std::make_unique<history::THistoryStore>(
        history::HistoryPlace(QString::fromStdString(options.historyFile)));
    // Another program may hold the file for seconds: the window's thread never waits on it.
    fHistoryWriter = std::make_unique<history::THistoryWriter>(fHistory.get());
    fHistoryWriter->OnWritten = [this] { ShowLastUpdate(); };
    btnHistory = new QPushButton(tr("История обновлений"), Panel2);
    btnHistory->setObjectName("btnHistory");
    btnHistory->setGeometry(256, 359, 225, 42);
    connect(btnHistory, &QPushButton::clicked, this, [this] { OpenHistoryWindow(); });
    // Below every line and control of the panel, so that none of them moves.
    lHistory = new QLabel(Panel2);
    lHistory->setObjectName("lHistory");
    lHistory->setGeometry(32, 405, 460, 22);
}

THistoryWindow* TForm1::HistoryWindow() const {
    return fHistoryWindow.data();
}

void TForm1::OpenHistoryWindow() {
    if (!fHistoryWindow) {
        fHistoryWindow = new THistoryWindow(fHistory.get(), this);
        fHistoryWindow->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        fHistoryWindow->Reload();
    }
    fHistoryWindow->show();
    fHistoryWindow->raise();
    fHistoryWindow->activateWindow();
}

void TForm1::RecordAfterRestart(const TFoundDevice& found) {
    // The window learns how its update ended only when the operator reaches the target again.
    // An update sent from here stays "unconfirmed" until then, and is settled by the target's own
    // word on it: the stored outcome and the version it runs. Only the row's own target has it.
    const TVeltoPiroxDevice& device = *found.Device;
    if (!fHistory->Usable() || !device.SerialNum().SameAs(found.SerialNumber)) return;
    fHistoryWriter->CompleteAfterRestart(found.SerialNumber.ToHex(), found.OtaResult.dwStatus,
                                         found.OtaResult.dwResult, device.FirmwareVersion(),
                                         update::OtaFailure(found.OtaResult).value_or(""));
}

QString TForm1::LastUpdateText(const history::TAttemptRow& row) {
    const auto number = [](const std::optional<int>& v) {
        return v ? QString::number(*v) : QStringLiteral("?");
    };
    const std::optional<int> after =
        row.outcome.firmwareAfter ? row.outcome.firmwareAfter : row.start.imageVersion;
    return tr("Обновление %1: %2 → %3, %4")
        .arg(row.start.started.toLocalTime().toString("dd.MM.yy HH:mm"), number(row.start.firmwareBefore),
             number(after), THistoryWindow::ResultText(row.outcome.result));
}

void TForm1::ShowLastUpdate() {
    if (!lHistory) return;
    QString text;
    if (!fHistory->Usable()) {
        text = fHistory->Warning();
    } else if (fActiveDevice) {
        // The panel refreshes often: one connection for all its reads.
        if (!fHistoryReader) fHistoryReader = std::make_unique<history::THistoryConnection>(*fHistory);
        if (auto last = fHistoryReader->Last(fActiveDevice->SerialNumber.ToHex()))
            text = LastUpdateText(*last);
    }
    // A repaired store (a broken file moved aside) is said while there is nothing else to say.
    if (text.isEmpty()) text = fHistory->Warning();
    lHistory->setText(text);
    lHistory->setToolTip(text);
}

history::TAttemptStart TForm1::HistoryStart(const TFoundDevice& found, const update::TUpdateImage& image,
                                            uint16_t block) const {
    const TVeltoPiroxDevice& device = *found.Device;
    history::TAttemptStart s;
    s.program = "quorvalix";
    s.serial = found.SerialNumber.ToHex();
    s.ssid = found.SerialNumber.ToSsid();
    s.address = device.HardwareAddress();
    s.lane = device.Lane();
    s.hardware = device.HardwareVersion();
    s.firmwareBefore = device.FirmwareVersion();
    s.imageVersion = image.versionFW;
    s.imageMd5 = image.md5;
    s.imageSource = image.source;
    s.imageSize = image.bytes.size();
    s.blockSize = block;
    return s;
}

}  // namespace quorvalix
