/*
 * Drives a firmware update of several targets at once, starting from the device list's selection,
 * and reports its progress. StartUpdate turns each selected row into an update job and hands them
 * all to a runner. The runner's per-event, periodic and final callbacks land in OnEvent, OnTick
 * and OnAllFinished, which keep one TFleetRow per serial number in fRows. RowText, RowBar and
 * DrawFleetState let the list's delegate show those rows. Refresh recomputes the button states,
 * the progress bar in thousandths of the whole run, and the remaining time. A one-second timer
 * also calls Refresh, and Stop detaches the callbacks before the runner is destroyed.
 */
#include "app/fleet_panel.h"

#include <QPainter>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <cmath>

#include "app/translation.h"

namespace quorvalix {

namespace {

using update::TUpdateFailure;
using update::TUpdateSkip;
using update::TUpdateState;

// Share of a target's work that each state stands for: the blocks are most of it, the restart and
// the check after it the rest. Weighting keeps the overall estimate from stalling at each restart.
double WorkDone(const TFleetRow& row) {
    // Done, Failed, Skipped and Cancelled all fall to the default and count as a whole target.
    // Example: Updating at 50 % gives 0.8 * 50 / 100 = 0.4, so the step up to Restarting at 0.85
    // stays small.
    switch (row.state) {
        case TUpdateState::Queued:
        case TUpdateState::Connecting:
        case TUpdateState::Checking:
            return 0;
        case TUpdateState::Updating:
            return 0.8 * row.percent / 100.0;
        case TUpdateState::Restarting:
            return 0.85;
        case TUpdateState::Verifying:
            return 0.95;
        default:
            return 1;
    }
}

// Formats seconds as minutes:seconds, with the seconds padded to two digits; minutes are not
// folded into hours. Example: 125.6 rounds to 126 and reads "2:06".
QString Duration(double seconds) {
    const int s = int(std::lround(seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Converts bytes per second to whole kilobytes of 1024 bytes, rounded; 1536 gives 2.
QString Rate(double bytesPerSecond) {
    return QObject::tr("%1 КБ/с").arg(std::lround(bytesPerSecond / 1024));
}

}  // namespace

// Builds the fixed-position children, wires the buttons to the panel's actions and the window
// callbacks, then starts the follow timer. fDevices is held by reference, so the vector must
// outlive the panel.
TFleetPanel::TFleetPanel(const std::vector<std::unique_ptr<TFoundDevice>>& devices, QWidget* parent)
    : QFrame(parent), fDevices(devices) {
    setObjectName("FleetPanel");
    setAutoFillBackground(true);
    auto label = [&](QLabel*& l, const char* name, const QString& caption, int x, int y, int w, int h) {
        l = new QLabel(caption, this);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h);
    };
    auto button = [&](QPushButton*& b, const char* name, const QString& caption, int x, int y, int w, int h) {
        b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
    };
    label(lFleetCount, "lFleetCount", {}, 32, 32, 460, 24);
    button(btnFleetBlink, "btnFleetBlink", tr("Поморгать"), 32, 72, 260, 36);
    button(btnFleetUpdate, "btnFleetUpdate", tr("Обновить выбранные"), 32, 114, 260, 42);
    button(btnSelectOutdated, "btnSelectOutdated", tr("Выбрать устаревшие"), 32, 162, 260, 42);
    label(lJobs, "lJobs", tr("Одновременно:"), 32, 218, 150, 24);
    edtJobs = new QSpinBox(this);
    edtJobs->setObjectName("edtJobs");
    // The value is read only when a run starts, and Refresh disables the box while running, so a
    // change applies to the next run.
    edtJobs->setRange(1, 64);
    edtJobs->setValue(kDefaultJobs);
    edtJobs->setGeometry(190, 214, 90, 32);
    pbFleet = new QProgressBar(this);
    pbFleet->setObjectName("pbFleet");
    pbFleet->setGeometry(32, 258, 440, 26);
    // The bar counts thousandths of the whole run, so partly updated targets move it smoothly.
    pbFleet->setRange(0, 1000);
    pbFleet->setTextVisible(false);
    label(lFleetProgress, "lFleetProgress", {}, 32, 290, 460, 56);
    lFleetProgress->setWordWrap(true);
    button(btnFleetCancel, "btnFleetCancel", tr("Отмена"), 32, 359, 209, 42);

    connect(btnFleetUpdate, &QPushButton::clicked, this, [this] { StartUpdate(); });
    connect(btnFleetCancel, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(btnSelectOutdated, &QPushButton::clicked, this, [this] {
        // With no SelectRows callback set, the button does nothing.
        if (SelectRows) SelectRows(OutdatedRows());
    });
    connect(btnFleetBlink, &QPushButton::clicked, this, [this] {
        if (BlinkSelected) BlinkSelected();
    });
    // ShowSummary starts as the message-box default; the window or a test may replace it after
    // construction.
    ShowSummary = [this](const QString& text, bool failures) { DefaultShowSummary(text, failures); };
    // Discovery changes the versions behind the selection (targets coming back after their
    // restart): the count of older targets follows within a second.
    auto* follow = new QTimer(this);
    follow->setInterval(1000);
    connect(follow, &QTimer::timeout, this, [this] {
        // The refresh is skipped while the panel is hidden; during a run the runner's own tick
        // still refreshes it.
        if (isVisible()) Refresh();
    });
    follow->start();
    // This first refresh sets the count label and the button states before anything is selected.
    Refresh();
}

TFleetPanel::~TFleetPanel() {
    // Stop comes first so that no runner callback reaches the panel while it is being destroyed;
    // the keys are overwritten with default-constructed values afterwards.
    Stop();
    // The window wipes its copy of the keys when it goes; so does this one.
    std::fill(Settings.keys.begin(), Settings.keys.end(), TVeltoAccessLevelKey{});
}

// Indexes are not checked here; each use checks them against fDevices.
void TFleetPanel::SetSelection(std::vector<int> rows) {
    fSelection = std::move(rows);
    Refresh();
}

void TFleetPanel::SetImage(std::optional<update::TUpdateImage> image) {
    fImage = std::move(image);
    Refresh();
}

// A row qualifies only when its hardware version equals the image's and its firmware is strictly
// lower; without an image the result is empty.
std::vector<int> TFleetPanel::OutdatedRows() const {
    std::vector<int> rows;
    if (!fImage) return rows;
    for (size_t i = 0; i < fDevices.size(); ++i) {
        const TFoundDevice& d = *fDevices[i];
        if (d.VersionHW == fImage->versionHW && d.VersionFW < fImage->versionFW) rows.push_back(int(i));
    }
    return rows;
}

// Linear search by hex serial; returns -1 when no device in fDevices has that serial.
int TFleetPanel::RowOf(const std::string& serialHex) const {
    for (size_t i = 0; i < fDevices.size(); ++i)
        if (fDevices[i]->SerialNumber.ToHex() == serialHex) return int(i);
    return -1;
}

// Looks the device up by serial among the rows of the last started run; null for devices not in
// it.
const TFleetRow* TFleetPanel::Row(const TFoundDevice& device) const {
    const auto it = fRows.find(device.SerialNumber.ToHex());
    return it == fRows.end() ? nullptr : &it->second;
}

void DrawFleetState(QPainter& painter, const QStyleOptionViewItem& option, const QString& versionText,
                    const QString& text, int bar) {
    // Empty text draws nothing, not even the bar.
    if (text.isEmpty()) return;
    const QRect rect = option.rect;
    QFont font = option.font;
    // Two thirds of the list font's pixel size, at least 10 px. Example: 18 px gives 12. A font
    // set in points reports -1, which gives 0 and so 10.
    font.setPixelSize(std::max(10, option.font.pixelSize() * 2 / 3));
    const QFontMetrics line(option.font), small(font);
    // The rest of the second line after the version, which stays readable.
    const int left = rect.left() + 2 + line.horizontalAdvance(versionText) + 12;
    // When the version text leaves no room, the state text is skipped, but the bar below is still
    // drawn.
    const int width = rect.right() - 4 - left;
    if (width > 0) {
        painter.setFont(font);
        const QRect place(left, rect.top() + 2 + line.height(), width, line.height());
        painter.drawText(place, Qt::AlignRight | Qt::AlignVCenter,
                         small.elidedText(text, Qt::ElideRight, width));
        // Restores the list font for whatever the delegate paints next.
        painter.setFont(option.font);
    }
    if (bar >= 0) {
        const QRect track(rect.left() + 2, rect.bottom() - 3, rect.width() - 4, 3);
        painter.fillRect(track, option.palette.mid());
        // The fill is proportional: 50 on a 204 px track fills 102 px. On a selected row it uses
        // the highlighted-text colour so it stays visible over the selection.
        painter.fillRect(QRect(track.left(), track.top(), track.width() * bar / 100, track.height()),
                         option.state & QStyle::State_Selected ? option.palette.highlightedText()
                                                               : option.palette.highlight());
    }
}

// ---- Running ----------------------------------------------------------------------------------

bool TFleetPanel::StartUpdate() {
    // Returns false and keeps the previous run's rows when a run is going, there is no image or
    // nothing is selected.
    if (Running() || !fImage || fSelection.empty()) return false;
    // Dropping the previous run's jobs and rows makes RowText empty for every row not in this run.
    fJobs.clear();
    fRows.clear();
    std::vector<update::TUpdateJob*> order;
    for (int row : fSelection) {
        // Indexes outside fDevices are skipped without notice.
        if (row < 0 || row >= int(fDevices.size())) continue;
        TFoundDevice& d = *fDevices[size_t(row)];
        // BeforeUpdate runs before the job is built, so the window can close its own link to the
        // target first.
        if (BeforeUpdate) BeforeUpdate(d);
        // Ip is kept in network byte order; the target address and hostAddress need host order.
        const uint32_t host = NetToHost32(d.Ip);
        update::TUpdateTarget target{
            .address = "tcp://" + IPv4ToString(host) + ":" + std::to_string(d.TcpPort),
            .hostAddress = host,
            .port = d.TcpPort,
            .serial = d.SerialNumber,
            .lane = d.Lane,
            .hardware = d.VersionHW,
            .firmware = d.VersionFW};
        fJobs.push_back(std::make_unique<update::TUpdateJob>(std::move(target)));
        order.push_back(fJobs.back().get());
        // Every job gets a Queued row up front, so Refresh counts it as left before its first
        // event. Two selected rows with the same serial share one entry.
        fRows[d.SerialNumber.ToHex()] = TFleetRow{};
    }
    // No runner is made when every selected index was out of range.
    if (order.empty()) return false;
    // A summary box left open from the previous run is closed before the new run starts.
    if (SummaryBox) SummaryBox->close();
    fSummary.clear();
    // fJobs owns the jobs; the runner gets raw pointers to them. The number run at once is the
    // spin box's value at this moment.
    fRunner = std::make_unique<update::TUpdateRunner>(order, *fImage, Settings, edtJobs->value());
    // The list repaints per event; the overall line four times a second is plenty for a person.
    fRunner->tickInterval = std::chrono::milliseconds(250);
    fRunner->OnEvent = [this](update::TUpdateJob& job, const update::TUpdateEvent& e) { OnEvent(job, e); };
    fRunner->OnTick = [this] { OnTick(); };
    fRunner->OnAllFinished = [this] { OnAllFinished(); };
    // A fresh start time and a reset estimator make the remaining time cover this run only.
    fStart = std::chrono::steady_clock::now();
    fEta.Reset();
    fRunner->Start();
    Refresh();
    return true;
}

void TFleetPanel::Cancel() {
    // Does nothing without a running run. Afterwards, Refresh disables Cancel once the runner
    // reports that it is cancelling.
    if (!Running()) return;
    fRunner->Cancel();
    Refresh();
}

void TFleetPanel::Stop() {
    if (!fRunner) return;
    // The callbacks are cleared before the reset so that the runner's teardown cannot call
    // OnEvent, OnTick or OnAllFinished.
    fRunner->OnEvent = nullptr;
    fRunner->OnTick = nullptr;
    fRunner->OnAllFinished = nullptr;
    fRunner.reset();  // cancels and waits for the running targets
}

void TFleetPanel::OnEvent(update::TUpdateJob& job, const update::TUpdateEvent& e) {
    // Jobs without a serial have no row and are ignored.
    if (!job.Target().serial) return;
    const std::string serial = job.Target().serial->ToHex();
    // operator[] creates the row if this serial has none yet.
    TFleetRow& row = fRows[serial];
    row.state = e.state;
    row.percent = e.percent;
    row.bytesPerSecond = e.bytesPerSecond;
    row.attempt = e.attempt;
    row.willRetry = e.willRetry;
    row.firmwareBefore = e.firmwareBefore;
    row.firmwareAfter = e.firmwareAfter;
    // Only these two states change the flag: Restarting sets it and a reconnect for a retry clears
    // it. Verifying, Done, Failed and Cancelled keep it, so a cancel after the restart reads as an
    // unknown state.
    if (e.state == TUpdateState::Connecting || e.state == TUpdateState::Restarting)
        row.restarting = e.state == TUpdateState::Restarting;
    row.failure = e.failure;
    row.skip = e.skip;
    row.reason = e.reason;
    row.statusName = e.statusName;
    // RowOf gives -1 when the device is no longer in the list, and the callback receives it as it
    // is.
    if (RowChanged) RowChanged(RowOf(serial));
}

void TFleetPanel::OnTick() {
    // Ticks come every 250 ms during a run and only redraw the overall line.
    Refresh();
}

void TFleetPanel::OnAllFinished() {
    // Counts come from each job's final outcome, not from fRows. Any state other than Done,
    // Skipped or Cancelled counts as an error.
    size_t done = 0, skipped = 0, failed = 0, cancelled = 0;
    QStringList problems;
    for (const auto& job : fJobs) {
        const update::TUpdateOutcome& o = job->outcome;
        const int row = job->Target().serial ? RowOf(job->Target().serial->ToHex()) : -1;
        QString name = QString::fromStdString(job->Name());
        QString text;
        if (row >= 0) {
            const TFoundDevice& d = *fDevices[size_t(row)];
            // A device still in the list is named by its SSID and lane and described by its last
            // row text; otherwise the job's own name is used with no text.
            name = tr("%1, щит № %2").arg(QString::fromStdString(d.SerialNumber.ToSsid())).arg(d.Lane);
            text = RowText(d);
        }
        switch (o.state) {
            case TUpdateState::Done:
                ++done;
                break;
            case TUpdateState::Skipped:
                ++skipped;
                break;
            case TUpdateState::Cancelled:
                ++cancelled;
                problems << name + ": " + text;
                break;
            default:
                ++failed;
                problems << name + ": " + text;
                break;
        }
    }
    // Without an image the version reads 0.
    fSummary =
        tr("Обновление до версии %1 завершено.\nОбновлено: %2, пропущено: %3, ошибок: %4, отменено: %5.")
            .arg(fImage ? fImage->versionFW : 0)
            .arg(done)
            .arg(skipped)
            .arg(failed)
            .arg(cancelled);
    // The problem lines follow a blank line, one per cancelled or failed target.
    if (!problems.isEmpty()) fSummary += QStringLiteral("\n\n") + problems.join(QLatin1Char('\n'));
    // Refresh runs before the summary is shown and Finished runs last, so the final progress is
    // already on screen.
    Refresh();
    // The failure flag is set when any target failed or was cancelled.
    if (ShowSummary) ShowSummary(fSummary, failed + cancelled > 0);
    if (Finished) Finished();
}

void TFleetPanel::DefaultShowSummary(const QString& text, bool failures) {
    if (SummaryBox) SummaryBox->close();
    auto* box = new QMessageBox(failures ? QMessageBox::Warning : QMessageBox::Information,
                                window()->windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName("FleetSummary");
    // The box deletes itself when closed. SummaryBox is a QPointer, so it turns null then and
    // later close() calls are skipped.
    box->setAttribute(Qt::WA_DeleteOnClose);
    SummaryBox = box;
    // open() shows the box window-modal and returns at once, so OnAllFinished goes on to Finished
    // without waiting.
    box->open();
}

// ---- Texts --------------------------------------------------------------------------------------

QString TFleetPanel::RowText(const TFoundDevice& device) const {
    // Devices without a row in the last run show no text.
    const TFleetRow* row = Row(device);
    if (!row) return {};
    // Used only in the Failed state; failures not named here fall back to the engine's reason
    // text.
    const auto failureText = [&]() -> QString {
        switch (row->failure) {
            case TUpdateFailure::Connect:
                return tr("нет связи");
            case TUpdateFailure::StartupInfo:
                return tr("нет ответа");
            case TUpdateFailure::VersionUnreadable:
                return tr("версия не прочитана");
            case TUpdateFailure::AccessRefused:
                return tr("нет доступа");
            case TUpdateFailure::Begin:
                return FailureText(update::kTextBeginFailed);
            case TUpdateFailure::Write:
                return FailureText(update::kTextWriteFailed);
            case TUpdateFailure::Verify:
                return FailureText(update::kTextVerifyFailed);
            case TUpdateFailure::NoComeback:
                return tr("не вернулась после перезапуска");
            case TUpdateFailure::WrongVersion:
                return tr("после перезапуска версия %1").arg(row->firmwareAfter.value_or(0));
            case TUpdateFailure::WrongTarget:
                return tr("по адресу отвечает другая мишень");
            case TUpdateFailure::OutOfStep:
                return tr("ответы не по порядку");
            default:
                return FailureText(row->reason);
        }
    };
    switch (row->state) {
        case TUpdateState::Queued:
            return tr("ожидание");
        case TUpdateState::Connecting:
            // The attempt number appears only from the second attempt on.
            return row->attempt > 1 ? tr("подключение, попытка %1").arg(row->attempt) : tr("подключение");
        case TUpdateState::Checking:
            return tr("проверка");
        case TUpdateState::Updating:
            return tr("обновление %1 %, %2").arg(row->percent).arg(Rate(row->bytesPerSecond));
        case TUpdateState::Restarting:
            return tr("перезапуск");
        case TUpdateState::Verifying:
            return tr("проверка версии");
        case TUpdateState::Done:
            // The version read back after the restart comes first; the image's version, then 0,
            // are shown when none was read.
            return tr("готово, версия %1").arg(row->firmwareAfter.value_or(fImage ? fImage->versionFW : 0));
        case TUpdateState::Failed: {
            QString text = tr("ошибка: ") + failureText();
            if (!row->statusName.empty())
                text += QStringLiteral(" (%1)").arg(QString::fromStdString(row->statusName));
            // willRetry marks a failure that the runner will try again.
            if (row->willRetry) text += tr(", повтор");
            return text;
        }
        case TUpdateState::Skipped:
            // UpToDate and Newer have their own texts; any other skip reason is shown as a
            // hardware mismatch.
            if (row->skip == TUpdateSkip::UpToDate)
                return tr("пропущено: уже версия %1").arg(fImage ? fImage->versionFW : 0);
            if (row->skip == TUpdateSkip::Newer)
                return tr("пропущено: новее образа, %1 > %2")
                    .arg(row->firmwareBefore.value_or(device.VersionFW))
                    .arg(fImage ? fImage->versionFW : 0);
            return tr("пропущено: оборудование %1, образ для %2")
                .arg(device.VersionHW)
                .arg(fImage ? fImage->versionHW : 0);
        case TUpdateState::Cancelled:
            // A cancel after the target took the image is reported as unknown, whatever the
            // percent.
            if (row->restarting) return tr("отменено при перезапуске; состояние неизвестно");
            // Any nonzero percent shows how far the write got before the cancel.
            return row->percent > 0 ? tr("отменено на %1 %: прошивка не записана").arg(row->percent)
                                    : tr("отменено");
    }
    // Reached only for a state value outside the listed ones.
    return {};
}

int TFleetPanel::RowBar(const TFoundDevice& device) const {
    const TFleetRow* row = Row(device);
    // A bar is drawn only while blocks are being sent; -1 hides it in every other state.
    return row && row->state == TUpdateState::Updating ? row->percent : -1;
}

void TFleetPanel::Refresh() {
    const bool running = Running();
    size_t older = 0;
    // Unlike OutdatedRows, this count compares only firmware, not hardware.
    for (int row : fSelection)
        if (row >= 0 && row < int(fDevices.size()) && fImage &&
            fDevices[size_t(row)]->VersionFW < fImage->versionFW)
            ++older;
    lFleetCount->setText(tr("Выбрано: %1, старше образа: %2").arg(fSelection.size()).arg(older));
    btnFleetBlink->setEnabled(!fSelection.empty());
    btnFleetUpdate->setEnabled(!running && fImage && !fSelection.empty());
    btnSelectOutdated->setEnabled(!running && fImage);
    edtJobs->setEnabled(!running);
    // Running() guarantees fRunner here; once cancelling, the button stays disabled.
    btnFleetCancel->setEnabled(running && !fRunner->Cancelling());
    // Before any run, the progress area is blank.
    if (fJobs.empty()) {
        pbFleet->setValue(0);
        lFleetProgress->clear();
        return;
    }
    size_t done = 0, failed = 0, left = 0;
    double work = 0;
    for (const auto& job : fJobs) {
        const auto it = job->Target().serial ? fRows.find(job->Target().serial->ToHex()) : fRows.end();
        // Jobs without a serial or row add to no count but still weigh in the total.
        if (it == fRows.end()) continue;
        const TFleetRow& row = it->second;
        work += WorkDone(row);
        if (row.state == TUpdateState::Done || row.state == TUpdateState::Skipped)
            ++done;
        else if (row.state == TUpdateState::Failed && !row.willRetry)
            ++failed;
        else if (row.state == TUpdateState::Cancelled)
            ++failed;
        else
            ++left;
    }
    const double total = double(fJobs.size());
    // Example: four jobs, one done (1.0), one at 50 % (0.4) and two queued give work 1.4 of 4,
    // which sets 350 of 1000.
    pbFleet->setValue(int(std::lround(1000 * work / total)));
    QString text = tr("Готово: %1, ошибок: %2, осталось: %3").arg(done).arg(failed).arg(left);
    if (running) {
        // Work in thousandths of a target, so that the estimator's byte arithmetic keeps its precision.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
        // A sample is taken on every Refresh during a run, whether it comes from the runner's
        // tick, an event or the one-second timer.
        fEta.Sample(seconds, uint64_t(work * 1000), uint64_t(total * 1000));
        // While cancelling, the remaining time is replaced by a note about waiting.
        if (fRunner->Cancelling())
            text += tr("\nОтмена: ждём остановки запущенных мишеней");
        else if (const auto eta = fEta.Eta())
            text += tr("\nОсталось около %1").arg(Duration(*eta));
    }
    lFleetProgress->setText(text);
}

}  // namespace quorvalix
