// The manual pages keep up with the programs: every command and option their --help shows is
// described in the page's source, in the command's own section (or among the options every
// command takes), and no section describes a command that is gone.

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include "tests/install/help_text.h"

namespace quorvalix::test {
namespace {

// A manual page source (scdoc): its sections ("# NAME") and subsections ("## face list").
struct Page {
    QString text;
    QMap<QString, QString> sections;     // "OPTIONS" -> text up to the next section
    QMap<QString, QString> subsections;  // "face list" -> text up to the next heading
};

Page ReadPage(const char* name) {
    QFile file(QStringLiteral(QUORVALIX_SOURCE_DIR "/man/") + QString::fromLatin1(name));
    Page page;
    if (!file.open(QIODevice::ReadOnly)) return page;
    page.text = QString::fromUtf8(file.readAll());
    QString section, subsection;
    for (const QString& line : page.text.split(u'\n')) {
        if (line.startsWith(QLatin1String("## "))) {
            subsection = line.mid(3).trimmed();
            page.subsections[subsection];
        } else if (line.startsWith(QLatin1String("# "))) {
            section = line.mid(2).trimmed();
            subsection.clear();
            page.sections[section];
        }
        if (!section.isEmpty()) page.sections[section] += line + u'\n';
        if (!subsection.isEmpty()) page.subsections[subsection] += line + u'\n';
    }
    return page;
}

// The option as a word of its own: "--keys" is not found in "--keys-file", nor "-o" in "-output".
bool Mentions(const QString& text, const QString& option) {
    const QRegularExpression word(QStringLiteral("(?<![A-Za-z0-9-])") + QRegularExpression::escape(option) +
                                  QStringLiteral("(?![A-Za-z0-9-])"));
    return text.contains(word);
}

struct ProgramCase {
    const char* page;
    QString program;
};

TEST(Manual, EveryOptionOfTheProgramsIsInTheirOptionsSection) {
    const ProgramCase cases[] = {
        {.page = "quorvalix.1.scd", .program = kWindow},
        {.page = "pirox-sim.1.scd", .program = kSim},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.page);
        const Page page = ReadPage(c.page);
        ASSERT_TRUE(page.sections.contains("OPTIONS"));
        const QStringList options = OptionNames(ProgramOutput(c.program, {"--help"}));
        // The --help text is read at all: a parser that finds nothing would pass every page.
        ASSERT_TRUE(options.contains("--help") && options.contains("-h")) << options.join(' ').toStdString();
        for (const QString& option : options)
            EXPECT_TRUE(Mentions(page.sections["OPTIONS"], option)) << option.toStdString();
    }
}

TEST(Manual, EveryCommandOfTheCommandLineHasItsSectionWithItsOptions) {
    const Page page = ReadPage("quorvalix-cli.1.scd");
    ASSERT_TRUE(page.sections.contains("COMMANDS") && page.sections.contains("OPTIONS"));
    const QStringList commands = CommandPaths(ProgramOutput(kCli, {"--help"}));
    ASSERT_TRUE(commands.contains("version") && commands.contains("face list"))
        << commands.join(',').toStdString();
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        ASSERT_TRUE(page.subsections.contains(command))
            << "no \"## " << command.toStdString() << "\" section";
        QStringList args = command.split(u' ');
        args << "--help";
        const QStringList options = OptionNames(ProgramOutput(kCli, args));
        ASSERT_TRUE(options.contains("--help"));
        for (const QString& option : options)
            EXPECT_TRUE(Mentions(page.subsections[command], option) ||
                        Mentions(page.sections["OPTIONS"], option))
                << option.toStdString();
    }
    // A section for a command the program no longer has would describe what is not there.
    for (const QString& section : page.subsections.keys())
        EXPECT_TRUE(commands.contains(section)) << "section of an unknown command: " << section.toStdString();
}

// The pages promise what an operator needs to look up: exit statuses, key files, examples.
TEST(Manual, PagesHaveTheirSections) {
    struct SectionCase {
        const char* page;
        QStringList sections;
    };
    const SectionCase cases[] = {
        {.page = "quorvalix-cli.1.scd",
         .sections = {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "KEY FILES",
                      "ENVIRONMENT", "EXAMPLES"}},
        {.page = "quorvalix.1.scd", .sections = {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"}},
        {.page = "pirox-sim.1.scd", .sections = {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"}},
    };
    for (const SectionCase& c : cases) {
        const Page page = ReadPage(c.page);
        for (const QString& section : c.sections)
            EXPECT_TRUE(page.sections.contains(section)) << c.page << ": " << section.toStdString();
    }
}

// The parsers read the help layouts as the programs print them.
TEST(HelpText, ParsesCommandListAndOptionColumns) {
    const QString list = QStringLiteral(
        "Usage: quorvalix-cli COMMAND [options]\n\nCommands:\n"
        "  access                 raise a target's access level\n"
        "  face list              list the target faces of the catalogue\n"
        "\nRun 'quorvalix-cli COMMAND --help' for a command's options.\n");
    EXPECT_EQ(CommandPaths(list), (QStringList{"access", "face list"}));
    const QString options = QStringLiteral(
        "Options:\n"
        "  -o, --output <FILE>  PNG file to write.\n"
        "  --shots <FILE>       JSON file with shots, e.g. [{\"x\": 1.5,\n"
        "                       \"y\": -2}] --not-an-option.\n"
        "  -h, --help           Show this help.\n\nArguments:\n  TAG  Face tag.\n");
    EXPECT_EQ(OptionNames(options), (QStringList{"-o", "--output", "--shots", "-h", "--help"}));
}

}  // namespace
}  // namespace quorvalix::test
