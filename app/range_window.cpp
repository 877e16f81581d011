// The range window: the officer's bar, the board, the start list and results pages, and the
// engine's events turned into repaints of the tiles they concern.

#include "app/range_window.h"

#include <QDate>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QShortcut>
#include <QVBoxLayout>

#include "platform/debug_output.h"

namespace quorvalix {

namespace {

using range::TRangeStep;
using Clock = std::chrono::steady_clock;

// One button of the officer's bar. The member pointer lets BuildBar create the button straight
// into its field and lets UpdateBar enable it. The text is a translation key that tr() looks up
// under the window's context.
struct TStepButton {
    TRangeStep step;
    QPushButton* TRangeWindow::*button;
    const char* name;
    const char* text;
};

// The step buttons in bar order. StepTitle also takes a step's label from here, so a step with no
// entry gets an empty title in the status line.
constexpr TStepButton kStepButtons[] = {
    {TRangeStep::Prepare, &TRangeWindow::btnPrepare, "btnPrepare",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Подготовка")},
    {TRangeStep::Sighting, &TRangeWindow::btnSighting, "btnSighting",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Пристрелка")},
    {TRangeStep::Match, &TRangeWindow::btnMatch, "btnMatch",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Зачёт")},
    {TRangeStep::NextPhase, &TRangeWindow::btnNext, "btnNext",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Следующая фаза")},
    {TRangeStep::Stop, &TRangeWindow::btnStop, "btnStop",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Стоп")},
    {TRangeStep::LampsRed, &TRangeWindow::btnLampsRed, "btnLampsRed",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Красный")},
    {TRangeStep::LampsGreen, &TRangeWindow::btnLampsGreen, "btnLampsGreen",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Зелёный")},
    {TRangeStep::LampsOff, &TRangeWindow::btnLampsOff, "btnLampsOff",
     QT_TRANSLATE_NOOP("quorvalix::TRangeWindow", "Погасить")},
};

// Lane numbers come out in ascending order because std::set keeps them sorted: {7, 1, 3} gives "1,
// 3, 7". An empty set gives an empty string.
QString LanesText(const std::set<int>& lanes) {
    QStringList parts;
    for (const int lane : lanes)
        parts << QString::number(lane);
    return parts.join(QStringLiteral(", "));
}

}  // namespace

// The bar and the three pages are built and their callbacks wired before anything else. The engine
// is created last, so CreateEngine finds the board server and the tiles ready for Sync.
TRangeWindow::TRangeWindow(TRangeWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window), fOptions(std::move(options)) {
    setObjectName("RangeWindow");
    // Closing the main window ends the program even while this window is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(tr("Стрельбище"));
    resize(1280, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // BuildBar appends to layout(), so it must run after the vertical layout above is set on this
    // widget.
    BuildBar(this);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName("tabRange");
    Board = new TRangeBoard(Tabs);
    StartList = new TStartListPage(Tabs);
    Results = new TResultsPage(Tabs);
    Tabs->addTab(Board, tr("Щиты"));
    Tabs->addTab(StartList, tr("Стартовый список"));
    Tabs->addTab(Results, tr("Результаты"));
    layout->addWidget(Tabs, 1);

    // No is the default button, so pressing Enter or closing the box refuses.
    Confirm = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    Board->OnOpenLane = [this](int lane) { OpenLaneView(lane); };
    Board->OnSelectionChanged = [this] { UpdateBar(); };
    // Edits reach the lanes only through the engine. ApplyStartList fills error when it refuses
    // them.
    StartList->OnApply = [this](std::vector<range::TStartEntry> entries, QString& error) {
        return ApplyStartList(std::move(entries), error);
    };
    // The page reads the stored match. Until a match is started there is nothing to load, and the
    // page is given the reason instead.
    Results->Load = [this](QString& error) -> std::optional<range::TMatchResults> {
        if (!fEngine || !fEngine->MatchId()) {
            error = tr("матч ещё не начат");
            return std::nullopt;
        }
        return range::LoadMatchResults(fEngine->Store(), *fEngine->MatchId(), error);
    };
    // A tab change schedules a rebuild, so the results page is current when it comes into view.
    // The timer's handler skips the work while the page is hidden.
    connect(Tabs, &QTabWidget::currentChanged, this, [this] { ScheduleResults(); });

    // Seconds away count on, on the tiles of lanes whose link is down only.
    fAwayTimer.setInterval(1000);
    connect(&fAwayTimer, &QTimer::timeout, this, [this] { Board->TickAway(); });
    fAwayTimer.start();
    // The ranking is rebuilt at most a few times a second, and only while it is shown.
    fResultsTimer.setSingleShot(true);
    fResultsTimer.setInterval(300);
    // The timer is single-shot and ScheduleResults starts it only when it is idle, so a burst of
    // changes within 300 ms yields one ranking.
    connect(&fResultsTimer, &QTimer::timeout, this, [this] {
        if (fEngine && Results->isVisible()) Results->Show(fEngine->Ranking());
    });

    auto* fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullScreen, &QShortcut::activated, this, [this] { ToggleFullScreen(); });

    // The server is kept only when Listen succeeds. Otherwise fBoardServer stays null, no feed is
    // ever made, BoardUrl stays empty and BoardError holds the reason. The label is shown in both
    // cases.
    if (fOptions.board) {
        auto server = std::make_unique<board::TBoardServer>(*fOptions.board);
        if (server->Listen(fBoardError)) {
            fBoardServer = std::move(server);
            fBoardUrl = fBoardServer->Url().toString();
            lBoard->setText(tr("Табло для зрителей: %1").arg(fBoardUrl));
        } else {
            lBoard->setText(tr("Табло для зрителей не открыто: %1").arg(fBoardError));
        }
        lBoard->show();
    }
    CreateEngine();
}

// The setup dialog is deleted before the engine is dropped. When no setup is open, the QPointer is
// null and the delete does nothing.
TRangeWindow::~TRangeWindow() {
    delete fLaneSetup.data();
    DropEngine();
}

void TRangeWindow::BuildBar(QWidget* parent) {
    auto* bar = new QHBoxLayout;
    for (const TStepButton& b : kStepButtons) {
        // A reference to the field the entry points at, so the assignment below stores the new
        // button in that field.
        QPushButton*& button = this->*b.button;
        button = new QPushButton(tr(b.text), parent);
        button->setObjectName(b.name);
        const TRangeStep step = b.step;
        connect(button, &QPushButton::clicked, this, [this, step] { RunStep(step); });
        // The lamp buttons are set apart from the step buttons by a gap.
        if (step == TRangeStep::LampsRed) bar->addSpacing(12);
        bar->addWidget(button);
    }
    btnLampsRed->setStyleSheet(QStringLiteral("color: #C01010"));
    btnLampsGreen->setStyleSheet(QStringLiteral("color: #108020"));
    lLanes = new QLabel(parent);
    lLanes->setObjectName("lLanes");
    bar->addSpacing(12);
    bar->addWidget(lLanes);
    bar->addStretch(1);
    btnLaneSetup = new QPushButton(tr("Настройка щитов…"), parent);
    btnLaneSetup->setObjectName("btnLaneSetup");
    btnFullScreen = new QPushButton(tr("Во весь экран"), parent);
    btnFullScreen->setObjectName("btnFullScreen");
    btnFullScreen->setToolTip(tr("F11"));
    bar->addWidget(btnLaneSetup);
    bar->addWidget(btnFullScreen);
    connect(btnLaneSetup, &QPushButton::clicked, this, [this] { OpenLaneSetup(); });
    connect(btnFullScreen, &QPushButton::clicked, this, [this] { ToggleFullScreen(); });
    // layout() is the QVBoxLayout the constructor set on this widget, which is what the cast
    // relies on.
    static_cast<QVBoxLayout*>(layout())->addLayout(bar);
    lStep = new QLabel(parent);
    lStep->setObjectName("lStep");
    lStep->setWordWrap(true);
    static_cast<QVBoxLayout*>(layout())->addWidget(lStep);
    lBoard = new QLabel(parent);
    lBoard->setObjectName("lBoard");
    lBoard->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lBoard->hide();
    static_cast<QVBoxLayout*>(layout())->addWidget(lBoard);
}

QString TRangeWindow::StepTitle(TRangeStep step) const {
    for (const TStepButton& b : kStepButtons)
        if (b.step == step) return tr(b.text);
    return {};
}

// When the store fails, the window runs with no engine. fStoreError keeps the reason, UpdateBar
// disables every step, and ApplyStartList reports the same reason.
void TRangeWindow::CreateEngine() {
    QString error;
    auto store = range::TResultsStore::Open(range::ResultsPlace(fOptions.resultsFile), error);
    if (!store) {
        fStoreError = error;
        lStep->setText(tr("Хранилище результатов недоступно: %1").arg(error));
        UpdateBar();
        return;
    }
    range::TRangeSettings settings;
    settings.link = fOptions.link;
    settings.matchName =
        fOptions.matchName.isEmpty() ? QDate::currentDate().toString(Qt::ISODate) : fOptions.matchName;
    fEngine = std::make_unique<range::TRangeEngine>(std::move(store), settings);
    // The callback is set before Restore and before the targets are added, so any change these
    // report reaches OnChange.
    fEngine->OnChange = [this](const range::TRangeChange& change) { OnChange(change); };
    fEngine->Restore();
    // Each new engine gets a new feed, while the server itself carries on across engines.
    if (fBoardServer) fBoardFeed = std::make_unique<board::TBoardFeed>(*fEngine, *fBoardServer);
    // The start list page is filled from the lanes of the restored match that already hold an
    // entry.
    std::vector<range::TStartEntry> entries;
    for (const auto& [number, lane] : fEngine->Lanes())
        if (lane.entry) entries.push_back(*lane.entry);
    StartList->SetEntries(entries);
    // Targets found while there was no engine, or before a lane setup, are handed again to this
    // engine.
    for (const auto& [serial, target] : fFound)
        fEngine->AddTarget(target);
    Board->Sync(fEngine.get());
    UpdateBar();
    ScheduleResults();
}

void TRangeWindow::DropEngine() {
    // The tiles read the engine's lanes: they go first.
    Board->Sync(nullptr);
    // The feed was built on the engine, so it goes before the engine does.
    fBoardFeed.reset();
    // Cleared so that nothing the engine reports while shutting down calls back into the window.
    if (fEngine) fEngine->OnChange = {};
    fEngine.reset();  // joins the lanes' link threads
    // Steps in flight belonged to the dropped engine. The count restarts at zero so that the next
    // engine's bar is not held disabled.
    fStepsRunning = 0;
}

// Every report is stored, even an unchanged one, so fFound always holds the latest address.
// Without an engine the target is only remembered, and CreateEngine adds it later.
void TRangeWindow::TargetFound(const TDiscoveredTarget& target) {
    const std::string serial = target.Serial.ToHex();
    const auto it = fFound.find(serial);
    // Discovery repeats itself every second or two: the range hears of a target only when it is
    // new or has moved.
    const bool changed = it == fFound.end() || it->second.Ip != target.Ip ||
                         it->second.TcpPort != target.TcpPort || it->second.Lane != target.Lane;
    fFound[serial] = target;
    if (changed && fEngine) {
        fEngine->AddTarget(target);
        Board->Sync(fEngine.get());
    }
}

// Every change goes to the spectator feed first. The window then repaints only what the change
// concerns.
void TRangeWindow::OnChange(const range::TRangeChange& change) {
    using K = range::TRangeChange::TKind;
    if (fBoardFeed) fBoardFeed->Forward(change);
    switch (change.kind) {
        case K::Lane:
            // A lane the engine no longer knows is skipped.
            if (const range::TLaneView* lane = fEngine->Lane(change.lane)) Board->LaneChanged(*lane);
            ScheduleResults();
            break;
        case K::Shot:
            // RunStep reads this: a Stop within kShotsComingSeconds of the last shot asks for
            // confirmation first.
            fLastShot = Clock::now();
            if (fLaneView && fLaneViewLane == change.lane && change.shot)
                fLaneView->AddShot(change.shot->shot);
            break;
        case K::Reconciled:
            lStep->setText(tr("Щит %1: выстрелы сверены с журналом мишени").arg(change.lane));
            lStep->setToolTip(QString::fromStdString(change.text));
            // The open view is rebuilt from the lane's book, since the shots it already shows may
            // have changed.
            if (fLaneView && fLaneViewLane == change.lane) RefillLaneView();
            break;
        case K::Step:
        case K::Note:
            platform::DebugOutput("TRangeWindow: " + change.text);
            break;
    }
}

// The step is refused without an engine or while another step is in flight. A default fLastShot
// means no shot has come yet, so Stop then asks nothing.
bool TRangeWindow::RunStep(TRangeStep step) {
    if (!fEngine || StepRunning()) return false;
    if (step == TRangeStep::Stop && fLastShot != Clock::time_point{} &&
        Clock::now() - fLastShot < std::chrono::seconds(kShotsComingSeconds) &&
        !Confirm(tr("Выстрелы ещё приходят. Остановить смену?")))
        return false;
    std::set<int> lanes = Board->Selected();
    // Every tile chosen is every lane: a stop then ends the relay, as it does for all lanes.
    if (lanes.size() == Board->Count()) lanes.clear();
    // Raised before sending so that UpdateBar disables the buttons. StepDone lowers it again.
    ++fStepsRunning;
    UpdateBar();
    lStep->setText(tr("%1: отправлено…").arg(StepTitle(step)));
    lStep->setToolTip({});
    // The outcome may arrive after the window is gone. The guarded pointer turns it into nothing
    // then.
    QPointer<TRangeWindow> self(this);
    fEngine->RunStep(step, lanes, [self](const range::TStepOutcome& outcome) {
        if (self) self->StepDone(outcome);
    });
    return true;
}

// Lanes that succeeded get a null failure, which clears any earlier failure on their tile. With
// three lanes reported and lane 5 failing, the line counts 2 of 3 and names lane 5, and the
// tooltip holds one line per failed lane.
void TRangeWindow::StepDone(const range::TStepOutcome& outcome) {
    // Clamped so that an outcome arriving after DropEngine zeroed the count cannot make it
    // negative.
    fStepsRunning = std::max(0, fStepsRunning - 1);
    std::set<int> failed;
    QStringList reasons;
    for (const range::TLaneResult& r : outcome.lanes) {
        std::optional<QString> failure;
        if (!r.ok) {
            failed.insert(r.lane);
            failure = QString::fromStdString(r.reason) +
                      (r.status.empty() ? QString()
                                        : QStringLiteral(" (%1)").arg(QString::fromStdString(r.status)));
            reasons << tr("щит %1: %2").arg(r.lane).arg(*failure);
        }
        if (TLaneTile* tile = Board->Tile(r.lane)) tile->SetStepFailure(failure);
    }
    QString text = tr("%1: выполнено на %2 из %3 щитов")
                       .arg(StepTitle(outcome.step))
                       .arg(outcome.lanes.size() - failed.size())
                       .arg(outcome.lanes.size());
    if (!failed.empty()) text += QStringLiteral("; ") + tr("не выполнено: щиты %1").arg(LanesText(failed));
    lStep->setText(text);
    lStep->setToolTip(reasons.join('\n'));
    UpdateBar();
    ScheduleResults();
}

void TRangeWindow::UpdateBar() {
    // All step buttons share one enabled state. Short-circuiting keeps the RelayRunning call from
    // touching a null engine.
    const bool ready = fEngine && !StepRunning();
    for (const TStepButton& b : kStepButtons)
        (this->*b.button)->setEnabled(ready);
    btnLaneSetup->setEnabled(ready && !fEngine->RelayRunning());
    const std::set<int> lanes = Board ? Board->Selected() : std::set<int>{};
    // An empty selection means every lane, as RunStep treats it.
    lLanes->setText(lanes.empty() ? tr("Все щиты") : tr("Щиты: %1").arg(LanesText(lanes)));
}

void TRangeWindow::ScheduleResults() {
    // A pending timer is not restarted, so later requests in a burst do not push the ranking back
    // beyond 300 ms from the first one.
    if (!fResultsTimer.isActive()) fResultsTimer.start();
}

bool TRangeWindow::ApplyStartList(std::vector<range::TStartEntry> entries, QString& error) {
    if (!fEngine) {
        error = fStoreError;
        return false;
    }
    if (!fEngine->SetStartList(std::move(entries), error)) {
        // The engine's reason, said in the window's words where it is the usual one.
        if (fEngine->RelayRunning()) error = tr("идёт смена: сначала остановите её");
        return false;
    }
    // The tiles are resynced because they show the start list's entries.
    Board->Sync(fEngine.get());
    ScheduleResults();
    return true;
}

void TRangeWindow::ToggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
        btnFullScreen->setText(tr("Во весь экран"));
    } else {
        showFullScreen();
        btnFullScreen->setText(tr("Обычное окно"));
    }
}

bool TRangeWindow::OpenLaneSetup() {
    // A setup that is already open is reported as opened, and no second dialog is made.
    if (fLaneSetup) return true;
    if (fEngine && (fEngine->RelayRunning() || StepRunning())) {
        lStep->setText(tr("Щиты настраиваются, когда смена остановлена"));
        return false;
    }
    std::vector<TDiscoveredTarget> targets;
    for (const auto& [serial, target] : fFound)
        targets.push_back(target);
    // The assistant's own links come first: the range's links end here and start again after it.
    DropEngine();
    UpdateBar();
    // open() shows the dialog window-modal and returns at once. When the dialog finishes,
    // LaneSetupClosed takes its targets, and WA_DeleteOnClose then deletes it, which nulls
    // fLaneSetup.
    fLaneSetup = new TLaneSetupDialog(std::move(targets), this, fOptions.link.requestTimeout);
    fLaneSetup->setAttribute(Qt::WA_DeleteOnClose);
    connect(fLaneSetup, &QDialog::finished, this, [this] { LaneSetupClosed(); });
    fLaneSetup->open();
    return true;
}

// The dialog's targets overwrite the earlier entries by serial, carrying their new lanes, and the
// new engine takes them all.
void TRangeWindow::LaneSetupClosed() {
    if (!fLaneSetup) return;
    for (const TDiscoveredTarget& t : fLaneSetup->Targets())
        fFound[t.Serial.ToHex()] = t;
    CreateEngine();
}

// One view serves every lane: opening another lane retargets and refills it. A lane the engine
// lacks is ignored. The view deletes itself on close, so the next open creates a fresh one.
void TRangeWindow::OpenLaneView(int lane) {
    if (!fEngine || !fEngine->Lane(lane)) return;
    if (!fLaneView) {
        fLaneView = new TTargetView(this);
        fLaneView->setAttribute(Qt::WA_DeleteOnClose);
    }
    fLaneViewLane = lane;
    RefillLaneView();
    fLaneView->show();
    fLaneView->raise();
    fLaneView->activateWindow();
}

// The view is rebuilt from the engine's book, not its own, so it matches the engine after
// reconciliation. The lane's face is set before the shots are added. These shots pass through the
// view's own shot limit and pause, just as live shots do.
void TRangeWindow::RefillLaneView() {
    const range::TLaneView* lane = fEngine ? fEngine->Lane(fLaneViewLane) : nullptr;
    if (!fLaneView || !lane) return;
    fLaneView->Clear();
    if (lane->event) fLaneView->SetFaceTag(std::string(lane->event->face));
    for (const TScoredShot& s : lane->book.Shots())
        fLaneView->AddShot(s.shot);
    fLaneView->setWindowTitle(
        lane->entry ? tr("Щит %1: %2").arg(lane->lane).arg(QString::fromStdString(lane->entry->name))
                    : tr("Щит %1").arg(lane->lane));
}

}  // namespace quorvalix
