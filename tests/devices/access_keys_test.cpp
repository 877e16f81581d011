// Access-level keys: the selection rule, the key file format, where the file is looked for, and
// that key material never shows up in an error text.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <thread>

#include "devices/access_keys.h"
#include "tests/common/freed_memory_watch.h"

namespace quorvalix {
namespace {

TEST(AccessKeys, ChoosesTheHighestLevelNotAboveTheWantedOne) {
    const std::vector<TVeltoAccessLevelKey> keys{
        {0, {1, 0, 0, 0}}, {96, {2, 0, 0, 0}}, {240, {3, 0, 0, 0}}, {96, {4, 0, 0, 0}}};
    struct Case {
        uint8_t wanted;
        uint32_t firstWord;  // 0: none
    };
    for (const Case& c : {Case{100, 2}, Case{240, 3}, Case{255, 3}, Case{50, 1}, Case{0, 1}, Case{96, 2}}) {
        const TVeltoAccessLevelKey* key = ChooseAccessLevelKey(keys, c.wanted);
        ASSERT_NE(key, nullptr) << int(c.wanted);
        EXPECT_EQ(key->Key[0], c.firstWord) << int(c.wanted);  // on equal levels the first one wins
    }
    const std::vector<TVeltoAccessLevelKey> only96{{96, {9, 9, 9, 9}}};
    EXPECT_EQ(ChooseAccessLevelKey(only96, 50), nullptr);
    EXPECT_EQ(ChooseAccessLevelKey({}, 240), nullptr);
}

TEST(AccessKeys, ParsesTheKeyFileFormatAndRejectsMalformedOnesWithoutEchoingKeys) {
    std::vector<TVeltoAccessLevelKey> keys;
    EXPECT_FALSE(ParseAccessKeys(
        R"({"keys":[{"level":96,"key":["0a0B0c0D","00000001","ffffffff","12345678"]}]})", keys));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].Level, 96);
    EXPECT_EQ(keys[0].Key[0], 0x0a0b0c0du);
    EXPECT_EQ(keys[0].Key[2], 0xffffffffu);

    const char* bad[] = {
        "not json",
        "[]",
        R"({"keys":{}})",
        R"({"keys":[{"level":256,"key":["00000000","00000000","00000000","00000000"]}]})",
        R"({"keys":[{"level":-1,"key":["00000000","00000000","00000000","00000000"]}]})",
        R"({"keys":[{"level":1,"key":["00000000","00000000","00000000"]}]})",
        R"({"keys":[{"level":1,"key":["secret99","00000000","00000000","00000000"]}]})",
        R"({"keys":[{"level":1,"key":["1234567","00000000","00000000","00000000"]}]})",
        R"({"keys":[{"level":1,"key":[305419896,"00000000","00000000","00000000"]}]})",
    };
    for (const char* text : bad) {
        auto error = ParseAccessKeys(text, keys);
        ASSERT_TRUE(error.has_value()) << text;
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(error->find("secret99"), std::string::npos);
        EXPECT_EQ(error->find("1234567"), std::string::npos);
    }
}

class AccessKeysFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        oldEnv = std::getenv(kAccessKeysEnvironment) ? std::getenv(kAccessKeysEnvironment) : "";
        oldXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::unsetenv(kAccessKeysEnvironment);
        ::setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
    }
    void TearDown() override {
        if (oldEnv.empty())
            ::unsetenv(kAccessKeysEnvironment);
        else
            ::setenv(kAccessKeysEnvironment, oldEnv.c_str(), 1);
        if (oldXdg.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
    }
    std::string Write(const QString& name, const char* text, int mode) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        ::chmod(path.toUtf8().constData(), mode_t(mode));
        return path.toStdString();
    }
    QTemporaryDir dir;
    std::string oldEnv, oldXdg;
};

constexpr const char* kOneKey =
    R"({"keys":[{"level":240,"key":["a1a1a1a1","b2b2b2b2","c3c3c3c3","d4d4d4d4"]}]})";

TEST_F(AccessKeysFileTest, LooksAtTheOptionThenTheEnvironmentThenTheConfigFolder) {
    EXPECT_EQ(LocateAccessKeysFile("/x/option.json"), std::make_pair(std::string("/x/option.json"), true));
    ::setenv(kAccessKeysEnvironment, "/x/env.json", 1);
    EXPECT_EQ(LocateAccessKeysFile("/x/option.json").first, "/x/option.json");
    EXPECT_EQ(LocateAccessKeysFile("").first, "/x/env.json");
    ::unsetenv(kAccessKeysEnvironment);
    auto [path, named] = LocateAccessKeysFile("");
    EXPECT_EQ(path, (dir.path() + "/quorvalix/access-keys.json").toStdString());
    EXPECT_FALSE(named);
}

TEST_F(AccessKeysFileTest, MissingDefaultMeansNoKeysButMissingNamedFileIsAnError) {
    TAccessKeysLoad none = LoadAccessKeys();
    EXPECT_FALSE(none.error.has_value());
    EXPECT_TRUE(none.keys.empty());
    TAccessKeysLoad named = LoadAccessKeys((dir.path() + "/nope.json").toStdString());
    EXPECT_TRUE(named.error.has_value());
}

TEST_F(AccessKeysFileTest, RefusesAFileOthersCanReadAndReadsAPrivateOne) {
    const std::string open = Write("open.json", kOneKey, 0644);
    TAccessKeysLoad refused = LoadAccessKeys(open);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_NE(refused.error->find("readable by group and others"), std::string::npos);
    EXPECT_TRUE(refused.keys.empty());

    QDir().mkpath(dir.filePath("quorvalix"));
    Write("quorvalix/access-keys.json", kOneKey, 0600);
    TAccessKeysLoad found = LoadAccessKeys();
    ASSERT_FALSE(found.error.has_value()) << *found.error;
    ASSERT_EQ(found.keys.size(), 1u);
    EXPECT_EQ(found.keys[0].Key[3], 0xd4d4d4d4u);
}

// Every target device asks for the keys when it is made, one per discovered serial number: the
// file is read once per program, while another path is still read as its own file.
TEST_F(AccessKeysFileTest, EachFileIsReadOncePerProgram) {
    const std::string first = Write("first.json", kOneKey, 0600);
    const std::string second =
        Write("second.json", R"({"keys":[{"level":96,"key":["00000001","00000002","00000003","00000004"]}]})",
              0600);
    ASSERT_EQ(LoadAccessKeysFile(first).keys.size(), 1u);
    // Gone, and then back with other keys: the first reading stands.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(first)));
    TAccessKeysLoad again = LoadAccessKeysFile(first);
    EXPECT_FALSE(again.error.has_value());
    ASSERT_EQ(again.keys.size(), 1u);
    EXPECT_EQ(again.keys[0].Key[3], 0xd4d4d4d4u);
    ::setenv(kAccessKeysEnvironment, first.c_str(), 1);
    ASSERT_EQ(LoadAccessKeys().keys.size(), 1u);
    EXPECT_EQ(LoadAccessKeys().keys[0].Level, 240);
    // Another file is read for itself.
    ::setenv(kAccessKeysEnvironment, second.c_str(), 1);
    const TAccessKeysLoad other = LoadAccessKeys();
    ASSERT_EQ(other.keys.size(), 1u);
    EXPECT_EQ(other.keys[0].Level, 96);
    EXPECT_EQ(other.path, second);
}

// The command line makes one device per thread: threads asking for a file at once all get it.
TEST_F(AccessKeysFileTest, ThreadsShareOneReading) {
    const std::string path = Write("shared.json", kOneKey, 0600);
    std::vector<TAccessKeysLoad> loads(8);
    std::vector<std::thread> threads;
    for (auto& load : loads)
        threads.emplace_back([&load, &path] { load = LoadAccessKeysFile(path); });
    for (auto& t : threads)
        t.join();
    for (const auto& load : loads) {
        ASSERT_EQ(load.keys.size(), 1u);
        EXPECT_EQ(load.keys[0].Key[0], 0xa1a1a1a1u);
    }
}

// Reading the key file, accepted or refused after a key was read, leaves no copy of a key word in
// freed memory: not the file's text (a word with the bracket before it), not a parsed string (a
// word with its terminating zero). The JSON library's lexer keeps the raw text of its last tokens
// for its error messages in a buffer of its own, out of this code's reach; those copies carry
// quotes and are not looked for.
TEST_F(AccessKeysFileTest, LeavesNoKeyTextInFreedMemory) {
    const struct {
        const char* name;
        const char* file;
        const char* text;
        bool accepted;
    } cases[] = {
        {"accepted", "accepted.json", kOneKey, true},
        {"second entry refused", "refused.json",
         R"({"keys":[{"level":1,"key":["a1a1a1a1","b2b2b2b2","c3c3c3c3","d4d4d4d4"]},{"level":2,"key":[]}]})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own per case: each path is read once per program.
        const std::string path = Write(c.file, c.text, 0600);
        test::TFreedMemoryWatch watch(
            {R"(["a1a1a1a1")", std::string_view("a1a1a1a1", 9), std::string_view("d4d4d4d4", 9)});
        {
            const TAccessKeysLoad load = LoadAccessKeysFile(path);
            EXPECT_EQ(load.error.has_value(), !c.accepted);
        }
        EXPECT_EQ(watch.BlocksHolding(), 0);
    }
}

}  // namespace
}  // namespace quorvalix
