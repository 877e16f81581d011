#pragma once

// The live target view: the chosen face with the holes of the shots a connected target pushes,
// the shot table with series and totals, the session log ("Журнал") replayed by relay and phase,
// exports (PNG, CSV, JSON), clear and pause. A window of its own, so that it can go to a second
// screen. Lives on the thread that owns it; the device it watches must live on the same thread.
// It takes the target's shots only while it is open, and holds at most a fixed number of them.

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/target_canvas.h"
#include "devices/velto_devices_pirox.h"
#include "shots/shot_book.h"

namespace quorvalix {

class TTargetView : public QWidget {
    Q_OBJECT
  public:
    // Shots one view holds (a paused view's waiting ones included); later ones are left out with
    // a note, so that a target pushing without end cannot fill the memory.
    static constexpr size_t kMaxShots = 100'000;

    explicit TTargetView(QWidget* parent = nullptr, size_t maxShots = kMaxShots);
    ~TTargetView() override;

    // The target whose link is up. The view takes the device's OnShot while it is open and gives
    // it back when closed: a closed view costs nothing per shot, and the shots that come while it
    // is closed are not listed. A new serial starts an empty list and picks the face: the one the
    // target's session names, else the last one used for that serial, else the face shown now.
    void Attach(TVeltoPiroxDevice& device, const std::string& serial, int lane);
    // Lets the target go; the shots stay.
    void Detach();
    TVeltoPiroxDevice* Device() const { return fDevice; }
    // The view holds the device's OnShot now.
    bool Watching() const { return fWatching; }

    // One shot as the target reported it (what the device's OnShot calls). Costs the same however
    // many shots came before.
    void AddShot(const TVeltoShotInfo& shot);
    // Picks a face by tag; false for an unknown tag. Rescores every shot.
    bool SetFaceTag(const std::string& tag);
    const TTargetFaceBase* Face() const { return fBook.Face(); }
    const TShotBook& Book() const { return fBook; }
    // The shots of the chosen relay and phase, as the table and the face show them.
    std::vector<TScoredShot> Shown() const;
    // Chooses a relay and phase (nullopt: all shots).
    void SelectRelayPhase(const std::optional<TRelayPhase>& which);

    // "Журнал": reads the target's session log and shows its shots. Returns the read's status.
    TVeltoStatus ReadJournal();
    void Clear();
    void SetPaused(bool paused);
    bool Paused() const { return fPaused; }

    bool ExportPng(const QString& path) const;
    bool ExportCsv(const QString& path) const;
    bool ExportJson(const QString& path) const;

    // Where the user's settings remember the face of each serial.
    static QString FaceSettingKey(const std::string& serial);

    QComboBox* cbFace = nullptr;
    QComboBox* cbRelayPhase = nullptr;
    QPushButton *btnJournal = nullptr, *btnExport = nullptr, *btnClear = nullptr, *btnPause = nullptr;
    QProgressBar* pbJournal = nullptr;
    QTableWidget* tblShots = nullptr;
    QLabel* lTotals = nullptr;
    QLabel* lStatus = nullptr;
    TTargetCanvas* Canvas = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void Watch();
    void Unwatch();
    // False (and the note shown) when the view holds all the shots it may.
    bool Room();
    void ShowLimitNote();
    void FaceChosen(int index);
    void RelayPhaseChosen();
    // Rebuilds the table, the canvas and the totals from the book.
    void ShowAll();
    void AppendRow(int row, const TScoredShot& shot, int series);
    void ShowTotals();
    void RefreshRelayPhases();
    void AddRelayPhaseItem(const TRelayPhase& rp);
    void UpdateButtons();
    void ExportTo(const QString& kind);
    void RememberFace() const;
    std::optional<std::string> DefaultFaceTag(TVeltoPiroxDevice& device, const std::string& serial) const;

    TShotBook fBook;
    const size_t fMaxShots;
    size_t fLeftOut = 0;  // shots not taken since the view was full
    QPointer<TVeltoPiroxDevice> fDevice;
    bool fWatching = false;
    std::string fSerial;
    int fLane = -1;
    std::optional<TRelayPhase> fSelected;
    bool fPaused = false;
    std::vector<TVeltoShotInfo> fPending;  // shots that came while paused
    bool fReading = false;
    int fMatchShown = 0;  // match shots in the table (for the series column)
};

}  // namespace quorvalix
