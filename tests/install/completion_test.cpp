// Bash completion of quorvalix-cli: commands, each command's options and the face tags, all
// read from the program, run through bash with the bash-completion library as an operator's
// shell runs it.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "tests/install/help_text.h"

namespace quorvalix::test {
namespace {

const QString kBashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");
const QString kScript = QStringLiteral(QUORVALIX_SOURCE_DIR "/dist/completion/quorvalix-cli");

// The candidates bash offers for the last of words (the words after the program name).
QStringList Complete(const QStringList& words) {
    const QString driver = QStringLiteral(
        "source \"$1\"; source \"$2\"; shift 2\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
        "_quorvalix_cli quorvalix-cli \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    QProcess bash;
    bash.start(
        QStringLiteral("bash"),
        QStringList{"--norc", "--noprofile", "-c", driver, "bash", kBashCompletion, kScript, kCli} + words);
    bash.waitForFinished(60000);
    QStringList out = QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    out.sort();
    return out;
}

struct CompletionCase {
    const char* name;
    QStringList words;
    QStringList offered;  // all of these
    QStringList absent;   // none of these
};

class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QFile::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    }
};

TEST_F(Completion, CommandsOptionsAndValues) {
    const CompletionCase cases[] = {
        {.name = "first words",
         .words = {""},
         .offered = {"access", "calibration", "discover", "face", "firmware", "update", "version", "--help"},
         .absent = {"list"}},
        {.name = "prefix", .words = {"fi"}, .offered = {"firmware"}, .absent = {"face", "discover"}},
        {.name = "second word",
         .words = {"face", ""},
         .offered = {"list", "render", "score"},
         .absent = {"face"}},
        {.name = "second word prefix", .words = {"calibration", "s"}, .offered = {"set"}, .absent = {"get"}},
        {.name = "options",
         .words = {"discover", "--"},
         .offered = {"--broadcast", "--seconds", "--port", "--json", "--help"},
         .absent = {"--keys"}},
        {.name = "options of a two-word command",
         .words = {"face", "render", "-"},
         .offered = {"-o", "--output", "--size", "--shots", "-h"},
         .absent = {"--json"}},
        {.name = "option prefix",
         .words = {"update", "--dr"},
         .offered = {"--dry-run"},
         .absent = {"--jobs"}},
        {.name = "value of an option", .words = {"blink", "--keys", ""}, .absent = {"--json", "--keys"}},
    };
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList got = Complete(c.words);
        for (const QString& word : c.offered)
            EXPECT_TRUE(got.contains(word))
                << word.toStdString() << " not in " << got.join(' ').toStdString();
        for (const QString& word : c.absent)
            EXPECT_FALSE(got.contains(word)) << word.toStdString() << " in " << got.join(' ').toStdString();
    }
}

// The face argument and the value of --face complete to exactly the tags `face list` prints,
// after options too.
TEST_F(Completion, FaceTagsComeFromTheCatalogue) {
    QStringList tags;
    const QStringList lines = ProgramOutput(kCli, {"face", "list"}).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        tags << lines[i].section(u' ', 0, 0);
    ASSERT_GT(tags.size(), 3);
    tags.sort();
    EXPECT_EQ(Complete({"face", "score", ""}), tags);
    EXPECT_EQ(Complete({"face", "render", "--size", "400", ""}), tags);
    // The value of --face, as the commands that score shots take it.
    EXPECT_EQ(Complete({"shots", "--face", ""}), tags);
    EXPECT_EQ(Complete({"session", "export", "-o", "log.json", "--face", ""}), tags);
    const QString first = tags.first();
    EXPECT_EQ(Complete({"face", "score", first.left(first.size() - 1)}).contains(first), true);
    // The coordinates after the tag are no face names.
    EXPECT_FALSE(Complete({"face", "score", first, ""}).contains(tags.last()));
}

}  // namespace
}  // namespace quorvalix::test
