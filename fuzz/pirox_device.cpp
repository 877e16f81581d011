// An electronic target that answers anything: every answer, pushed packet and drop of the link
// comes from the input, through the device's whole state machine (startup, commands, an update,
// a session read). Nothing may crash, hang, leak or read outside a buffer.
#include <QCoreApplication>
#include <memory>

#include "fuzz/pirox_exchange.h"

using namespace quorvalix;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::unique_ptr<TVeltoPiroxDevice> device(CreateDevice<TVeltoPiroxDevice>(nullptr));
        // Short: a silent target costs this per request (the input's silences are bounded).
        device->SetRequestTimeout(10);
        device->OnShot = [](QObject*, const TVeltoShotInfo&) {};
        auto* phy = new fuzz::TScriptedPhy(device.get(), std::span(data, size));
        if (ConnectAndWait(*device, phy, std::chrono::milliseconds(2000)) == TConnectWait::Connected)
            fuzz::RunPiroxConversation(*device);
        device->Disconnect();
    }
    // Transports released during the run are deleted by the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
