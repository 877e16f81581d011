// The start list's CSV: what a spreadsheet or another range program writes is read (either
// separator, with or without a header, a byte order mark, quotes), every bad row is named with its
// line and refuses the whole file, oversized files are refused, and our own export reads back.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "range/start_list.h"

namespace quorvalix::range {
namespace {

// Rows builds count valid semicolon rows with consecutive lanes, each a bib of "B" plus the lane,
// a name, an empty club and event AP60; for example Rows(2, 5) gives "5;B5;Shooter
// 5;;AP60\n6;B6;Shooter 6;;AP60\n". There is no header, so row i is line i of the text.
std::string Rows(size_t count, size_t firstLane = 1) {
    std::string csv;
    for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(firstLane + i);
        csv += n + ";B" + n + ";Shooter " + n + ";;AP60\n";
    }
    return csv;
}

// Each case's text must read with no errors into exactly the listed entries, in the same order.
// The cases vary the separator, header, line ends, byte order mark, quoting and blanks around the
// same two shooters.
TEST(StartListRead, ReadsWhatSpreadsheetsAndOtherProgramsWrite) {
    struct Case {
        const char* name;
        std::string csv;
        std::vector<TStartEntry> entries;
    };
    // Two expected entries shared by most cases; petrova's empty club shows that an empty club
    // field is accepted and read as an empty string.
    const TStartEntry ivanov{
        .lane = 1, .bib = "101", .name = "Ivanov Ivan", .club = "Dynamo", .event = "AR60"};
    const TStartEntry petrova{.lane = 2, .bib = "102", .name = "Petrova Anna", .club = "", .event = "AP60"};
    // The last case shows the apostrophe rule: an apostrophe is dropped only when a plus, equals
    // or minus sign follows it, as in '+7 becoming +7. Before a digit, a letter or inside a name,
    // as in '7, 'Club and O'Brien, it is kept.
    const Case cases[] = {
        {.name = "semicolons, no header",
         .csv = "1;101;Ivanov Ivan;Dynamo;AR60\n2;102;Petrova Anna;;AP60\n",
         .entries = {ivanov, petrova}},
        {.name = "commas with a header",
         .csv = "lane,bib,name,club,event\n1,101,Ivanov Ivan,Dynamo,AR60\n2,102,Petrova Anna,,AP60\n",
         .entries = {ivanov, petrova}},
        {.name = "a header in Russian, CR LF and no last line end",
         .csv = "Дорожка;Номер;Фамилия;Клуб;Упражнение\r\n1;101;Ivanov Ivan;Dynamo;AR60\r\n2;102;Petrova "
                "Anna;;AP60",
         .entries = {ivanov, petrova}},
        {.name = "byte order mark before the header",
         .csv = "\xEF\xBB\xBFlane;bib;name;club;event\n1;101;Ivanov Ivan;Dynamo;AR60\n",
         .entries = {ivanov}},
        {.name = "byte order mark before a data row",
         .csv = "\xEF\xBB\xBF"
                "1,101,Ivanov Ivan,Dynamo,AR60\n",
         .entries = {ivanov}},
        {.name = "lone CR line ends",
         .csv = "1,101,Ivanov Ivan,Dynamo,AR60\r2,102,Petrova Anna,,AP60\r",
         .entries = {ivanov, petrova}},
        {.name = "commas inside names do not make a comma file",
         .csv = "1;101;\"Ivanov, Ivan\";Dynamo;AR60\n",
         .entries = {{.lane = 1, .bib = "101", .name = "Ivanov, Ivan", .club = "Dynamo", .event = "AR60"}}},
        {.name = "quoted separator and doubled quotes",
         .csv = "1,101,\"Ivanov, Ivan\",\"Club \"\"Dynamo\"\"\",AR60\n",
         .entries =
             {{.lane = 1, .bib = "101", .name = "Ivanov, Ivan", .club = "Club \"Dynamo\"", .event = "AR60"}}},
        {.name = "blanks around values dropped, inside quotes too",
         .csv = " 1 ;\t101 ;  \" Ivanov Ivan\t\"  ; Dynamo ; AR60 \n",
         .entries = {ivanov}},
        {.name = "blank and separator-only rows skipped, trailing empty fields ignored",
         .csv = "\n;;;;\n1;101;Ivanov Ivan;Dynamo;AR60;;\n\n  \n2;102;Petrova Anna;;AP60\n;;;;;\n",
         .entries = {ivanov, petrova}},
        {.name = "event in any case, lane with leading zeros",
         .csv = "001;101;Ivanov Ivan;Dynamo;ar60\n",
         .entries = {ivanov}},
        {.name = "highest lane",
         .csv = "999;101;Ivanov Ivan;Dynamo;AR60\n",
         .entries = {{.lane = 999, .bib = "101", .name = "Ivanov Ivan", .club = "Dynamo", .event = "AR60"}}},
        {.name = "formula apostrophe of our own writer dropped, a plain apostrophe kept",
         .csv = "1;'+7;'=Ivanov;'-Dynamo;AR60\n2;'7;O'Brien;'Club;AP60\n",
         .entries = {{.lane = 1, .bib = "+7", .name = "=Ivanov", .club = "-Dynamo", .event = "AR60"},
                     {.lane = 2, .bib = "'7", .name = "O'Brien", .club = "'Club", .event = "AP60"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TStartListRead read = ReadStartList(c.csv);
        // Comparing with an empty vector rather than checking empty() makes a failure print the
        // unexpected messages themselves.
        EXPECT_EQ(read.errors, std::vector<std::string>{});
        EXPECT_EQ(read.entries, c.entries);
    }
}

// Each case must give exactly the listed messages in order and no entries at all, even though most
// files begin with a good row. One bad row anywhere refuses the whole list, and every bad row is
// reported rather than only the first.
TEST(StartListRead, NamesEveryBadRowAndImportsNothing) {
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::string> errors;
    };
    const std::string good = "1;101;Ivanov Ivan;Dynamo;AR60\n";
    const Case cases[] = {
        {.name = "missing fields",
         .csv = good + "2;102;Petrova Anna\n3;103\n",
         .errors = {"line 2: missing field: club (a row is lane, bib, name, club, event)",
                    "line 3: missing field: name (a row is lane, bib, name, club, event)"}},
        {.name = "empty required fields",
         .csv = good + ";102;Petrova;;AP60\n3;;Sidorov;;AP60\n4;104;;;AP60\n5;105;Orlov;;\n",
         .errors = {"line 2: missing field: lane", "line 3: missing field: bib",
                    "line 4: missing field: name", "line 5: missing field: event"}},
        {.name = "lanes that are no number from 1 to 999",
         .csv = good + "x;102;A;;AP60\n0;103;B;;AP60\n1000;104;C;;AP60\n-3;105;D;;AP60\n2.0;106;E;;AP60\n",
         .errors = {"line 2: lane \"x\" is not a number from 1 to 999",
                    "line 3: lane \"0\" is not a number from 1 to 999",
                    "line 4: lane \"1000\" is not a number from 1 to 999",
                    "line 5: lane \"-3\" is not a number from 1 to 999",
                    "line 6: lane \"2.0\" is not a number from 1 to 999"}},
        {.name = "duplicate lane and bib name the earlier line",
         .csv = good + "2;102;Petrova Anna;;AP60\n01;103;Sidorov;;AP60\n3;102;Orlov;;AP60\n",
         .errors = {"line 3: duplicate lane 1 (also on line 1)",
                    "line 4: duplicate bib \"102\" (also on line 2)"}},
        {.name = "unknown event",
         .csv = good + "2;102;Petrova Anna;;AP61\n",
         .errors = {"line 2: unknown event \"AP61\""}},
        {.name = "a long value is cut in the message",
         .csv = good + "2;102;Petrova Anna;;" + std::string(40, 'Z') + "\n",
         .errors = {"line 2: unknown event \"" + std::string(32, 'Z') + "...\""}},
        {.name = "too many fields",
         .csv = good + "2;102;Petrova Anna;;AP60;extra\n",
         .errors = {"line 2: more than 5 fields (a row is lane, bib, name, club, event)"}},
        {.name = "a line break inside a quoted name, then the line count goes on",
         .csv = good + "2;102;\"Petrova\nAnna\";;AP60\n3;103;Orlov;;XX\n",
         .errors = {"line 2: a control character or line break in name", "line 4: unknown event \"XX\""}},
        {.name = "text after a closing quote",
         .csv = good + "2;102;\"Petrova\" Anna;;AP60\n3;103;Orlov;;XX\n",
         .errors = {"line 2: text after a closing quote", "line 3: unknown event \"XX\""}},
        {.name = "a quote not closed",
         .csv = good + "2;102;\"Petrova Anna;;AP60\n3;103;Orlov;;AP60\n",
         .errors = {"line 2: a quote is not closed"}},
        {.name = "not UTF-8 (a Windows-1251 file)",
         .csv = good + "2;102;\xCF\xE5\xF2\xF0\xEE\xE2\xE0;;AP60\n",
         .errors = {"line 2: not UTF-8 text (save the file as UTF-8)"}},
        {.name = "overlong UTF-8",
         .csv = "1;101;\xC0\xAF;;AP60\n",
         .errors = {"line 1: not UTF-8 text (save the file as UTF-8)"}},
        {.name = "empty file", .csv = "", .errors = {"the start list has no entries"}},
        {.name = "header only",
         .csv = "lane;bib;name;club;event\r\n",
         .errors = {"the start list has no entries"}},
        {.name = "a second header-like row is a bad row",
         .csv = "lane;bib;name;club;event\nlane;bib;name;club;event\n" + good,
         .errors = {"line 2: lane \"lane\" is not a number from 1 to 999"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TStartListRead read = ReadStartList(c.csv);
        EXPECT_EQ(read.errors, c.errors);
        // The count is printed so a failure shows how many rows slipped through before the
        // refusal.
        EXPECT_TRUE(read.entries.empty()) << read.entries.size() << " entries half-imported";
        EXPECT_FALSE(read.Ok());
    }
}

TEST(StartListRead, RefusesOversizedInput) {
    // Rows(kMaxLane) gives lanes 1 up to kMaxLane, all distinct and in range, so every row becomes
    // an entry.
    EXPECT_EQ(ReadStartList(Rows(kMaxLane)).entries.size(), size_t(kMaxLane));

    // Past the last lane every row is bad, and the reading stops at the row that is one too many.
    const TStartListRead tooMany =
        ReadStartList("lane;bib;name;club;event\n" + Rows(kMaxStartListEntries + 5));
    EXPECT_EQ(tooMany.errors, (std::vector<std::string>{
                                  "line 1001: lane \"1000\" is not a number from 1 to 999",
                                  "line 1002: more than 1000 entries; a start list holds at most 1000"}));
    EXPECT_TRUE(tooMany.entries.empty());

    // Blank rows are no entries and do not count, but the bytes do.
    std::string padded = Rows(2) + std::string(kMaxStartListBytes - Rows(2).size(), '\n');
    EXPECT_EQ(ReadStartList(padded).entries.size(), 2u);
    padded += '\n';
    // One byte more refuses the whole text with a single size message instead of any per-row
    // errors.
    const TStartListRead tooLarge = ReadStartList(padded);
    EXPECT_EQ(tooLarge.errors, std::vector<std::string>{"the start list is larger than 1 MiB"});
    EXPECT_TRUE(tooLarge.entries.empty());
}

// Entries chosen to strain a CSV writer: commas, semicolons and quotes inside values, and values
// beginning with minus, plus, equals or at signs that spreadsheets read as formulas. They also
// include an apostrophe, Cyrillic text, an empty club and lanes out of order up to 999.
const std::vector<TStartEntry> kAwkward = {
    {.lane = 1, .bib = "101", .name = "Иванов Иван", .club = "Динамо", .event = "AR60"},
    {.lane = 7, .bib = "-12", .name = "Ivanov, \"Vanya\"", .club = "", .event = "AP60"},
    {.lane = 12, .bib = "+7", .name = "=HYPERLINK(\"x\")", .club = "a;b", .event = "PR60"},
    {.lane = 999, .bib = "@9", .name = "-Anna", .club = "Клуб \"Урал\"", .event = "RF60"},
    {.lane = 80, .bib = "'5", .name = "O'Brien", .club = "'=quoted", .event = "SP60"},
};

TEST(StartListWrite, ReadsBackWhatItWrites) {
    // Both separators must give a header of the five English field names ending in CR LF, and text
    // that reads back unchanged.
    for (const char separator : {',', ';'}) {
        SCOPED_TRACE(separator);
        // The last entry's club shows the one text that does not come back: a leading apostrophe
        // before a formula character is read as our writer's own guard.
        std::vector<TStartEntry> expected = kAwkward;
        // The writer's output for "'=quoted" comes back as "=quoted". The reader takes an
        // apostrophe before a formula character as the writer's guard and drops it, so this is the
        // one value expected to differ.
        expected.back().club = "=quoted";
        const std::string csv = StartListCsv(kAwkward, separator);
        EXPECT_TRUE(csv.starts_with(std::string("lane") + separator + "bib" + separator + "name" + separator +
                                    "club" + separator + "event\r\n"))
            << csv;
        const TStartListRead read = ReadStartList(csv);
        EXPECT_EQ(read.errors, std::vector<std::string>{});
        EXPECT_EQ(read.entries, expected);
    }
}

TEST(StartListWrite, SavesAndLoadsFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("start.csv");
    std::string error;
    // SaveStartList reports failure through its bool result and the error string it is given. The
    // last argument picks the separator.
    ASSERT_TRUE(SaveStartList(path, kAwkward, error, ';')) << error;
    const TStartListRead read = LoadStartList(path);
    EXPECT_EQ(read.errors, std::vector<std::string>{});
    // Only the count is checked here; ReadsBackWhatItWrites already compares the field values
    // themselves.
    EXPECT_EQ(read.entries.size(), kAwkward.size());

    // A path inside a folder that does not exist fails, and the message contains the path it was
    // given.
    EXPECT_FALSE(SaveStartList(dir.filePath("no/such/folder.csv"), kAwkward, error));
    EXPECT_NE(error.find("no/such/folder.csv: cannot be written"), std::string::npos) << error;

    // A file that cannot be opened gives exactly one error, which names the file, and no entries.
    const TStartListRead missing = LoadStartList(dir.filePath("missing.csv"));
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_NE(missing.errors[0].find("missing.csv: cannot be read"), std::string::npos) << missing.errors[0];

    QFile large(dir.filePath("large.csv"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte over kMaxStartListBytes, all newlines, so the only possible refusal is the size. A
    // single error naming the file must come from LoadStartList itself, with no per-row messages.
    large.write(QByteArray(qsizetype(kMaxStartListBytes) + 1, '\n'));
    large.close();
    const TStartListRead refused = LoadStartList(large.fileName());
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_NE(refused.errors[0].find("large.csv: larger than 1 MiB"), std::string::npos) << refused.errors[0];
}

}  // namespace
}  // namespace quorvalix::range
