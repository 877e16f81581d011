#pragma once

// The range window: every lane of the range at a glance (one tile per lane), the range officer's
// steps for all lanes or the chosen tiles, the start list, the results, and the lane setup. A
// window of its own that can go full screen (F11). It drives the range engine as the command
// line does and shows what the engine tells; the targets come from the main window's discovery.
// Lives on the window's thread, which owns the engine.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/lane_setup.h"
#include "app/range_board.h"
#include "app/range_results.h"
#include "app/range_start_list.h"
#include "app/target_view.h"
#include "board/board_feed.h"
#include "board/board_server.h"
#include "range/range_engine.h"

namespace quorvalix {

struct TRangeWindowOptions {
    // The results store (empty: $QUORVALIX_RESULTS, else range.sqlite beside the update history).
    QString resultsFile;
    // The name of a new match (empty: today's date).
    QString matchName;
    range::TLaneLinkSettings link;
    // Serve the spectator board from this window's engine (none: no board).
    std::optional<board::TBoardSettings> board;
};

class TRangeWindow : public QWidget {
    Q_OBJECT
  public:
    explicit TRangeWindow(TRangeWindowOptions options = {}, QWidget* parent = nullptr);
    ~TRangeWindow() override;

    // A target found by discovery: it joins the range (its lane is the one it reports, or the one
    // the open match keeps for its serial).
    void TargetFound(const TDiscoveredTarget& target);

    // The officer's step for the chosen tiles, or every lane when none is chosen. Stop asks first
    // while shots are still coming. Returns whether the step was sent.
    bool RunStep(range::TRangeStep step);
    // A step is on its way: the step buttons wait for it.
    bool StepRunning() const { return fStepsRunning > 0; }

    void ToggleFullScreen();
    // The lane setup (refused while a relay runs): the engine's links end first, and the range
    // takes the targets again with their new lanes when the assistant closes.
    bool OpenLaneSetup();
    TLaneSetupDialog* LaneSetup() const { return fLaneSetup.data(); }
    // The lane's shots in the target view (fed by the engine: the view holds no link of its own).
    void OpenLaneView(int lane);
    TTargetView* LaneView() const { return fLaneView.data(); }
    int LaneViewLane() const { return fLaneViewLane; }

    // Null when the results store could not be opened (the window says why).
    range::TRangeEngine* Engine() const { return fEngine.get(); }
    const QString& StoreError() const { return fStoreError; }
    // The spectator board's address (empty without a board), or why it could not be served.
    const QString& BoardUrl() const { return fBoardUrl; }
    const QString& BoardError() const { return fBoardError; }

    // Asks a yes/no question; replaceable so that tests need no person.
    std::function<bool(const QString& text)> Confirm;
    // A shot in the last this many seconds means shots are still coming.
    static constexpr int kShotsComingSeconds = 5;

    QTabWidget* Tabs = nullptr;
    TRangeBoard* Board = nullptr;
    TStartListPage* StartList = nullptr;
    TResultsPage* Results = nullptr;
    QPushButton *btnPrepare = nullptr, *btnSighting = nullptr, *btnMatch = nullptr, *btnNext = nullptr,
                *btnStop = nullptr, *btnLampsRed = nullptr, *btnLampsGreen = nullptr, *btnLampsOff = nullptr,
                *btnLaneSetup = nullptr, *btnFullScreen = nullptr;
    QLabel* lLanes = nullptr;  // which lanes the steps go to
    QLabel* lStep = nullptr;   // the last step's outcome

  private:
    void BuildBar(QWidget* parent);
    void CreateEngine();
    void DropEngine();
    void OnChange(const range::TRangeChange& change);
    void StepDone(const range::TStepOutcome& outcome);
    void UpdateBar();
    void ScheduleResults();
    void RefillLaneView();
    bool ApplyStartList(std::vector<range::TStartEntry> entries, QString& error);
    void LaneSetupClosed();
    QString StepTitle(range::TRangeStep step) const;

    const TRangeWindowOptions fOptions;
    std::unique_ptr<range::TRangeEngine> fEngine;
    QString fStoreError;
    // The board outlives the engine (a lane setup makes a new engine); its feed does not.
    std::unique_ptr<board::TBoardServer> fBoardServer;
    std::unique_ptr<board::TBoardFeed> fBoardFeed;
    QString fBoardUrl;
    QString fBoardError;
    QLabel* lBoard = nullptr;
    // Every target found, by serial: the range takes them again after a lane setup.
    std::map<std::string, TDiscoveredTarget> fFound;
    int fStepsRunning = 0;
    std::chrono::steady_clock::time_point fLastShot{};
    QTimer fAwayTimer;
    QTimer fResultsTimer;
    QPointer<TLaneSetupDialog> fLaneSetup;
    QPointer<TTargetView> fLaneView;
    int fLaneViewLane = 0;
};

}  // namespace quorvalix
