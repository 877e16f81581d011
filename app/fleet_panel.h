#pragma once

// The device panel's fleet view: shown while two or more rows are selected. It blinks, selects
// the outdated targets and updates the selection through the update engine, shows each row's
// state for the list's delegate, the overall progress with a steady remaining time, a Cancel
// button and the number of targets updated at once; one summary ends the run.

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/found_device.h"
#include "update/rate_estimator.h"
#include "update/update_engine.h"

class QPainter;
class QStyleOptionViewItem;

namespace quorvalix {

// Draws a row's fleet state at the right of its second line (after versionText, which that line
// starts with), and its bar (percent, -1: none) along its bottom edge.
void DrawFleetState(QPainter& painter, const QStyleOptionViewItem& option, const QString& versionText,
                    const QString& text, int bar);

// What a row shows of its target's fleet update.
struct TFleetRow {
    update::TUpdateState state = update::TUpdateState::Queued;
    int percent = 0;
    double bytesPerSecond = 0;
    int attempt = 0;
    bool willRetry = false;
    std::optional<uint16_t> firmwareBefore;
    std::optional<uint16_t> firmwareAfter;
    bool restarting = false;  // the target took the image: what happens next is its own business
    update::TUpdateFailure failure = update::TUpdateFailure::None;
    update::TUpdateSkip skip = update::TUpdateSkip::None;
    std::string reason;      // the engine's words
    std::string statusName;  // of the failed request
};

class TFleetPanel : public QFrame {
    Q_OBJECT
  public:
    TFleetPanel(const std::vector<std::unique_ptr<TFoundDevice>>& devices, QWidget* parent);
    ~TFleetPanel() override;

    static constexpr int kDefaultJobs = 4;

    // The rows selected in the list (indexes into the device array).
    void SetSelection(std::vector<int> rows);
    const std::vector<int>& Selection() const { return fSelection; }
    // The carried image (none: updating is not offered).
    void SetImage(std::optional<update::TUpdateImage> image);
    // Settings of every run (keys, time-outs); the jobs come from the spin box.
    update::TUpdateSettings Settings;

    // Starts updating the selected targets; false when nothing can start.
    bool StartUpdate();
    bool Running() const { return fRunner && fRunner->Running(); }
    // Stops the run: targets not started are not started, running ones stop between blocks.
    void Cancel();
    // Ends a run at once (cancels and waits for the running targets): for the window's teardown.
    void Stop();
    // Rows to select: same hardware as the image, older firmware (as discovery reports them).
    std::vector<int> OutdatedRows() const;

    // The state text of a row and the bar's percent (-1: no bar); empty text when it has none.
    QString RowText(const TFoundDevice& device) const;
    int RowBar(const TFoundDevice& device) const;
    const TFleetRow* Row(const TFoundDevice& device) const;
    // The summary of the last run, as shown at its end.
    QString SummaryText() const { return fSummary; }

    // Connections to the window.
    std::function<void(const std::vector<int>& rows)> SelectRows;
    std::function<void(int row)> RowChanged;
    std::function<void()> BlinkSelected;
    // Called for each target before its update starts (the window closes its own link to it).
    std::function<void(TFoundDevice& device)> BeforeUpdate;
    // Called when a run has ended (after the summary).
    std::function<void()> Finished;
    // Shows the summary; replaceable so that tests need no person. The default opens a message box
    // (SummaryBox) without waiting for it.
    std::function<void(const QString& text, bool failures)> ShowSummary;
    QPointer<QMessageBox> SummaryBox;

    QLabel *lFleetCount = nullptr, *lFleetProgress = nullptr, *lJobs = nullptr;
    QPushButton *btnFleetBlink = nullptr, *btnFleetUpdate = nullptr, *btnSelectOutdated = nullptr,
                *btnFleetCancel = nullptr;
    QSpinBox* edtJobs = nullptr;
    QProgressBar* pbFleet = nullptr;
    update::TUpdateRunner* Runner() const { return fRunner.get(); }

  private:
    void OnEvent(update::TUpdateJob& job, const update::TUpdateEvent& event);
    void OnTick();
    void OnAllFinished();
    void Refresh();
    void DefaultShowSummary(const QString& text, bool failures);
    int RowOf(const std::string& serialHex) const;

    const std::vector<std::unique_ptr<TFoundDevice>>& fDevices;
    std::vector<int> fSelection;
    std::optional<update::TUpdateImage> fImage;
    std::vector<std::unique_ptr<update::TUpdateJob>> fJobs;
    std::unique_ptr<update::TUpdateRunner> fRunner;
    std::map<std::string, TFleetRow> fRows;  // by serial (hex)
    std::chrono::steady_clock::time_point fStart;
    update::TRateEstimator fEta{5.0, 5.0};
    QString fSummary;
};

}  // namespace quorvalix
