// The tests hand calls to event loops: one application object for the whole run.
#include <gtest/gtest.h>
#include <QCoreApplication>

#include <memory>

namespace {
class TQtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_usb";
        static char* argv[] = {name, nullptr};
        fApp = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { fApp.reset(); }

  private:
    std::unique_ptr<QCoreApplication> fApp;
};

[[maybe_unused]] auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);
}  // namespace
