/*
 * The main window: a list of the discovered targets beside a fixed-layout panel for the chosen
 * one. The finder's answers arrive as JSON in FinderFoundEx. TakeAnswer then adds a new
 * TFoundDevice to fDevices or updates the known one, and tells the list model to insert or repaint
 * rows. The list model and the row delegate are both built over fDevices and index it by row, so
 * the model's count is lowered before devices are removed. A two-second timer rechecks each
 * device's liveness, and closing stops discovery and every link once, guarded by fClosed.
 */
#include "app/main_form.h"
#include "app/range_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/history_window.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "platform/debug_output.h"

namespace quorvalix {

// ---------------------------------------------------------------------------------------------
// List model and row drawing

QVariant TDeviceListModel::data(const QModelIndex& index, int role) const {
    // The row is checked against fDevices itself, so a row the vector does not hold is answered
    // empty.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(fDevices.size())) return {};
    const TFoundDevice& d = *fDevices[size_t(index.row())];
    // The text has two lines, ToStr and the firmware version, the same two lines the delegate
    // draws.
    return QString::fromStdString(d.ToStr()) + u'\n' + TForm1::tr("Версия прошивки: ") +
           QString::number(d.VersionFW);
}

void TDeviceListModel::SetCount(int count) {
    if (count == fCount) return;
    // Growing from 3 to 5 inserts rows 3 and 4. Any shrink, including the drop to 0 at close,
    // resets the whole model.
    if (count > fCount) {
        // Appending keeps the view's state (selection, scroll position) and lays out only the new rows.
        beginInsertRows({}, fCount, count - 1);
        fCount = count;
        endInsertRows();
        return;
    }
    beginResetModel();
    fCount = count;
    endResetModel();
}

void TDeviceListModel::RowChanged(int row) {
    // Rows outside the current count are ignored.
    if (row >= 0 && row < fCount) emit dataChanged(index(row), index(row));
}

void TDeviceListModel::Refresh() {
    // A single dataChanged over all rows repaints them in one pass.
    if (fCount > 0) emit dataChanged(index(0), index(fCount - 1));
}

void TDeviceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    // The background is filled before the row check, so a row with no device still paints as an
    // empty row.
    painter->fillRect(rect, selected ? pal.highlight() : pal.base());
    const int row = index.row();
    if (row < 0 || row >= int(fDevices.size())) return;
    const TFoundDevice& d = *fDevices[size_t(row)];
    painter->setFont(option.font);
    painter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
    const QFontMetrics fm(option.font);
    const int h = fm.height();
    // Text is drawn from its top-left corner, as the rows' layout is given.
    painter->drawText(QRect(rect.left() + 2, rect.top() + 2, rect.width() - 4, h),
                      Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(d.ToStr()));
    const QString version = TForm1::tr("Версия прошивки: ") + QString::number(d.VersionFW);
    painter->drawText(QRect(rect.left() + 2, rect.top() + 2 + h, rect.width() - 4, h),
                      Qt::AlignLeft | Qt::AlignTop, version);
    // Fleet state is drawn only when StateText is set; when StateBar is missing, -1 is passed for
    // the bar.
    if (StateText) DrawFleetState(*painter, option, version, StateText(row), StateBar ? StateBar(row) : -1);
}

QSize TDeviceRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // A width of 0 leaves the width to the view. Every row has the same ItemHeight, which the
    // list's uniform item sizes depend on.
    return {0, ItemHeight};
}

// ---------------------------------------------------------------------------------------------
// Window

QFont TForm1::WindowFont() {
    QFont font;
    const QStringList families = QFontDatabase::families();
    const QString cyrillic = QStringLiteral("Устройства");
    // A family covers the text when its metrics report a glyph for every character of the sample
    // word.
    auto covers = [&](const QString& family) {
        QFont f(family);
        const QFontMetrics fm(f);
        for (const QChar c : cyrillic)
            if (!fm.inFont(c)) return false;
        return true;
    };
    // The first listed family that is installed and covers the sample wins. If none does, the
    // default family is kept, still set to 20 pixels.
    for (const char* name : {"Tahoma", "DejaVu Sans", "Liberation Sans", "Noto Sans"}) {
        if (families.contains(QString::fromLatin1(name)) && covers(QString::fromLatin1(name))) {
            font = QFont(QString::fromLatin1(name));
            // DejaVu is much wider than Tahoma; its condensed face keeps the designed layout.
            if (font.family() != QLatin1String("Tahoma")) font.setStretch(QFont::SemiCondensed);
            break;
        }
    }
    font.setPixelSize(20);
    return font;
}

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QWidget(parent), fClock(options.clock), fResultsFile(options.resultsFile), fBoard(options.board) {
    setObjectName("Form1");
    setWindowTitle(Caption());
    setFont(WindowFont());
    move(384, 306);
    resize(928, 430);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(12);
    Splitter1->setOpaqueResize(true);
    layout->addWidget(Splitter1);

    Panel1 = new QFrame(Splitter1);
    Panel1->setObjectName("Panel1");
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(8, 8, 8, 8);
    left->setSpacing(0);
    Label1 = new QLabel(tr("Устройства:"), Panel1);
    Label1->setObjectName("Label1");
    Label1->setFixedHeight(24);
    left->addWidget(Label1);
    ListBox1 = new QListView(Panel1);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setMinimumWidth(400);
    ListBox1->setUniformItemSizes(true);  // only the visible rows are measured and drawn
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);  // Ctrl/Shift-click, Ctrl+A
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    left->addWidget(ListBox1);
    BuildRangeButton(left);

    Panel2 = new QFrame(Splitter1);
    Panel2->setObjectName("Panel2");
    Panel2->setMinimumSize(500, 430);
    BuildPanel2();
    BuildTargetView();

    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel2);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // The left pane gets 416 pixels and the right 928 - 416 - 12 = 500, the 12 being the handle.
    // That equals Panel2's minimum width.
    Splitter1->setSizes({416, 928 - 416 - 12});
    setTabOrder(ListBox1, edtLane);

    // FormCreate runs last because it wires up and fills widgets built above.
    FormCreate(options);
}

void TForm1::BuildPanel2() {
    // Panel2 has no layout: every control sits at fixed pixel coordinates inside it.
    auto label = [&](QLabel*& l, const char* name, const QString& caption, int x, int y, int w, int h) {
        l = new QLabel(caption, Panel2);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h);
    };
    auto button = [&](QPushButton*& b, const char* name, const QString& caption, int x, int y, int w, int h) {
        b = new QPushButton(caption, Panel2);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
    };
    auto edit = [&](QLineEdit*& e, const char* name, int x, int y, int w, int h) {
        e = new QLineEdit(Panel2);
        e->setObjectName(name);
        e->setGeometry(x, y, w, h);
    };
    label(lSerial, "lSerial", tr("Серийный номер:"), 32, 32, 162, 24);
    label(lVersion, "lVersion", tr("Версия:"), 32, 56, 72, 24);
    label(lAddress, "lAddress", tr("Сетевой адрес:"), 32, 80, 141, 24);
    label(lOtaStatus, "lOtaStatus", tr("Статус обновления:"), 32, 104, 182, 24);
    label(lLight, "lLight", tr("Яркость:"), 32, 141, 79, 24);
    edit(edtLight, "edtLight", 158, 138, 121, 32);
    label(lLane, "lLane", tr("Номер щита:"), 32, 176, 120, 24);
    edit(edtLane, "edtLane", 158, 173, 121, 32);
    button(btnBlink, "btnBlink", tr("Поморгать"), 32, 221, 209, 36);
    button(btnUpdate, "btnUpdate", tr("Обновить"), 32, 263, 209, 42);
    pbUpdate = new QProgressBar(Panel2);
    pbUpdate->setObjectName("pbUpdate");
    pbUpdate->setGeometry(256, 263, 225, 32);
    pbUpdate->setTextVisible(false);
    pbUpdate->hide();
    button(btnDisconnect, "btnDisconnect", tr("Отключиться"), 32, 311, 209, 42);
    button(btnConnect, "btnConnect", tr("Подключиться"), 32, 359, 209, 42);
    // Labels size themselves to their texts; an edit never covers its label.
    for (QLabel* l : {lSerial, lVersion, lAddress, lOtaStatus, lLight, lLane})
        l->adjustSize();
    // The edits' column is the rightmost of their designed x (158) and 8 pixels past each label's
    // right edge. For example, a label ending at 170 moves both edits to x 178.
    const int editX = std::max({edtLane->x(), lLight->geometry().right() + 8, lLane->geometry().right() + 8});
    for (QLineEdit* e : {edtLight, edtLane})
        e->move(editX, e->y());
    setTabOrder(edtLane, btnBlink);
    setTabOrder(btnBlink, btnUpdate);
    setTabOrder(btnUpdate, btnDisconnect);
    setTabOrder(btnDisconnect, edtLight);
    setTabOrder(edtLight, btnConnect);
}

void TForm1::FormCreate(const TForm1Options& options) {
    Model = new TDeviceListModel(fDevices, this);
    auto* delegate = new TDeviceRowDelegate(fDevices, this);
    const QFontMetrics fm(ListBox1->font());
    // A line height of 24 pixels, for example, gives rows of 52 pixels.
    delegate->ItemHeight = 2 * fm.height() + 4;  // two text lines and a margin
    ListBox1->setItemDelegate(delegate);
    ListBox1->setModel(Model);
    // The user's selection drives the panel (SelectionChanged): one selected row opens its link,
    // two or more show the fleet view. The current row alone opens nothing: the view makes row 0
    // current, unselected, when the list gets focus by Tab or the window is activated. A click on
    // the row that was already selected reopens its link.
    connect(ListBox1, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!fFleetMode && index.row() == fPressRow) ListBox1Click();
    });
    // The viewport's events go to this form's eventFilter.
    ListBox1->viewport()->installEventFilter(this);

    tmrTimeout = new QTimer(this);
    tmrTimeout->setObjectName("tmrTimeout");
    // Every 2000 ms tmrTimeoutTimer rechecks the liveness of every device.
    tmrTimeout->setInterval(2000);
    connect(tmrTimeout, &QTimer::timeout, this, [this] { tmrTimeoutTimer(); });
    tmrTimeout->start();

    fFinder = std::make_unique<TVeltoIpFinder>();
    // Discovery starts only at the end, and only with startDiscovery set, after the list, keys,
    // firmware, history and panels exist.
    fFinder->Port = options.discoveryPort;
    fFinder->SetScope(options.scope);
    fFinder->OnFoundEx = [this](TVeltoIpFinder& sender, const std::string& answer) {
        FinderFoundEx(sender, answer);
    };
    if (!options.accessKeysFile.empty()) LoadKeys(options.accessKeysFile);
    LoadFirmware(options.firmwareResource);
    CreateHistory(options);
    BuildFleetPanel();
    ConnectPanel();
    UpdateDeviceInfo();
    if (options.startDiscovery) fFinder->Start(false);
}

TForm1::~TForm1() {
    // Teardown order: fleet work stops, links close and the finder goes. Then the model drops to
    // zero rows before fDevices is cleared, so no view reads a device that is gone.
    if (FleetPanel) FleetPanel->Stop();
    FormClose();
    fActiveDevice = nullptr;
    fFinder.reset();
    if (Model) Model->SetCount(0);
    fDevices.clear();
    fFirmware.reset();
    // Its reader thread reads the store, which goes with our members, before Qt frees children.
    delete fHistoryWindow.data();
    delete fRangeWindow.data();
    // The key material is overwritten with default-constructed keys before the form lets go of it.
    if (fAccessKeys) std::fill(fAccessKeys->begin(), fAccessKeys->end(), TVeltoAccessLevelKey{});
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A fleet update stops cleanly first: its running targets finish their current block.
    if (FleetPanel && FleetPanel->Running()) {
        // The close is refused while a fleet update runs. The first attempt asks ConfirmClose, and
        // once it is confirmed, later attempts cancel again without asking. When ConfirmClose is
        // unset and nothing was confirmed, the close is simply refused.
        event->ignore();
        if (fCloseWhenStopped || (ConfirmClose && ConfirmClose())) {
            fCloseWhenStopped = true;
            FleetPanel->Cancel();
        }
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

void TForm1::FormClose() {
    // fClosed makes the body run once, whether it is reached from closeEvent or from the
    // destructor.
    if (fClosed) return;
    fClosed = true;
    if (fFinder) fFinder->Stop();
    if (tmrTimeout) tmrTimeout->stop();
    if (TargetView) TargetView->close();
    // From here on the list shows no rows, and TakeAnswer no longer grows it once fClosed is set.
    if (Model) Model->SetCount(0);
    // Every link closes; the handlers see fClosed and leave discovery stopped.
    for (auto& device : fDevices)
        device->Device->Disconnect();
}

int32_t TForm1::IndexOfDevice(const TSerialNum& serial) const {
    // A linear search by serial; it returns -1 when the serial is absent.
    for (size_t i = 0; i < fDevices.size(); ++i)
        if (fDevices[i]->SerialNumber.SameAs(serial)) return int32_t(i);
    return -1;
}

void TForm1::FinderFoundEx(TVeltoIpFinder&, const std::string& answer) {
    // Parsing without exceptions: text that is not JSON is dropped without refreshing the device
    // info.
    const nlohmann::json json = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return;
    // refresh starts true, so an exception inside TakeAnswer is logged and the device info is
    // still refreshed.
    bool refresh = true;
    try {
        refresh = TakeAnswer(json);
    } catch (...) {
        platform::DebugOutput("TForm1.FinderFoundEx: exception");
    }
    if (refresh) UpdateDeviceInfo();
}

bool TForm1::TakeAnswer(const nlohmann::json& json) {
    const TDiscoveryKind kind = DiscoveryKind(json);
    if (kind == TDiscoveryKind::Foreign) return false;  // another kind of device: ignored
    // A malformed answer of our own kind adds nothing but still refreshes the device info.
    if (kind == TDiscoveryKind::Malformed) return true;
    // Only a serial of 16 upper-case hex digits identifies a device; other answers are ignored.
    const auto serial = DiscoverySerial(json);
    if (!serial) return true;
    const int32_t index = IndexOfDevice(*serial);
    if (index < 0) {
        auto device = std::make_unique<TFoundDevice>(*serial, fClock);
        GiveKeys(*device);
        // A new serial joins the list only when its first answer updates the device; otherwise the
        // device is dropped, and the serial counts as new again on its next answer.
        if (device->UpdateFromJSON(json)) {
            fDevices.push_back(std::move(device));
            if (!fClosed) Model->SetCount(int(fDevices.size()));
            // HandToRange receives every accepted answer, whether the device is new or already
            // known.
            HandToRange(*fDevices.back());
        }
    } else {
        // Only a row whose text changed is repainted: a steady stream of identical answers from
        // hundreds of targets then costs no drawing at all.
        TFoundDevice& device = *fDevices[size_t(index)];
        const std::string before = device.ToStr();
        const uint16_t firmwareBefore = device.VersionFW;
        device.UpdateFromJSON(json);
        if (device.ToStr() != before || device.VersionFW != firmwareBefore) Model->RowChanged(index);
        HandToRange(device);
    }
    return true;
}

void TForm1::tmrTimeoutTimer() {
    bool changed = false;
    for (auto& device : fDevices) {
        // CheckIfActive runs for every device even after a change is found, because the || guards
        // only the comparison that follows it.
        const bool was = device->Active;
        device->CheckIfActive();
        changed = changed || device->Active != was;
    }
    if (changed) Model->Refresh();  // liveness is the only thing the tick can change
}

}  // namespace quorvalix
