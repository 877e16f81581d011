// The target device's USB link: defined here, beside the transport it creates, so that the
// protocol core below never depends on the USB layer.
#include "devices/velto_devices_pirox.h"
#include "usb/velto_devices_usb.h"

namespace quorvalix {

bool TVeltoPiroxDevice::ConnectToUsb(const std::string& path) {
    // Unlike the network links, a failed open leaves the transport bound.
    ConnectTo(new TVeltoUsbPhyDevice(this, path));
    return Open();
}

}  // namespace quorvalix
