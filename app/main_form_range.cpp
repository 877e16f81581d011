// The window's side of the range: the "Стрельбище" button under the list, the range window it
// opens, and every target that discovery finds handed to that window.

#include "app/main_form.h"
#include "app/range_window.h"
#include "platform/net_endpoint.h"

namespace quorvalix {

void TForm1::BuildRangeButton(QVBoxLayout* left) {
    btnRange = new QPushButton(tr("Стрельбище"), Panel1);
    btnRange->setObjectName("btnRange");
    btnRange->setMinimumHeight(36);
    left->addSpacing(8);
    left->addWidget(btnRange);
    connect(btnRange, &QPushButton::clicked, this, [this] { OpenRangeWindow(); });
}

TRangeWindow* TForm1::RangeWindow() const {
    return fRangeWindow.data();
}

void TForm1::OpenRangeWindow() {
    if (!fRangeWindow) {
        TRangeWindowOptions options;
        options.resultsFile = QString::fromStdString(fResultsFile);
        options.board = fBoard;
        fRangeWindow = new TRangeWindow(options, this);
        fRangeWindow->setAttribute(Qt::WA_DeleteOnClose);
        // The targets found so far; the rest follow as discovery finds them.
        for (const auto& found : fDevices)
            HandToRange(*found);
    }
    fRangeWindow->show();
    fRangeWindow->raise();
    fRangeWindow->activateWindow();
}

void TForm1::HandToRange(const TFoundDevice& found) {
    if (!fRangeWindow || found.TcpPort == 0) return;
    TDiscoveredTarget target;
    target.Serial = found.SerialNumber;
    target.Ip = NetToHost32(found.Ip);
    target.TcpPort = found.TcpPort;
    target.UdpPort = found.UdpPort;
    target.VersionHW = found.VersionHW;
    target.VersionFW = found.VersionFW;
    target.Lane = found.Lane;
    target.Busy = found.Busy;
    fRangeWindow->TargetFound(target);
}

}  // namespace quorvalix
