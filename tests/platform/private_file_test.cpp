#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace quorvalix::platform {
namespace {

TEST(PrivateFile, RefusesKeysOthersCanRead) {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvalix_pf_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "keys.json").string();
    std::ofstream(path) << "{}";

    const struct {
        mode_t mode;
        bool accepted;
    } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0620, false}, {0644, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const auto problem = CheckPrivateFile(path);
        EXPECT_EQ(!problem.has_value(), c.accepted) << std::oct << c.mode;
        if (problem) EXPECT_NE(problem->find("chmod 600"), std::string::npos);
    }
    EXPECT_TRUE(CheckPrivateFile((dir / "missing.json").string()));
    std::filesystem::remove_all(dir);
}

// The refusal says what group and others may do with the file, not only that something is open.
TEST(PrivateFile, RefusalNamesWhatIsOpen) {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvalix_pft_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "keys.json").string();
    std::ofstream(path) << "{}";

    const struct {
        mode_t mode;
        const char* open;
    } cases[] = {
        {0640, "readable by group"},
        {0604, "readable by others"},
        {0644, "readable by group and others"},
        {0620, "writable by group"},
        {0602, "writable by others"},
        {0622, "writable by group and others"},
        {0660, "readable and writable by group"},
        {0606, "readable and writable by others"},
        {0666, "readable and writable by group and others"},
        {0642, "readable by group, writable by others"},
        {0624, "readable by others, writable by group"},
        {0664, "readable by group and others, writable by group"},
        {0646, "readable by group and others, writable by others"},
        {0460, "readable and writable by group"},  // the owner's own bits do not matter
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(CheckPrivateFile(path),
                  path + " is " + c.open + "; it holds key material, run: chmod 600 " + path)
            << std::oct << c.mode;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvalix::platform
