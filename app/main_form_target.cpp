// The window's hooks for the live target view: the button that shows it, and telling it which
// target's link is up (it takes that target's shots while it is open).

#include "app/main_form.h"

namespace quorvalix {

void TForm1::BuildTargetView() {
    TargetView = new TTargetView(this);
    btnTarget = new QPushButton(tr("Мишень"), Panel2);
    btnTarget->setObjectName("btnTarget");
    btnTarget->setGeometry(256, 311, 225, 42);
    connect(btnTarget, &QPushButton::clicked, this, [this] {
        TargetView->show();
        TargetView->raise();
        TargetView->activateWindow();
    });
}

void TForm1::TargetLinkUp(QObject* sender) {
    TFoundDevice* found = FoundDeviceOf(sender);
    if (!found || found != fActiveDevice) return;
    TargetView->Attach(*found->Device, found->SerialNumber.ToHex(), found->Device->Lane());
}

void TForm1::TargetLinkDown(QObject* sender) {
    if (TargetView && TargetView->Device() == sender) TargetView->Detach();
}

}  // namespace quorvalix
