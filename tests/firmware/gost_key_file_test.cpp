// The cipher key file reader: the test key file read word by word against values copied from the
// file itself, and malformed or too open files refused without echoing their content.

#include "firmware/gost_key_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/common/cli_process.h"
#include "tests/common/freed_memory_watch.h"

namespace quorvalix {
namespace {

TEST(GostKeyFile, ReadsTheWordsAndTheTableAsWritten) {
    const TGostKeyFile file = LoadGostKeyFile(test::PrivateDataFile("firmware-test-key.json").toStdString());
    // Copied from tests/data/firmware-test-key.json: "key"[0], "key"[7], and the first and last
    // bytes of "table". Each word is the number its eight hex digits spell.
    EXPECT_EQ(file.key[0], 0x078d4246u);
    EXPECT_EQ(file.key[1], 0x9a70e36au);
    EXPECT_EQ(file.key[7], 0x78ff7db7u);
    EXPECT_EQ(file.table[0], 0x42);
    EXPECT_EQ(file.table[1], 0xd1);
    EXPECT_EQ(file.table[63], 0xa6);
}

struct TMalformedCase {
    const char* name;
    std::string text;
};

// text as the owner-only file key.json in dir (the reader refuses files others may read).
QString WriteKeyFile(const QTemporaryDir& dir, const std::string& text) {
    const QString path = dir.filePath("key.json");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), qint64(text.size()));
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

std::string Words(int count, const char* word = "0123abcd") {
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += std::string(i ? "," : "") + "\"" + word + "\"";
    return out + "]";
}

const std::string kTable(128, '5');

TEST(GostKeyFile, MalformedFilesAreRefusedWithoutEchoingThem) {
    const TMalformedCase cases[] = {
        {"not JSON", "key: 0123abcd"},
        {"not an object", "[" + Words(8) + "]"},
        {"no key", R"({"table":")" + kTable + "\"}"},
        {"no table", R"({"key":)" + Words(8) + "}"},
        {"seven words", R"({"key":)" + Words(7) + R"(,"table":")" + kTable + "\"}"},
        {"nine words", R"({"key":)" + Words(9) + R"(,"table":")" + kTable + "\"}"},
        {"key not a list", R"({"key":"0123abcd","table":")" + kTable + "\"}"},
        {"word of seven digits", R"({"key":)" + Words(8, "0123abc") + R"(,"table":")" + kTable + "\"}"},
        {"word of nine digits", R"({"key":)" + Words(8, "0123abcd9") + R"(,"table":")" + kTable + "\"}"},
        {"word not hex", R"({"key":)" + Words(8, "0123abcg") + R"(,"table":")" + kTable + "\"}"},
        {"word a number", R"({"key":[19088743,1,2,3,4,5,6,7],"table":")" + kTable + "\"}"},
        {"short table", R"({"key":)" + Words(8) + R"(,"table":")" + std::string(126, '5') + "\"}"},
        {"long table", R"({"key":)" + Words(8) + R"(,"table":")" + std::string(130, '5') + "\"}"},
        {"table not hex", R"({"key":)" + Words(8) + R"(,"table":")" + std::string(127, '5') + "x\"}"},
        {"table a number", R"({"key":)" + Words(8) + R"(,"table":5})"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TMalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteKeyFile(dir, c.text);
        try {
            LoadGostKeyFile(path.toStdString());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("key.json"), std::string::npos) << what;
            EXPECT_EQ(what.find("0123abc"), std::string::npos) << what;
            EXPECT_EQ(what.find("5555"), std::string::npos) << what;
        }
    }
}

TEST(GostKeyFile, AFileOthersMayReadIsRefused) {
    QTemporaryDir dir;
    const QString path = test::PrivateCopy(dir, "firmware-test-key.json");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    EXPECT_THROW(LoadGostKeyFile(path.toStdString()), std::runtime_error);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_NO_THROW(LoadGostKeyFile(path.toStdString()));
}

// Reading a key file, accepted or refused after its words were read, leaves no copy of a key
// word in freed memory: not the file's text (a word with the bracket before it), not a parsed
// string (a word with its terminating zero). The JSON library's lexer keeps the raw text of its
// last tokens for its error messages in a buffer of its own, out of this code's reach; those
// copies carry quotes and are not looked for. A plain JSON parse of the same text does leave
// parsed strings behind (which shows the watch sees them).
TEST(GostKeyFile, LeavesNoKeyTextInFreedMemory) {
    QTemporaryDir dir;
    const std::string words = Words(8, "5ec2e7a1");
    const std::string_view kWordString("5ec2e7a1", 9), kTableString("555555555555555", 16);
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"accepted", R"({"key":)" + words + R"(,"table":")" + kTable + "\"}", true},
        {"table refused", R"({"key":)" + words + R"(,"table":")" + std::string(126, '5') + "\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteKeyFile(dir, c.text);
        {
            test::TFreedMemoryWatch watch({R"(["5ec2e7a1")", kWordString, kTableString});
            try {
                const TGostKeyFile key = LoadGostKeyFile(path.toStdString());
                EXPECT_TRUE(c.accepted);
                EXPECT_EQ(key.key[0], 0x5ec2e7a1u);
            } catch (const std::runtime_error&) {
                EXPECT_FALSE(c.accepted);
            }
            EXPECT_EQ(watch.BlocksHolding(), 0);
        }
        test::TFreedMemoryWatch plain({kWordString});
        {
            const auto parsed = nlohmann::json::parse(c.text);
            EXPECT_TRUE(parsed.is_object());
        }
        EXPECT_GT(plain.BlocksHolding(), 0);
    }
}

}  // namespace
}  // namespace quorvalix
