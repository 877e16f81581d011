#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/fleet_panel.h"
#include "app/found_device.h"
#include "app/target_view.h"
#include "board/board_server.h"
#include "firmware/velto_at32_firmware.h"
#include "history/attempt.h"
#include "net/velto_net_finder.h"

namespace quorvalix {

namespace history {
class THistoryStore;
class THistoryConnection;
class THistoryWriter;
}  // namespace history
class THistoryWindow;
class TRangeWindow;

// The list's rows over the window's device array; holds no strings, only a count.
class TDeviceListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit TDeviceListModel(const std::vector<std::unique_ptr<TFoundDevice>>& devices, QObject* parent)
        : QAbstractListModel(parent), fDevices(devices) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : fCount; }
    // DisplayRole: the row's two lines (for accessibility and tests; drawing uses the delegate).
    QVariant data(const QModelIndex& index, int role) const override;
    void SetCount(int count);
    int Count() const { return fCount; }
    // Repaints every row / one row (values changed, count unchanged).
    void Refresh();
    void RowChanged(int row);

  private:
    const std::vector<std::unique_ptr<TFoundDevice>>& fDevices;
    int fCount = 0;
};

// Draws each row's two lines: the device's ToStr and its firmware version.
class TDeviceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    TDeviceRowDelegate(const std::vector<std::unique_ptr<TFoundDevice>>& devices, QObject* parent)
        : QStyledItemDelegate(parent), fDevices(devices) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    int ItemHeight = 0;
    // A row's fleet-update state (drawn at the right of its second line; empty: none) and the
    // percent of its bar (-1: no bar).
    std::function<QString(int row)> StateText;
    std::function<int(int row)> StateBar;

  private:
    const std::vector<std::unique_ptr<TFoundDevice>>& fDevices;
};

struct TForm1Options {
    // Broadcast addresses (host order) that limit discovery; empty: every interface.
    std::vector<uint32_t> scope;
    uint16_t discoveryPort = kDiscoveryPort;
    bool startDiscovery = true;
    TMonotonicClock clock = SteadyMilliseconds;
    // The user's access-key file (empty: the environment variable or the default location).
    std::string accessKeysFile;
    // The firmware document carried in the program (replaceable for tests).
    std::string firmwareResource = kCarriedFirmwareResource;
    // The update history file (empty: $QUORVALIX_HISTORY, else the user's state folder).
    std::string historyFile;
    // The range's results store (empty: $QUORVALIX_RESULTS, else beside the update history).
    std::string resultsFile;
    // The spectator board the range window serves (none: no board).
    std::optional<board::TBoardSettings> board;
};

// The program's window: the list of found targets on the left, the device panel on the right.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(TForm1Options options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    static constexpr const char* kCaption = QT_TR_NOOP("ВЕЛТО мишени в сети");
    // The window's caption in the installed language.
    static QString Caption() { return tr(kCaption); }

    // Discovery handler: one JSON answer as text.
    void FinderFoundEx(TVeltoIpFinder& sender, const std::string& answer);
    void tmrTimeoutTimer();
    int32_t IndexOfDevice(const TSerialNum& serial) const;
    // Refreshes the device panel from the active device.
    void UpdateDeviceInfo();
    // Text of an update outcome code.
    static std::string OtaStatusText(uint32_t code);
    // Position of the update's progress bar: position / size x 100, halves to the even neighbour.
    static int ProgressPercent(uint64_t position, uint64_t size);
    // The Update command (also guarded against running while an update runs).
    void btnUpdateClick();
    // Shows an error message (error icon, OK button); replaceable so that tests need no person.
    std::function<void(const QString& text)> ShowError = [this](const QString& text) { ShowErrorBox(text); };
    // The carried firmware image, or null when it did not load.
    const TVeltoAT32Firmware* Firmware() const { return fFirmware.get(); }
    bool Updating() const { return fUpdating; }
    // The fleet view of the device panel, shown while two or more rows are selected.
    TFleetPanel* FleetPanel = nullptr;
    // Asks whether to close the window while a fleet update runs; replaceable for tests.
    std::function<bool()> ConfirmClose = [this] { return AskCloseDuringFleetUpdate(); };
    // The rows selected in the list, in ascending order.
    std::vector<int> SelectedRows() const;

    const std::vector<std::unique_ptr<TFoundDevice>>& Devices() const { return fDevices; }
    TVeltoIpFinder& Finder() { return *fFinder; }
    QListView* ListBox1 = nullptr;
    TDeviceListModel* Model = nullptr;
    QTimer* tmrTimeout = nullptr;
    // The window's font (Tahoma where present, else a font with Cyrillic glyphs).
    static QFont WindowFont();

    // Device panel controls (the commands come with the device links).
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel *lSerial = nullptr, *lVersion = nullptr, *lAddress = nullptr, *lOtaStatus = nullptr,
           *lLight = nullptr, *lLane = nullptr;
    QLineEdit *edtLight = nullptr, *edtLane = nullptr;
    QPushButton *btnBlink = nullptr, *btnUpdate = nullptr, *btnDisconnect = nullptr, *btnConnect = nullptr;
    QProgressBar* pbUpdate = nullptr;
    TFoundDevice* ActiveDevice() const { return fActiveDevice; }
    // The live target view (a window of its own) and the button that shows it.
    TTargetView* TargetView = nullptr;
    QPushButton* btnTarget = nullptr;

    // Update history (main_form_history.cpp): the button that opens its window, and the panel's
    // line with the selected target's last recorded update.
    QPushButton* btnHistory = nullptr;
    QLabel* lHistory = nullptr;
    history::THistoryStore* History() const { return fHistory.get(); }
    // Writes the window's update attempts off the window's thread.
    history::THistoryWriter* HistoryWriter() const { return fHistoryWriter.get(); }
    THistoryWindow* HistoryWindow() const;
    void OpenHistoryWindow();
    // The panel's history line for a recorded attempt.
    static QString LastUpdateText(const history::TAttemptRow& row);

    // The range window (main_form_range.cpp): its button under the list, and the window, which
    // gets every target the window's discovery finds.
    QPushButton* btnRange = nullptr;
    TRangeWindow* RangeWindow() const;
    void OpenRangeWindow();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormCreate(const TForm1Options& options);
    // Fleet view: built with the window, switched on the selection's size.
    void BuildFleetPanel();
    void SelectionChanged();
    void BlinkSelected();
    void BlinkOverDatagramLink(TFoundDevice& found);
    bool AskCloseDuringFleetUpdate();
    void FormClose();
    void ListBox1Click();
    // The row the user selected, -1 when none (the current row alone is no selection).
    int SelectedRow() const;
    void BuildPanel2();
    // The target view: created with the window, fed by the device whose link is up.
    void BuildTargetView();
    void TargetLinkUp(QObject* sender);
    void TargetLinkDown(QObject* sender);
    // Device panel commands and link handlers.
    void ConnectPanel();
    void btnConnectClick();
    void btnDisconnectClick();
    void btnBlinkClick();
    // Key is the typed character (13: Enter); set to 0 when the key is used up.
    void edtLaneKeyPress(char& key);
    void edtLightKeyPress(char& key);
    void EditKeyPress(QLineEdit* edit, char& key, TVeltoStatus (TVeltoPiroxDevice::*send)(uint16_t));
    void UdpConnected(QObject* sender);
    void UdpDisconnected(QObject* sender);
    void TcpConnected(QObject* sender);
    void TcpDisconnected(QObject* sender);
    // The found device whose Device raised a link event.
    TFoundDevice* FoundDeviceOf(QObject* sender) const;
    // Update: loading the image, and whether the Update button may be offered.
    void LoadFirmware(const std::string& resourceName);
    bool CanOfferUpdate() const;
    void RunUpdate(TFoundDevice& found);
    // Why the update must not start on the found device's stream link (empty: it may).
    QString RefuseUpdate(const TFoundDevice& found) const;
    void ShowErrorBox(const QString& text);
    void CreateHistory(const TForm1Options& options);
    void ShowLastUpdate();
    void RecordAfterRestart(const TFoundDevice& found);
    history::TAttemptStart HistoryStart(const TFoundDevice& found, const update::TUpdateImage& image,
                                        uint16_t block) const;
    void BuildRangeButton(QVBoxLayout* left);
    void HandToRange(const TFoundDevice& found);
    void LoadKeys(const std::string& path);
    void GiveKeys(TFoundDevice& found) const;
    // Steps of FinderFoundEx after parsing; false when the panel is not to be refreshed.
    bool TakeAnswer(const nlohmann::json& json);

    std::unique_ptr<TVeltoIpFinder> fFinder;
    std::vector<std::unique_ptr<TFoundDevice>> fDevices;
    TFoundDevice* fActiveDevice = nullptr;
    TMonotonicClock fClock;
    bool fClosed = false;
    std::unique_ptr<TVeltoAT32Firmware> fFirmware;
    bool fUpdating = false;
    // The carried image as the update engine sends it.
    std::optional<update::TUpdateImage> fImage;
    // The list showed the fleet view after the previous selection change.
    bool fFleetMode = false;
    // Closing was confirmed during a fleet update: close once the running targets have stopped.
    bool fCloseWhenStopped = false;
    // Row that was selected when a mouse press on the list began (a click on it reopens its link).
    int fPressRow = -1;
    // The access keys the window gives every device object (null: the devices' own lookup).
    std::unique_ptr<std::vector<TVeltoAccessLevelKey>> fAccessKeys;
    std::unique_ptr<history::THistoryStore> fHistory;
    std::unique_ptr<history::THistoryConnection> fHistoryReader;  // the panel line's, on this thread
    std::unique_ptr<history::THistoryWriter> fHistoryWriter;      // before the store goes
    QPointer<THistoryWindow> fHistoryWindow;
    QPointer<TRangeWindow> fRangeWindow;
    std::string fResultsFile;
    std::optional<board::TBoardSettings> fBoard;
};

}  // namespace quorvalix
