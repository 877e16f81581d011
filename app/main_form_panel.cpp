// The device panel of the window: selection and the two kinds of link, the panel refresh, and
// the Blink, Connect, Disconnect, lane and brightness commands.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <charconv>

#include "app/main_form.h"
#include "devices/access_keys.h"
#include "platform/debug_output.h"

namespace quorvalix {

namespace {

using CT = TVeltoDeviceConnectionType;

// Access levels the window asks for on each kind of link.
constexpr uint8_t kUdpAccessLevel = 240;
constexpr uint8_t kTcpAccessLevel = 96;

// The key code that eventFilter gives Enter before calling the key handlers. EditKeyPress acts
// only on this value and answers by setting the key to 0, which eventFilter reads as used up.
constexpr char kEnter = 13;

// Pairs a device update result code with its source text. The text is only marked for translation
// here and is translated when OtaStatusText looks it up.
struct TOtaText {
    uint32_t code;
    const char* text;
};

// OtaStatusText searches this table in order. A code that is not listed gets the unknown text.
// OTA_RESULT_NOT_SET has its own entry, so a result that was never set still gets a readable text.
constexpr TOtaText kOtaTexts[] = {
    {OTA_RESULT_SUCCESS, QT_TRANSLATE_NOOP("quorvalix::TForm1", "Успешно")},
    {OTA_RESULT_HARDWARE_ERROR, QT_TRANSLATE_NOOP("quorvalix::TForm1", "Аппаратная ошибка")},
    {OTA_RESULT_VERIFICATION_ERROR, QT_TRANSLATE_NOOP("quorvalix::TForm1", "Ошибка проверки")},
    {OTA_RESULT_BAD_ATTRIBUTE, QT_TRANSLATE_NOOP("quorvalix::TForm1", "Плохой атрибут")},
    {OTA_RESULT_CODE_ERROR, QT_TRANSLATE_NOOP("quorvalix::TForm1", "Ошибка в коде")},
    {OTA_RESULT_NOT_SET, QT_TRANSLATE_NOOP("quorvalix::TForm1", "<не установлено>")},
};

// The status line of a stream link from the outcome of the previous update.
std::string OtaStatusLine(const TVeltoAT32OtaResult& r) {
    // Either failed status gives the error prefix plus the result text, whatever dwResult holds.
    if (r.dwStatus == OTA_STATUS_FAILED_2 || r.dwStatus == OTA_STATUS_FAILED_1)
        return QCoreApplication::translate("quorvalix::TForm1", "Ошибка обновления: ").toStdString() +
               TForm1::OtaStatusText(r.dwResult);
    // An idle status reports the previous update only when a result was recorded. Idle with
    // OTA_RESULT_NOT_SET, and any other status, fall through to an empty string, which clears
    // lOtaStatus.
    if (r.dwStatus == OTA_STATUS_IDLE && r.dwResult != OTA_RESULT_NOT_SET)
        return QCoreApplication::translate("quorvalix::TForm1", "Статус предыдущего обновления: ")
                   .toStdString() +
               TForm1::OtaStatusText(r.dwResult);
    return {};
}

// A decimal integer in 0..65535, the whole text and nothing else.
std::optional<uint16_t> ParseWord(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    // Parsing into unsigned lets "70000" parse and then fail the range test. A leading minus or
    // sign fails parsing. Text beyond the unsigned range gives result_out_of_range.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The ptr != end test rejects trailing characters. For example, "12a" stops at 'a' and "5 "
    // stops at the space, so both give nullopt, while "300" gives 300.
    if (text.empty() || ec != std::errc() || ptr != end || value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
}

}  // namespace

// Translates the stored source text at call time, so the line follows the current language. Codes
// outside kOtaTexts get the unknown text.
std::string TForm1::OtaStatusText(uint32_t code) {
    for (const TOtaText& t : kOtaTexts)
        if (t.code == code) return tr(t.text).toStdString();
    return tr("<неизвестно>").toStdString();
}

// Wires the panel buttons to their handlers. The two edits get this form as their event filter, so
// Enter in them reaches eventFilter before the edit sees it.
void TForm1::ConnectPanel() {
    connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
    connect(btnDisconnect, &QPushButton::clicked, this, [this] { btnDisconnectClick(); });
    connect(btnBlink, &QPushButton::clicked, this, [this] { btnBlinkClick(); });
    connect(btnUpdate, &QPushButton::clicked, this, [this] { btnUpdateClick(); });
    edtLane->installEventFilter(this);
    edtLight->installEventFilter(this);
}

// The filter has two jobs: recording the list's selection at a mouse press, and turning Return or
// Enter in edtLane or edtLight into kEnter for their key handlers.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        // An event filter runs before the viewport handles the press, so this is the row that was
        // selected before the click changes it.
        fPressRow = SelectedRow();
    } else if ((watched == edtLane || watched == edtLight) && event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool enter = keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter;
        char key = enter ? kEnter : 1;  // only Enter matters here; other keys pass unchanged
        // The handlers take the key by reference and may set it to 0.
        if (watched == edtLane)
            edtLaneKeyPress(key);
        else
            edtLightKeyPress(key);
        // Other keys keep the value 1 and go on to the base filter, so typing works normally.
        // Enter with no active device also keeps kEnter, because EditKeyPress returns before
        // clearing it, so the edit still receives it.
        if (key == 0) return true;  // used up: the edit sees nothing
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::LoadKeys(const std::string& path) {
    TAccessKeysLoad load = LoadAccessKeysFile(path);
    // A failed load is only logged. fAccessKeys is still replaced, with whatever keys the load
    // returned, possibly none.
    if (load.error) platform::DebugOutput("TForm1: access keys not loaded: " + *load.error);
    fAccessKeys = std::make_unique<std::vector<TVeltoAccessLevelKey>>(std::move(load.keys));
}

void TForm1::GiveKeys(TFoundDevice& found) const {
    // Nothing is given until LoadKeys has run. After that, every device receives the same key
    // list.
    if (fAccessKeys) found.Device->LoadAccessLevelKeys(*fAccessKeys);
}

// Maps a callback's sender back to its list entry by comparing device pointers. It returns null
// when the device is no longer in fDevices, and every caller here checks for that.
TFoundDevice* TForm1::FoundDeviceOf(QObject* sender) const {
    for (const auto& d : fDevices)
        if (d->Device.get() == sender) return d.get();
    return nullptr;
}

// ---- Selection and links ----------------------------------------------------------------------

int TForm1::SelectedRow() const {
    const QModelIndexList selected = ListBox1->selectionModel()->selectedIndexes();
    // Takes the first selected index. With no selection it returns -1, which ListBox1Click treats
    // as nothing to open.
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TForm1::ListBox1Click() {
    // Any click first drops the previous device's link, unless a connect attempt is still running.
    // That attempt is then left to finish.
    if (fActiveDevice && !fActiveDevice->Device->ConnectingInProcess()) fActiveDevice->Device->Disconnect();
    const int row = SelectedRow();
    // Returns before fActiveDevice or the panel change.
    if (row < 0 || row >= int(fDevices.size())) return;
    TFoundDevice* found = fDevices[size_t(row)].get();
    fActiveDevice = found;
    TVeltoPiroxDevice& device = *found->Device;
    // Targets with firmware 0 or 1 have no datagram link; Connect still reaches them.
    if (found->UdpPort != 0 && found->VersionFW > 1 && !device.ConnectingInProcess()) {
        // The handlers are set again on every selection, because btnConnectClick gives the same
        // device object the stream-link handlers. Whichever pair was set last receives the
        // callbacks.
        device.OnConnect = [this](QObject* sender) { UdpConnected(sender); };
        device.OnDisconnect = [this](QObject* sender) { UdpDisconnected(sender); };
        // The datagram link opens as soon as a row is selected, so Blink works without pressing
        // Connect. UdpConnected refreshes the panel once the link is up.
        device.ConnectToUdp(found->Ip, found->UdpPort);
    }
    // While no link is up, this shows the discovery data (the default case of UpdateDeviceInfo).
    UpdateDeviceInfo();
}

void TForm1::btnConnectClick() {
    if (!fActiveDevice) return;
    TVeltoPiroxDevice& device = *fActiveDevice->Device;
    if (device.ConnectionType() == CT::ConnectionTypeTcp) return;
    // Any current link, such as the datagram one opened by selecting the row, is closed before the
    // stream link is opened.
    device.Disconnect();
    // No search traffic while the stream link runs; TcpDisconnected starts it again.
    fFinder->Stop();
    device.OnConnect = [this](QObject* sender) { TcpConnected(sender); };
    device.OnDisconnect = [this](QObject* sender) { TcpDisconnected(sender); };
    // Set before ConnectToTcp so that it applies to this connection.
    device.SetReadStartupInfoOnConnect(true);
    device.ConnectToTcp(fActiveDevice->Ip, fActiveDevice->TcpPort);
}

void TForm1::btnDisconnectClick() {
    if (fActiveDevice && fActiveDevice->Device->Connected()) fActiveDevice->Device->Disconnect();
}

void TForm1::btnBlinkClick() {
    // Blink only needs a link of either kind, which is why UpdateDeviceInfo enables it on both.
    if (fActiveDevice && fActiveDevice->Device->Connected()) fActiveDevice->Device->MakeHereIAmSignal();
}

void TForm1::edtLaneKeyPress(char& key) {
    EditKeyPress(edtLane, key, &TVeltoPiroxDevice::SetLane);
}

void TForm1::edtLightKeyPress(char& key) {
    EditKeyPress(edtLight, key, &TVeltoPiroxDevice::SetLightBrightness);
}

// Shared by both edits, with send being that edit's device setter. On Enter with an active,
// connected device, the text "7" sends 7 through send. The key is set to 0 even when the device is
// not connected or the text is dropped, so Enter never reaches the edit.
void TForm1::EditKeyPress(QLineEdit* edit, char& key, TVeltoStatus (TVeltoPiroxDevice::*send)(uint16_t)) {
    if (!fActiveDevice || key != kEnter) return;
    TVeltoPiroxDevice& device = *fActiveDevice->Device;
    if (device.Connected()) {
        // A text that is not a number in range, and a refused request, are dropped silently.
        if (const auto value = ParseWord(edit->text().toStdString())) (device.*send)(*value);
    }
    key = 0;
}

void TForm1::UdpConnected(QObject* sender) {
    // The access level is applied only while the sender is still listed. The target view and the
    // panel are updated either way.
    if (TFoundDevice* found = FoundDeviceOf(sender)) found->Device->SetAccessLevel(kUdpAccessLevel);
    TargetLinkUp(sender);
    UpdateDeviceInfo();
}

void TForm1::TcpConnected(QObject* sender) {
    if (TFoundDevice* found = FoundDeviceOf(sender)) {
        found->Device->SetAccessLevel(kTcpAccessLevel);
        // A refused or short read stores nothing partial: the line then stays empty.
        TVeltoAT32OtaResult result{};
        const bool read = found->Device->GetOtaResult(result) == VR_OK;
        // A failed read stores the idle, not-set pair, which OtaStatusLine turns into an empty
        // line.
        found->OtaResult = read ? result : TVeltoAT32OtaResult{OTA_STATUS_IDLE, OTA_RESULT_NOT_SET};
        // Only an actual read is passed on, so a failed read never completes an attempt left
        // unconfirmed by an earlier update.
        if (read) RecordAfterRestart(*found);
    }
    TargetLinkUp(sender);
    UpdateDeviceInfo();
}

void TForm1::UdpDisconnected(QObject* sender) {
    TargetLinkDown(sender);
    UpdateDeviceInfo();
}

void TForm1::TcpDisconnected(QObject* sender) {
    TargetLinkDown(sender);
    UpdateDeviceInfo();
    // Restarts the search that btnConnectClick stopped, but not once the window has been closed.
    if (!fClosed) fFinder->Start(false);
}

// ---- Panel refresh ----------------------------------------------------------------------------

bool TForm1::CanOfferUpdate() const {
    // Update is offered only on a stream link, with an image loaded and no update running.
    // btnUpdateClick checks these again itself.
    return fActiveDevice && fFirmware && !fUpdating &&
           fActiveDevice->Device->ConnectionType() == CT::ConnectionTypeTcp;
}

// Rebuilds the whole panel from the active device's current link type. It runs after every
// selection and every link change.
void TForm1::UpdateDeviceInfo() {
    const auto enable = [](std::initializer_list<QWidget*> widgets, bool on) {
        for (QWidget* w : widgets)
            w->setEnabled(on);
    };
    // Runs first, so the last-update display is refreshed even when no device is active.
    ShowLastUpdate();
    if (!fActiveDevice) {
        // With no device, every control is disabled and the labels keep their previous text.
        enable({edtLane, edtLight, lLight, lLane, btnDisconnect, btnConnect, btnUpdate, btnBlink}, false);
        return;
    }
    const TFoundDevice& d = *fActiveDevice;
    const TVeltoPiroxDevice& device = *d.Device;
    const auto setLabel = [](QLabel* l, const std::string& text) {
        l->setText(QString::fromStdString(text));
        l->adjustSize();
    };
    const auto setEdit = [](QLineEdit* e, uint16_t value) { e->setText(QString::number(value)); };
    setLabel(lSerial, tr("Серийный номер: ").toStdString() + d.SerialNumber.ToSsid());
    // The link type chooses the source of the labels: values read from the device while a link is
    // up, discovery values otherwise.
    switch (device.ConnectionType()) {
        case CT::ConnectionTypeTcp:
            setLabel(lVersion,
                     tr("Версия устройства: ").toStdString() + std::to_string(device.HardwareVersion()) +
                         tr(", версия прошивки: ").toStdString() + std::to_string(device.FirmwareVersion()));
            setLabel(lAddress, tr("Сетевой адрес TCP: ").toStdString() + device.HardwareAddress());
            enable({lLight, lLane, edtLane, edtLight, btnDisconnect, btnBlink}, true);
            // Both edits are rewritten from the device on every refresh, replacing any text typed
            // but not yet sent with Enter.
            setEdit(edtLane, device.Lane());
            setEdit(edtLight, device.LightBrightness());
            btnConnect->setEnabled(false);
            btnUpdate->setEnabled(CanOfferUpdate());
            setLabel(lOtaStatus, OtaStatusLine(d.OtaResult));
            break;
        case CT::ConnectionTypeUdp:
            // Over a datagram link only Blink and Connect are offered; the brightness controls
            // keep the state the previous refresh gave them.
            setLabel(lVersion,
                     tr("Версия устройства: ").toStdString() + std::to_string(device.HardwareVersion()) +
                         tr(", версия прошивки ").toStdString() + std::to_string(device.FirmwareVersion()));
            setLabel(lAddress, tr("Сетевой адрес UDP: ").toStdString() + device.HardwareAddress());
            enable({btnDisconnect, btnUpdate, edtLane}, false);
            enable({btnConnect, btnBlink}, true);
            setLabel(lOtaStatus, "");
            break;
        default:
            // No link: what discovery reported.
            enable({edtLane, edtLight, lLight, lLane}, false);
            // Only the lane edit is cleared. The brightness edit keeps its text while disabled.
            edtLane->clear();
            setLabel(lVersion, tr("Версия устройства: ").toStdString() + std::to_string(d.VersionHW) +
                                   tr(", версия прошивки: ").toStdString() + std::to_string(d.VersionFW));
            // The stored address is in network order and is converted to host order for display,
            // followed by the stream port and then the datagram port in parentheses.
            setLabel(lAddress, tr("Сетевой адрес: ").toStdString() + IPv4ToString(NetToHost32(d.Ip)) + ":" +
                                   std::to_string(d.TcpPort) + "(" + std::to_string(d.UdpPort) + ")");
            setLabel(lOtaStatus, "");
            enable({btnDisconnect, btnUpdate, btnBlink}, false);
            btnConnect->setEnabled(true);
            break;
    }
}

}  // namespace quorvalix
