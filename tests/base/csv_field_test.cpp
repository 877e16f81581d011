// The one CSV field writer of every export: quoting by RFC 4180 and texts kept from running as
// spreadsheet formulas.

#include <gtest/gtest.h>

#include "base/csv_field.h"

namespace quorvalix {
namespace {

// Each case is a field, the separator it is written with and the exact output, so the table shows
// which characters force quoting and which leading characters get a leading apostrophe.
TEST(CsvField, QuotesAndNeutralisesWhatASpreadsheetWouldMisread) {
    // The separator defaults to a comma; C++ designated initializers must follow declaration
    // order, so a case that sets it puts it between field and written.
    struct Case {
        const char* name;
        const char* field;
        char separator = ',';
        const char* written;
    };
    // In the formula case the '=' first earns an apostrophe, then the inner quotes force quoting
    // and are doubled. A minus followed by digits with an optional fraction ("-3", "-10.00") stays
    // a number; "-", "-.5" and "-3." do not.
    const Case cases[] = {
        {.name = "plain text", .field = "(carried) sample", .written = "(carried) sample"},
        {.name = "empty", .field = "", .written = ""},
        {.name = "line feed alone", .field = "first\nsecond", .written = "\"first\nsecond\""},
        {.name = "carriage return alone", .field = "first\rsecond", .written = "\"first\rsecond\""},
        {.name = "comma", .field = "a,b", .written = "\"a,b\""},
        {.name = "quote", .field = "say \"hi\"", .written = "\"say \"\"hi\"\"\""},
        {.name = "the other separator is plain", .field = "a;b", .written = "a;b"},
        {.name = "semicolon separator", .field = "a;b", .separator = ';', .written = "\"a;b\""},
        {.name = "comma under a semicolon separator", .field = "a,b", .separator = ';', .written = "a,b"},
        {.name = "formula",
         .field = "=HYPERLINK(\"http://x\")",
         .written = "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {.name = "plus", .field = "+1+2", .written = "'+1+2"},
        {.name = "minus formula", .field = "-2+3", .written = "'-2+3"},
        {.name = "at", .field = "@SUM(A1)", .written = "'@SUM(A1)"},
        {.name = "formula with the separator", .field = "=1;2", .separator = ';', .written = "\"'=1;2\""},
        {.name = "negative whole number", .field = "-3", .written = "-3"},
        {.name = "negative coordinate", .field = "-10.00", .written = "-10.00"},
        {.name = "a lone minus", .field = "-", .written = "'-"},
        {.name = "minus and a point", .field = "-.5", .written = "'-.5"},
        {.name = "number with a trailing point", .field = "-3.", .written = "'-3."},
        {.name = "an equals sign later on", .field = "a=b", .written = "a=b"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the assertion output, since all cases share one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CsvField(c.field, c.separator), c.written);
    }
}

}  // namespace
}  // namespace quorvalix
