// The lane setup assistant: its table, its short-lived links and the numbering rounds.

#include "app/lane_setup.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QPointer>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <set>

#include "devices/velto_devices_net.h"
#include "platform/net_endpoint.h"

namespace quorvalix {

namespace {

// How long Linked waits for a target's link to come up before it marks the row as unreachable.
constexpr std::chrono::milliseconds kConnectTimeout{3000};
// The highest lane that the spin box, the input dialog and AssignLane accept; lanes start at 1.
constexpr int kMaxLane = 999;
// The brightness spin box runs from 0 to this.
constexpr int kMaxBrightness = 100;

// The library's status name is shown as it is in the row's state text.
QString StatusText(TVeltoStatus status) {
    return QString::fromStdString(StatusName(status));
}

}  // namespace

TLaneSetupDialog::TLaneSetupDialog(std::vector<TDiscoveredTarget> targets, QWidget* parent,
                                   uint32_t requestTimeoutMs)
    : QDialog(parent), fTargets(std::move(targets)), fRequestTimeout(requestTimeoutMs) {
    setObjectName("LaneSetupDialog");
    setWindowTitle(tr("Настройка щитов"));
    resize(760, 460);
    // Rows follow the lane, then the address, then the port, so targets that share a lane still
    // keep a fixed order. For example, lanes 3, 1 and 1 put the two lane-1 targets first, the
    // lower address ahead.
    std::sort(fTargets.begin(), fTargets.end(), [](const TDiscoveredTarget& a, const TDiscoveredTarget& b) {
        return std::tie(a.Lane, a.Ip, a.TcpPort) < std::tie(b.Lane, b.Ip, b.TcpPort);
    });
    auto* layout = new QVBoxLayout(this);
    lHint = new QLabel(tr("«По очереди»: мишени моргают одна за другой, введите номер щита моргающей. "
                          "«По порядку нажатий»: нажимайте строки в том порядке, в каком мишени стоят на "
                          "стрельбище, — нажатая мишень моргает и получает следующий номер."),
                       this);
    lHint->setObjectName("lHint");
    lHint->setWordWrap(true);
    layout->addWidget(lHint);

    auto* numbering = new QHBoxLayout;
    btnInTurn = new QPushButton(tr("По очереди…"), this);
    btnInTurn->setObjectName("btnInTurn");
    cbByClicks = new QCheckBox(tr("По порядку нажатий, начиная с щита"), this);
    cbByClicks->setObjectName("cbByClicks");
    sbNextLane = new QSpinBox(this);
    sbNextLane->setObjectName("sbNextLane");
    sbNextLane->setRange(1, kMaxLane);
    btnBlink = new QPushButton(tr("Поморгать"), this);
    btnBlink->setObjectName("btnBlinkTarget");
    numbering->addWidget(btnInTurn);
    numbering->addSpacing(16);
    numbering->addWidget(cbByClicks);
    numbering->addWidget(sbNextLane);
    numbering->addStretch(1);
    numbering->addWidget(btnBlink);
    layout->addLayout(numbering);

    // One row per target, in fTargets order. Row indexes everywhere in the dialog index both
    // fTargets and fDevices.
    Table = new QTableWidget(int(fTargets.size()), kColumns, this);
    Table->setObjectName("tblTargets");
    Table->setHorizontalHeaderLabels(
        {tr("Серийный номер"), tr("Адрес"), tr("Щит"), tr("Яркость"), tr("Состояние")});
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->horizontalHeader()->setSectionResizeMode(kState, QHeaderView::Stretch);
    Table->verticalHeader()->hide();
    for (int row = 0; row < int(fTargets.size()); ++row)
        ShowTarget(row);
    layout->addWidget(Table, 1);

    auto* light = new QHBoxLayout;
    light->addWidget(new QLabel(tr("Яркость:"), this));
    sbBrightness = new QSpinBox(this);
    sbBrightness->setObjectName("sbBrightness");
    sbBrightness->setRange(0, kMaxBrightness);
    sbBrightness->setValue(50);
    light->addWidget(sbBrightness);
    btnBrightness = new QPushButton(tr("Установить выбранным (или всем)"), this);
    btnBrightness->setObjectName("btnBrightness");
    light->addWidget(btnBrightness);
    light->addStretch(1);
    btnClose = new QPushButton(tr("Готово"), this);
    btnClose->setObjectName("btnClose");
    light->addWidget(btnClose);
    layout->addLayout(light);

    // The default asker shows an integer dialog from 1 to kMaxLane, prefilled with the suggestion.
    // OK gives the lane and Cancel gives -1, which ends a NumberInTurn round. It never returns
    // nullopt.
    AskLane = [this](int row, int suggested) -> std::optional<int> {
        bool ok = false;
        const int lane =
            QInputDialog::getInt(this, tr("Номер щита"),
                                 tr("Мишень %1 моргает. Номер её щита:")
                                     .arg(QString::fromStdString(fTargets[size_t(row)].Serial.ToHex())),
                                 suggested, 1, kMaxLane, 1, &ok);
        return ok ? std::optional<int>(lane) : std::optional<int>(-1);
    };
    connect(btnInTurn, &QPushButton::clicked, this, [this] { NumberInTurn(); });
    connect(btnBlink, &QPushButton::clicked, this, [this] {
        for (int row : ChosenRows())
            Blink(row);
    });
    connect(btnBrightness, &QPushButton::clicked, this,
            [this] { SetBrightness(ChosenRows(), sbBrightness->value()); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    // Every row click reaches RowClicked, which acts only while cbByClicks is checked.
    connect(Table, &QTableWidget::cellClicked, this, [this](int row, int) { RowClicked(row); });
}

TLaneSetupDialog::~TLaneSetupDialog() {
    // Links close without calling anyone back.
    for (auto& [row, device] : fDevices)
        device->ClearEvents();
    // The map's unique_ptrs own the devices, so clearing it closes every link before the dialog's
    // widgets go.
    fDevices.clear();
}

// The set drops any repeated row and returns the rows in ascending order: a selection of 4 and
// then 1 gives {1, 4}.
std::vector<int> TLaneSetupDialog::ChosenRows() const {
    std::set<int> rows;
    for (const QModelIndex& i : Table->selectionModel()->selectedRows())
        rows.insert(i.row());
    return {rows.begin(), rows.end()};
}

void TLaneSetupDialog::ShowTarget(int row) {
    const TDiscoveredTarget& t = fTargets[size_t(row)];
    // Items are created on first use, so ShowTarget serves both to fill the table and to update a
    // row after its lane changes.
    const auto set = [&](int column, const QString& text) {
        auto* item = Table->item(row, column);
        if (!item) Table->setItem(row, column, item = new QTableWidgetItem);
        item->setText(text);
    };
    set(kSerial, QString::fromStdString(t.Serial.ToHex()));
    set(kAddress, QString::fromStdString(IPv4ToString(t.Ip)) + QStringLiteral(":%1").arg(t.TcpPort));
    set(kLane, QString::number(t.Lane));
}

void TLaneSetupDialog::SetState(int row, const QString& text, bool failed) {
    auto* item = Table->item(row, kState);
    if (!item) Table->setItem(row, kState, item = new QTableWidgetItem);
    item->setText(text);
    // Failures are drawn in red and anything else in black, so a later success clears an earlier
    // red mark.
    item->setForeground(failed ? QColor(0xC0, 0x10, 0x10) : QColor(Qt::black));
}

TVeltoPiroxDevice* TLaneSetupDialog::Linked(int row) {
    // operator[] adds an empty entry the first time a row is seen. A device that is still
    // connected is reused, so one link serves many commands.
    auto& device = fDevices[row];
    if (device && device->Connected()) return device.get();
    const TDiscoveredTarget& t = fTargets[size_t(row)];
    // A device whose link dropped is detached from its events and replaced by a fresh one with the
    // dialog's request timeout.
    if (device) device->ClearEvents();
    device = CreateDevice<TVeltoPiroxDevice>(nullptr);
    device->SetRequestTimeout(fRequestTimeout);
    // The stored address is converted from host to network byte order for the stream link; the
    // port is passed as stored.
    auto* phy = new TVeltoTcpPhyDevice(device.get(), HostToNet32(t.Ip), t.TcpPort);
    SetState(row, tr("подключение…"));
    // The connect pumps this thread's events: the dialog may be closed meanwhile.
    QPointer<TLaneSetupDialog> self(this);
    const TConnectWait result = ConnectAndWait(*device, phy, kConnectTimeout);
    if (!self) return nullptr;
    // On any failure the row's entry is erased, so the next command on that row starts a new
    // connect instead of reusing a dead device.
    if (result != TConnectWait::Connected) {
        SetState(row, tr("нет связи"), true);
        fDevices.erase(row);
        return nullptr;
    }
    // The same care as the range's links: only the target that discovery named is numbered.
    if (!device->SerialNum().SameAs(t.Serial)) {
        SetState(row,
                 tr("по этому адресу отвечает другая мишень (%1)")
                     .arg(QString::fromStdString(device->SerialNum().ToHex())),
                 true);
        fDevices.erase(row);
        return nullptr;
    }
    return device.get();
}

bool TLaneSetupDialog::Blink(int row) {
    // fBusy rejects a command while another is waiting on a target, as do rows outside the table.
    // The rollback restores the previous value on every return path.
    if (fBusy || row < 0 || row >= int(fTargets.size())) return false;
    QScopedValueRollback<bool> busy(fBusy, true);
    TVeltoPiroxDevice* device = Linked(row);
    if (!device) return false;
    const TVeltoStatus status = device->MakeHereIAmSignal();
    if (IsFailure(status)) {
        SetState(row, tr("не моргает: %1").arg(StatusText(status)), true);
        return false;
    }
    SetState(row, tr("моргает"));
    return true;
}

bool TLaneSetupDialog::AssignLane(int row, int lane) {
    if (fBusy || row < 0 || row >= int(fTargets.size()) || lane < 1 || lane > kMaxLane) return false;
    QScopedValueRollback<bool> busy(fBusy, true);
    TVeltoPiroxDevice* device = Linked(row);
    if (!device) return false;
    // The lane counts as set only after GetLane reads it back; if either request fails, the row
    // turns red.
    TVeltoStatus status = device->SetLane(uint16_t(lane));
    uint16_t told = 0;
    if (!IsFailure(status)) status = device->GetLane(&told);
    if (IsFailure(status)) {
        SetState(row, tr("щит не задан: %1").arg(StatusText(status)), true);
        return false;
    }
    // The stored and shown lane is what the target reported, even when it differs. Asking for 12
    // and reading back 2 shows 2 with a red warning and returns false.
    fTargets[size_t(row)].Lane = told;
    ShowTarget(row);
    if (told != lane) {
        SetState(row, tr("мишень сообщает щит %1 вместо %2").arg(told).arg(lane), true);
        return false;
    }
    SetState(row, tr("щит %1 задан").arg(lane));
    return true;
}

int TLaneSetupDialog::SetBrightness(const std::vector<int>& chosen, int level) {
    // The busy check comes before the row list is built, so a rejected call returns 0 and touches
    // no row.
    if (fBusy) return 0;
    std::vector<int> rows = chosen;
    // An empty choice means every row: 5 targets and no selection give rows 0 to 4.
    if (rows.empty())
        for (int row = 0; row < int(fTargets.size()); ++row)
            rows.push_back(row);
    QScopedValueRollback<bool> busy(fBusy, true);
    int done = 0;
    QPointer<TLaneSetupDialog> self(this);
    for (const int row : rows) {
        TVeltoPiroxDevice* device = Linked(row);
        // Linked and the requests pump events, so the dialog may have been closed meanwhile. The
        // count so far is then returned without touching the dialog.
        if (!self) return done;
        if (!device) continue;
        TVeltoStatus status = device->SetLightBrightness(uint16_t(level));
        uint16_t told = 0;
        if (!IsFailure(status)) status = device->GetLightBrightness(&told);
        if (!self) return done;
        if (IsFailure(status)) {
            SetState(row, tr("яркость не задана: %1").arg(StatusText(status)), true);
            continue;
        }
        // The brightness column shows the level the target reports, kept even when it differs from
        // the one asked for.
        auto* item = Table->item(row, kBrightness);
        if (!item) Table->setItem(row, kBrightness, item = new QTableWidgetItem);
        item->setText(QString::number(told));
        if (told != level) {
            SetState(row, tr("мишень сообщает яркость %1 вместо %2").arg(told).arg(level), true);
            continue;
        }
        SetState(row, tr("яркость %1 задана").arg(level));
        // Only rows whose read-back equals the level are counted. With three rows, one unreachable
        // and one reporting 40 for 50, the result is 1.
        ++done;
    }
    return done;
}

void TLaneSetupDialog::NumberInTurn() {
    QPointer<TLaneSetupDialog> self(this);
    for (int row = 0; row < int(fTargets.size()); ++row) {
        // Selecting the row shows the operator which target should be blinking. A failed blink
        // still leads on to the question.
        Table->selectRow(row);
        Blink(row);
        if (!self) return;
        // Without an AskLane the target is skipped. The suggestion is the spin box's next lane.
        const std::optional<int> lane = AskLane ? AskLane(row, sbNextLane->value()) : std::nullopt;
        if (!self) return;
        if (lane && *lane < 0) return;  // the round was ended
        // A confirmed lane moves the suggestion to lane + 1, capped: 7 gives 8, and 999 stays 999.
        // A failed assignment leaves the suggestion unchanged.
        if (lane && AssignLane(row, *lane)) sbNextLane->setValue(std::min(kMaxLane, *lane + 1));
        if (!self) return;
    }
}

void TLaneSetupDialog::RowClicked(int row) {
    // Clicks that come while a command is running are dropped, not queued.
    if (!cbByClicks->isChecked() || fBusy) return;
    // The lane is read before Blink pumps events, so the target gets the lane that was shown when
    // it was clicked.
    const int lane = sbNextLane->value();
    QPointer<TLaneSetupDialog> self(this);
    Blink(row);
    // AssignLane runs even when the blink failed, through its own call to Linked. The spin box
    // advances only on a confirmed lane.
    if (self && AssignLane(row, lane) && self) sbNextLane->setValue(std::min(kMaxLane, lane + 1));
}

}  // namespace quorvalix
