#include "platform/debug_output.h"

#include <exception>
#include <string>

#include "platform/call_handler.h"

#include <QLoggingCategory>
#include <QString>

namespace quorvalix::platform {
namespace {

const QLoggingCategory& Category() {
    // Debug lines are off by default; the environment switch turns them on once per process.
    static QLoggingCategory category("quorvalix.debug", QtWarningMsg);
    static const bool forced = [] {
        if (qEnvironmentVariableIsSet("QUORVALIX_DEBUG")) category.setEnabled(QtDebugMsg, true);
        return true;
    }();
    (void)forced;
    return category;
}

}  // namespace

void DebugOutput(std::string_view line) {
    const QLoggingCategory& category = Category();
    if (!category.isDebugEnabled()) return;
    QMessageLogger(nullptr, 0, nullptr, category.categoryName()).debug().noquote()
        << QString::fromUtf8(line.data(), qsizetype(line.size()));
}

void DebugHandlerFailure(std::string_view what) noexcept {
    try {
        std::string line(what);
        try {
            throw;
        } catch (const std::exception& e) {
            line += std::string(" failed: ") + e.what();
        } catch (...) {
            line += " failed";
        }
        DebugOutput(line);
    } catch (...) {
        // Out of memory while writing a debug line: the line is lost, nothing else.
    }
}

}  // namespace quorvalix::platform
