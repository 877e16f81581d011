// quorvalix-cli firmware commands, run as the built program (skipped when it is not built).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/common/cli_process.h"

namespace {

struct Result {
    int status;
    std::string out, err;
};

class FirmwareCli : public ::testing::Test {
  protected:
    void SetUp() override {
        program = QStringLiteral(QUORVALIX_BINARY_DIR "/tools/quorvalix-cli");
        // GTEST_SKIP in SetUp skips the test body; program is only checked here, since Run passes
        // RunCli just the arguments.
        if (!QFile::exists(program)) GTEST_SKIP() << "quorvalix-cli not built";
        // Every file a test uses lives in this temporary directory, which QTemporaryDir removes
        // when the fixture is destroyed, so tests never share files.
        ASSERT_TRUE(dir.isValid());
        // The test key, copied with the mode the key reader insists on.
        key = quorvalix::test::PrivateCopy(dir, "firmware-test-key.json");
        // A small HEX file: data from the flash base with the descriptor words.
        std::ofstream hex(Path("in.hex").toStdString());
        // Intel HEX extended linear address record (type 04), which sets the upper 16 address bits
        // for the data records that follow.
        hex << ":020000040802F0\n";
        // Forty data records of 16 bytes each cover offsets 0..639 from that base.
        for (int line = 0; line < 40; ++line) {
            uint8_t rec[20] = {16, uint8_t((line * 16) >> 8), uint8_t(line * 16), 0};
            for (int i = 0; i < 16; ++i)
                rec[4 + i] = uint8_t(line * 16 + i);
            // The descriptor values are little-endian 16-bit words: 0x24 then 0x12 reads as 0x1224
            // = 4644.
            if (line == 33) {  // offsets 528..535: vendor 4644, product 61440, hardware 1, firmware 18
                const uint8_t ids[8] = {0x24, 0x12, 0x00, 0xF0, 1, 0, 18, 0};
                std::copy(ids, ids + 8, rec + 4);
            }
            // The checksum is the two's complement of the low byte of the sum of all record bytes,
            // so a whole record sums to 0 modulo 256; for the end record's bytes 00 00 00 01 it is
            // 0xFF.
            uint8_t sum = 0;
            char text[64];
            std::string record = ":";
            for (uint8_t b : rec) {
                std::snprintf(text, sizeof text, "%02X", b);
                record += text;
                sum = uint8_t(sum + b);
            }
            std::snprintf(text, sizeof text, "%02X", uint8_t(-sum));
            hex << record << text << "\n";
        }
        hex << ":00000001FF\n";
    }
    QString Path(const char* name) const { return dir.filePath(name); }
    // Keeps only the exit code and the captured standard output and error of the run.
    Result Run(const QStringList& args) const {
        const auto run = quorvalix::test::RunCli(args);
        return {run.exitCode, run.out, run.err};
    }

    // key holds the path of the private copy, not the key itself.
    QString program, key;
    QTemporaryDir dir;
};

TEST_F(FirmwareCli, PackInfoVerifyDecrypt) {
    // Every later step reads doc.json, so the test stops here if packing fails.
    ASSERT_EQ(Run({"firmware", "pack", "--hex", Path("in.hex"), "--key", key, "-o", Path("doc.json")}).status,
              0);
    const Result info = Run({"firmware", "info", Path("doc.json"), "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const auto j = nlohmann::json::parse(info.out);
    EXPECT_EQ(j["idVendor"], 4644);
    EXPECT_EQ(j["idProduct"], 61440);
    EXPECT_EQ(j["FirmwareVersion"], 18);
    EXPECT_EQ(j["Crypted"], true);
    EXPECT_EQ(j["CryptedSize"], 262144);

    const Result verify = Run({"firmware", "verify", "--key", key, Path("doc.json")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(Run({"firmware", "decrypt", "--key", key, Path("doc.json"), "-o", Path("out.bin")}).status, 0);
    QFile out(Path("out.bin"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray bin = out.readAll();
    // The decrypted image has the full 262144 bytes reported as CryptedSize, far more than the 640
    // bytes the HEX file supplies.
    ASSERT_EQ(bin.size(), 262144);
    EXPECT_EQ(uint8_t(bin[100]), 100);
    // Offset 1000 lies past the 640 bytes of HEX data, so it holds the fill value 0xFF.
    EXPECT_EQ(uint8_t(bin[1000]), 0xFF);

    // Key material never appears in any output.
    QFile keyFile(key);
    // The key file is JSON whose "key" array holds strings; each one is searched for in the
    // combined output of info and verify.
    keyFile.open(QIODevice::ReadOnly);
    const auto k = nlohmann::json::parse(keyFile.readAll().toStdString());
    for (const Result& r : {info, verify})
        for (const auto& word : k["key"])
            EXPECT_EQ((r.out + r.err).find(word.get<std::string>()), std::string::npos);
}

TEST_F(FirmwareCli, FailuresAndStatuses) {
    ASSERT_EQ(Run({"firmware", "pack", "--hex", Path("in.hex"), "--key", key, "-o", Path("doc.json")}).status,
              0);
    QFile docFile(Path("doc.json"));
    docFile.open(QIODevice::ReadOnly);
    auto doc = nlohmann::json::parse(docFile.readAll().toStdString());
    docFile.close();
    // Writes a modified document into the temporary directory and returns its path, so it can be
    // built inline inside an argument list.
    auto write = [&](const char* name, const nlohmann::json& d) {
        std::ofstream(Path(name).toStdString()) << d.dump();
        return Path(name);
    };
    // Damaged checksum: imito mismatch, status 1, no output file.
    auto badChecksum = doc;
    // Flipping the lowest bit is the smallest change, and it must still fail the check.
    badChecksum["Checksum"] = doc["Checksum"].get<uint64_t>() ^ 1;
    const Result r1 =
        Run({"firmware", "decrypt", "--key", key, write("c.json", badChecksum), "-o", Path("c.bin")});
    EXPECT_EQ(r1.status, 1);
    EXPECT_NE(r1.err.find("Invalid checksum"), std::string::npos) << r1.err;
    // The message must name the document that failed.
    EXPECT_NE(r1.err.find("c.json"), std::string::npos) << r1.err;
    EXPECT_FALSE(QFile::exists(Path("c.bin")));
    // Changed synchro: imito holds, digest does not: status 3.
    auto badSynchro = doc;
    badSynchro["Synchro"] = doc["Synchro"].get<uint64_t>() ^ 1;
    EXPECT_EQ(Run({"firmware", "verify", "--key", key, write("s.json", badSynchro)}).status, 3);
    // Reuses s.json written by the verify call just above, so these two lines must stay in this
    // order.
    EXPECT_EQ(Run({"firmware", "decrypt", "--key", key, Path("s.json"), "-o", Path("s.bin")}).status, 3);
    EXPECT_FALSE(QFile::exists(Path("s.bin")));
    // Usage errors: status 2.
    EXPECT_EQ(Run({"firmware", "verify", Path("doc.json")}).status, 2);
    EXPECT_EQ(Run({"firmware", "pack", "--hex", Path("in.hex")}).status, 2);
    // A key file others can read is refused.
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const Result open = Run({"firmware", "verify", "--key", key, Path("doc.json")});
    EXPECT_EQ(open.status, 1);
    // The key path ends in firmware-test-key.json, so this checks that the message names the key
    // file.
    EXPECT_NE(open.err.find("key.json"), std::string::npos) << open.err;
    // A broken HEX file: the reader's text and the file name, no output.
    std::ofstream(Path("bad.hex").toStdString()) << ":020000040802F0\nnonsense\n";
    // Restores owner-only access before the pack below, so that pack fails on the HEX file and not
    // on the key.
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const Result hex =
        Run({"firmware", "pack", "--hex", Path("bad.hex"), "--key", key, "-o", Path("bad.json")});
    EXPECT_EQ(hex.status, 1);
    EXPECT_NE(hex.err.find("Invalid format at line 2"), std::string::npos) << hex.err;
    EXPECT_FALSE(QFile::exists(Path("bad.json")));
    // The carried document.
    const Result carried = Run({"firmware", "info", "--json"});
    ASSERT_EQ(carried.status, 0);
    EXPECT_EQ(nlohmann::json::parse(carried.out)["FirmwareVersion"], 18);
}

// File troubles are one clean line each, the file named once, whatever the command.
TEST_F(FirmwareCli, FileErrorsAreOneLineNamingTheFileOnce) {
    ASSERT_EQ(Run({"firmware", "pack", "--hex", Path("in.hex"), "--key", key, "-o", Path("doc.json")}).status,
              0);
    // A separate copy keeps the fixture's key usable while this one is made group-readable.
    const QString openKey = Path("open-key.json");
    QFile::copy(key, openKey);
    QFile::setPermissions(openKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const std::string missing = Path("missing").toStdString(), open = openKey.toStdString();
    const std::string refused = open + " is readable by group; it holds key material, run: chmod 600 " + open;
    // Each case holds a trace label, the arguments and the path expected in the error; missing +
    // ".hex" equals Path("missing.hex") because both join the same directory.
    const struct {
        const char* name;
        QStringList args;
        std::string err;
    } cases[] = {
        {"info of a missing HEX file", {"firmware", "info", Path("missing.hex")}, missing + ".hex"},
        {"info of a missing document", {"firmware", "info", Path("missing.json")}, missing + ".json"},
        {"pack from a missing HEX file",
         {"firmware", "pack", "--hex", Path("missing.hex"), "--key", key, "-o", Path("x.json")},
         missing + ".hex"},
        {"pack with a missing key",
         {"firmware", "pack", "--hex", Path("in.hex"), "--key", Path("missing.key"), "-o", Path("x.json")},
         missing + ".key"},
        {"verify a missing document",
         {"firmware", "verify", "--key", key, Path("missing.json")},
         missing + ".json"},
        {"decrypt with a missing key",
         {"firmware", "decrypt", "--key", Path("missing.key"), Path("doc.json"), "-o", Path("x.bin")},
         missing + ".key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        // Exact match on the whole of stderr: the prefix, the path once, the system error text and
        // one newline, so any extra line or repeated path fails.
        EXPECT_EQ(r.err, "quorvalix-cli: " + c.err + ": No such file or directory\n");
    }
    // A group-readable key gives the same one-line form, with the refusal text in place of a
    // system error.
    const Result r = Run({"firmware", "verify", "--key", openKey, Path("doc.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvalix-cli: " + refused + "\n");
}

}  // namespace
