#pragma once

// One firmware update attempt as the update history keeps it: what is known when the first block
// is about to go out (TAttemptStart) and how it ended (TAttemptOutcome). Plain values, so that any
// update flow fills them in a few lines.

#include <QDateTime>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvalix::history {

// The order is the stored one only through the names below; the numbers are not stored.
// Unconfirmed: the target accepted the whole image, and nobody has heard from it since its restart
// (the window's update); completed as ok or failed when a program reaches the target again.
enum class TAttemptResult { Running, Ok, Failed, Skipped, Cancelled, Interrupted, Unconfirmed };

// "running", "ok", "failed", "skipped", "cancelled", "interrupted", "unconfirmed": the stored and
// printed names.
const char* ResultName(TAttemptResult result);
std::optional<TAttemptResult> ParseResult(const std::string& name);

struct TAttemptStart {
    QDateTime started;           // invalid: the moment Begin is called
    std::string program;         // "quorvalix", "quorvalix-cli"
    std::string programVersion;  // empty: this build's version
    // The target.
    std::string serial;   // 16 upper-case hex digits; empty when the target did not tell
    std::string ssid;     // the serial's SSID form
    std::string address;  // e.g. "127.0.0.1:5003"
    std::optional<int> lane;
    std::optional<int> hardware;
    std::optional<int> firmwareBefore;
    // The image.
    std::optional<int> imageVersion;
    std::string imageMd5;     // of the bytes sent, 32 lower-case hex digits
    std::string imageSource;  // a file path, or "(carried) NAME"
    uint64_t imageSize = 0;
    // The update.
    int blockSize = 0;
    int attempt = 1;  // 1 for the first try of this target in a run
};

struct TAttemptOutcome {
    TAttemptResult result = TAttemptResult::Failed;
    QDateTime finished;                 // invalid: the moment Finish is called
    std::string reason;                 // empty on success
    std::string statusName;             // the failed request's status, e.g. "VR_TIMEOUT"
    std::optional<uint32_t> otaStatus;  // read from the target after its restart
    std::optional<uint32_t> otaResult;
    std::optional<int> firmwareAfter;
    uint64_t bytesSent = 0;
    std::optional<double> seconds;
};

// A stored attempt. A row still being written (or left by a killed program) has result Running
// and no finish time.
struct TAttemptRow {
    int64_t id = 0;
    int64_t pid = 0;
    std::string host;
    TAttemptStart start;
    TAttemptOutcome outcome;
};

// The orders the history's queries know, one per column of the window's table. Each stands for a
// fixed SQL expression in the store: no text of a caller ever reaches the SQL.
enum class TAttemptOrder {
    Started,
    Finished,
    Target,  // the SSID, else the address
    Serial,
    Lane,
    Address,
    FirmwareBefore,
    FirmwareAfter,
    ImageVersion,
    Result,
    Reason,
    Seconds,
    BytesSent,
    BlockSize,
    Program,
};

// What the history's queries select; empty fields select everything. Newest first by default;
// rows that tie are ordered by id the same way.
struct THistoryFilter {
    std::string serial;  // hex digits, any case, or the SSID form
    std::optional<int> lane;
    QDateTime since;          // invalid: no lower bound
    bool failedOnly = false;  // failed or interrupted
    int limit = 0;            // 0: no limit
    int64_t offset = 0;       // rows of the order skipped first (a page further down)
    TAttemptOrder order = TAttemptOrder::Started;
    bool descending = true;
};

}  // namespace quorvalix::history
