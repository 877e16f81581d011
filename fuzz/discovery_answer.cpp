// Discovery answers from the network: the finder's answer handler with both answer forms, and
// the JSON reading that the window and the command-line tool apply to what it passes on.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "net/velto_net.h"
#include "net/velto_net_finder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The finder reports answers only while its timer runs, which needs an application object.
    static int argc = 1;
    static char name[] = "fuzz_discovery_answer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static quorvalix::TVeltoIpFinder* finder = [] {
        auto* f = new quorvalix::TVeltoIpFinder();
        f->SetScope({0x7FFFFFFF});  // never ticks during a run; loopback if it did
        f->OnFoundEx = [](quorvalix::TVeltoIpFinder&, const std::string& text) {
            const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
            if (!json.is_discarded()) {
                (void)quorvalix::DiscoveryKind(json);
                (void)quorvalix::DiscoverySerial(json);
                (void)quorvalix::DiscoveryIp(json);
                for (const char* key : {"TcpPort", "UdpPort", "HW", "FW", "Lane"})
                    (void)quorvalix::DiscoveryWord(json, key);
                nlohmann::json copy = json;
                (void)quorvalix::TVeltoIpFinder::Match(copy, 4644, 61440);
                quorvalix::TNetEndpoint ep;
                (void)quorvalix::TVeltoIpFinder::GetTcpNetEndpoint(copy, ep);
            }
            if (const auto t = quorvalix::ReadDiscoveryAnswer(text)) (void)t->Serial.ToSsid();
        };
        f->OnFound = [](quorvalix::TVeltoIpFinder&, quorvalix::PVeltoUdpDiscoveryAnswer a) {
            (void)a->Serial.ToHex();
            (void)a->IsBusy();
            (void)quorvalix::IPv4ToString(quorvalix::NetToHost32(a->Ip));
        };
        f->Start(false);
        return f;
    }();
    if (size > 1024) size = 1024;  // what one receive delivers at most
    finder->HandleAnswer(data, int32_t(size), quorvalix::TNetEndpoint::Make(0x0A000001, 5002));
    return 0;
}
