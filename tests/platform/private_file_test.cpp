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

}  // namespace
}  // namespace quorvalix::platform
