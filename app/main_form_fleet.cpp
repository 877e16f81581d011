// The window's side of the fleet view: switching the device panel on the selection's size,
// blinking the selected targets over their datagram links, and the list's view of a fleet run.

#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/main_form.h"
#include "devices/access_keys.h"

namespace quorvalix {

namespace {
constexpr uint8_t kBlinkAccessLevel = 240;  // what a datagram link asks for
}

void TForm1::BuildFleetPanel() {
    FleetPanel = new TFleetPanel(fDevices, Panel2);
    auto* layout = new QVBoxLayout(Panel2);  // manages the fleet view only; the device panel keeps its places
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FleetPanel);
    FleetPanel->hide();
    FleetPanel->SetImage(fImage);
    // The engine's devices get the keys the window's devices get.
    FleetPanel->Settings.keys = fAccessKeys ? *fAccessKeys : LoadAccessKeys().keys;
    FleetPanel->Settings.retries = 1;
    // Every attempt of a fleet run goes to the window's history, each worker writing its own rows.
    FleetPanel->Settings.history = fHistory.get();
    FleetPanel->Settings.historyProgram = "quorvalix";
    FleetPanel->SelectRows = [this](const std::vector<int>& rows) {
        QItemSelection selection;
        for (int row : rows)
            selection.select(Model->index(row), Model->index(row));
        ListBox1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    };
    FleetPanel->RowChanged = [this](int row) { Model->RowChanged(row); };
    FleetPanel->BlinkSelected = [this] { BlinkSelected(); };
    FleetPanel->BeforeUpdate = [this](TFoundDevice& found) {
        // The engine makes its own stream link: the window's link to the target gives way.
        if (found.Device->ConnectionType() == TVeltoDeviceConnectionType::ConnectionTypeTcp)
            found.Device->Disconnect();
    };
    FleetPanel->Finished = [this] {
        SelectionChanged();
        if (fCloseWhenStopped) close();
    };
    auto* delegate = static_cast<TDeviceRowDelegate*>(ListBox1->itemDelegate());
    delegate->StateText = [this](int row) {
        return row < int(fDevices.size()) ? FleetPanel->RowText(*fDevices[size_t(row)]) : QString();
    };
    delegate->StateBar = [this](int row) {
        return row < int(fDevices.size()) ? FleetPanel->RowBar(*fDevices[size_t(row)]) : -1;
    };
    connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
}

std::vector<int> TForm1::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : ListBox1->selectionModel()->selectedRows())
        if (index.row() < int(fDevices.size())) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TForm1::SelectionChanged() {
    const std::vector<int> rows = SelectedRows();
    const bool fleet = rows.size() >= 2 || FleetPanel->Running();
    FleetPanel->SetSelection(rows);
    if (fleet) {
        if (!fFleetMode) {
            fFleetMode = true;
            FleetPanel->setVisible(true);
            FleetPanel->raise();
        }
        return;
    }
    if (fFleetMode) {
        fFleetMode = false;
        FleetPanel->setVisible(false);
    }
    // One row (or none): the panel follows the user's selection.
    ListBox1Click();
}

void TForm1::BlinkSelected() {
    for (int row : SelectedRows())
        BlinkOverDatagramLink(*fDevices[size_t(row)]);
}

void TForm1::BlinkOverDatagramLink(TFoundDevice& found) {
    TVeltoPiroxDevice& device = *found.Device;
    if (device.Connected()) {
        device.MakeHereIAmSignal();
        return;
    }
    // Targets with firmware 0 or 1 have no datagram link.
    if (found.UdpPort == 0 || found.VersionFW <= 1 || device.ConnectingInProcess()) return;
    device.OnConnect = [this, &found](QObject*) {
        // Not inside the link's own handler: the requests wait, and the link is closed after them.
        QTimer::singleShot(0, this, [this, &found] {
            TVeltoPiroxDevice& d = *found.Device;
            if (!d.Connected()) return;
            d.SetAccessLevel(kBlinkAccessLevel);
            d.MakeHereIAmSignal();
            if (&found != fActiveDevice || fFleetMode) d.Disconnect();
        });
    };
    device.OnDisconnect = [this](QObject*) { UpdateDeviceInfo(); };
    device.ConnectToUdp(found.Ip, found.UdpPort);
}

bool TForm1::AskCloseDuringFleetUpdate() {
    return QMessageBox::question(this, windowTitle(),
                                 tr("Идёт обновление мишеней. Прервать его и закрыть окно? Окно закроется, "
                                    "когда запущенные мишени остановятся.")) == QMessageBox::Yes;
}

}  // namespace quorvalix
