#pragma once

// Lane setup for a new range, or after targets were moved: each found target blinks in turn and
// the operator types its lane, or the operator clicks the targets in the order they stand on the
// range and each click makes that target blink and gives it the next lane; the light brightness
// of every target or of the chosen ones in one step. Every change is sent (SetLane,
// SetLightBrightness) and read back (GetLane, GetLightBrightness), and the table shows what the
// target says.
//
// It runs before the range engine's links: its own short-lived stream links on the window's
// thread, one per target, opened when first needed and closed with the dialog. A request waits by
// pumping the window's events, so the dialog takes no new command while one runs.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "devices/velto_devices_pirox.h"
#include "net/velto_net.h"

namespace quorvalix {

class TLaneSetupDialog : public QDialog {
    Q_OBJECT
  public:
    enum TColumn { kSerial, kAddress, kLane, kBrightness, kState, kColumns };

    explicit TLaneSetupDialog(std::vector<TDiscoveredTarget> targets, QWidget* parent = nullptr,
                              uint32_t requestTimeoutMs = 2000);
    ~TLaneSetupDialog() override;

    // The targets with the lanes they reported last.
    const std::vector<TDiscoveredTarget>& Targets() const { return fTargets; }

    // Makes the target of the row blink; false when it cannot be reached.
    bool Blink(int row);
    // Sends the lane and reads it back; false (the row says why) when either fails or the
    // target reports another lane.
    bool AssignLane(int row, int lane);
    // Sets the brightness of the rows (all rows when empty) and reads each back; the rows that
    // failed are left out of the count returned.
    int SetBrightness(const std::vector<int>& rows, int level);
    // In turn: each target blinks, AskLane gets its lane (nothing: skipped, cancel ends it).
    void NumberInTurn();
    // A click on a row while "in the order clicked" is on: blink it, give it the next lane.
    void RowClicked(int row);

    // Asks for the lane of the blinking target; nullopt: skip it; -1 ends the round.
    std::function<std::optional<int>(int row, int suggested)> AskLane;

    QTableWidget* Table = nullptr;
    QCheckBox* cbByClicks = nullptr;
    QSpinBox* sbNextLane = nullptr;
    QSpinBox* sbBrightness = nullptr;
    QPushButton *btnInTurn = nullptr, *btnBlink = nullptr, *btnBrightness = nullptr, *btnClose = nullptr;
    QLabel* lHint = nullptr;

  private:
    // The row's device with its link up, or null (the row says why).
    TVeltoPiroxDevice* Linked(int row);
    void SetState(int row, const QString& text, bool failed = false);
    void ShowTarget(int row);
    std::vector<int> ChosenRows() const;

    std::vector<TDiscoveredTarget> fTargets;
    const uint32_t fRequestTimeout;
    std::map<int, std::unique_ptr<TVeltoPiroxDevice>> fDevices;  // by row
    bool fBusy = false;
};

}  // namespace quorvalix
