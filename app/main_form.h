#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/found_device.h"
#include "net/velto_net_finder.h"

namespace quorvalix {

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

  private:
    const std::vector<std::unique_ptr<TFoundDevice>>& fDevices;
};

struct TForm1Options {
    // Broadcast addresses (host order) that limit discovery; empty: every interface.
    std::vector<uint32_t> scope;
    uint16_t discoveryPort = kDiscoveryPort;
    bool startDiscovery = true;
    TMonotonicClock clock = SteadyMilliseconds;
};

// The program's window: the list of found targets on the left, the device panel on the right.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(TForm1Options options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    static constexpr const char* kCaption = "ВЕЛТО мишени в сети";

    // Discovery handler: one JSON answer as text.
    void FinderFoundEx(TVeltoIpFinder& sender, const std::string& answer);
    void tmrTimeoutTimer();
    int32_t IndexOfDevice(const TSerialNum& serial) const;
    // Refreshes the device panel from the active device.
    void UpdateDeviceInfo();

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

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate(const TForm1Options& options);
    void FormClose();
    void ListBox1Click(const QModelIndex& index);
    void BuildPanel2();
    // Steps of FinderFoundEx after parsing; false when the panel is not to be refreshed.
    bool TakeAnswer(const nlohmann::json& json);

    std::unique_ptr<TVeltoIpFinder> fFinder;
    std::vector<std::unique_ptr<TFoundDevice>> fDevices;
    TFoundDevice* fActiveDevice = nullptr;
    TMonotonicClock fClock;
    bool fClosed = false;
};

}  // namespace quorvalix
