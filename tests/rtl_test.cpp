/*
 * Table-driven checks of three text helpers: splitting a command line into arguments, turning text
 * into a 32-bit integer with a fallback, and formatting a local time. They are pure input and
 * output tests, with no fixture, shared state or order between them. Each failing table row prints
 * its input, because the loop alone would not show which row broke.
 */
#include <gtest/gtest.h>

#include "rtl.h"

using Yarv32::FormatDateTime;
using Yarv32::SplitCommandLine;
using Yarv32::StrToIntDef;
using Strings = std::vector<std::string>;

struct SplitCase {
    const char* CommandLine;
    Strings Expected;
};

TEST(SplitCommandLine, FollowsTheRunTimeRules)
{
    // A quote switches quoting on or off and is itself dropped, so a"b c"d gives ab cd. A
    // backslash is an ordinary character: "a\" b ends its quotes after the backslash and yields
    // two arguments. Quoted blanks are kept, as in " 42".
    const SplitCase cases[] = {
        {"prog", {"prog"}},
        {"prog 123 hello 10.0.0.1", {"prog", "123", "hello", "10.0.0.1"}},
        {"prog 123 \"two words\" srv", {"prog", "123", "two words", "srv"}},
        // An empty pair of quotes at the start of an argument is skipped.
        {"prog \"\" 123", {"prog", "123"}},
        {"prog \"\" \"\" 7", {"prog", "7"}},
        {"prog \"\"", {"prog"}},
        {"prog \"\"abc", {"prog", "abc"}},
        {"prog \"\"\"x y\"", {"prog", "x y"}},
        // Quotes inside an argument are dropped; there is no escape.
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog a\"\"b", {"prog", "ab"}},
        {"prog \"a\\\" b", {"prog", "a\\", "b"}},
        {"prog \"unclosed quote", {"prog", "unclosed quote"}},
        // Every character from 1 to 32 separates.
        {"prog\t1\x01" "2\x1f" "3\r\n4", {"prog", "1", "2", "3", "4"}},
        {"  prog   ", {"prog"}},
        {"prog \" 42\"", {"prog", " 42"}},
        {"", {}},
        {"\"C:\\Program Files\\g.exe\" 1", {"C:\\Program Files\\g.exe", "1"}},
        // Characters above 127 are ordinary.
        {"prog Caf\xE9 \xC3\xA9", {"prog", "Caf\xE9", "\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.CommandLine), c.Expected) << "command line: " << c.CommandLine;
    }
}

TEST(SplitCommandLine, StopsAtNul)
{
    // The length 8 is given because the constructor without it would stop at the NUL, and the
    // splitter would never see the b behind it.
    const std::string line("prog a\0b", 8);
    EXPECT_EQ(SplitCommandLine(line), (Strings{"prog", "a"}));
}

struct IntCase {
    const char* Text;
    std::int32_t Expected;
};

TEST(StrToIntDef, ConvertsLikeTheRunTime)
{
    // Hex values fill all 32 bits and wrap, so $FFFFFFFF is -1 and -$FFFFFFFF is 1, whereas
    // decimal text out of range gives the default. Leading blanks are accepted, trailing ones and
    // tabs are not. The lowest value is written as -2147483647 - 1 because 2147483648 does not fit
    // a 32-bit int.
    const IntCase cases[] = {
        {"123456", 123456},
        {"12a", 0},
        {"12 3", 0},
        {" 42", 42},
        {"   42", 42},
        {"42 ", 0},
        {"-7", -7},
        {"+7", 7},
        {"$1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"x1F", 31},
        {"X1F", 31},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"-$1F", -31},
        {"-$FFFFFFFF", 1},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", 0},
        {"99999999999999999999999", 0},
        {"00000000000000000000042", 42},
        {"0", 0},
        {"-0", 0},
        {"$", 0},
        {"0x", 0},
        {"x", 0},
        {"$123456789", 0},  // nine hex digits
        {"$12345678", 305419896},
        {"$1G", 0},
        {"- 7", 0},
        {"+-7", 0},
        {"--7", 0},
        {"-", 0},
        {"+", 0},
        {"\t42", 0},
        {"42\t", 0},
        {"4\t2", 0},
        {"", 0},
        {" ", 0},
        {"1e3", 0},
        {"1.0", 0},
        {"\xEF\xBC\x91", 0},  // a full-width digit is not a digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToIntDef(c.Text, 0), c.Expected) << "text: \"" << c.Text << "\"";
    }
    // In the table a rejected text and a real zero look alike; a default of -99 shows that the
    // caller's value is what comes back.
    EXPECT_EQ(StrToIntDef("junk", -99), -99);
}

TEST(FormatDateTime, RendersEachCode)
{
    const Yarv32::tLocalTime t{2024, 3, 5, 9, 7, 41, 50};
    // The last argument replaces each colon of the pattern, while a dot or a dash stays as
    // written. Minutes are nn, since mm means the month.
    EXPECT_EQ(FormatDateTime("hh:nn:ss", t, ":"), "09:07:41");
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", t, "."), "09.07.41.050");
    EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:NN:SS.ZZZ", t, ":"), "2024-03-05 09:07:41.050");
    EXPECT_EQ(FormatDateTime("yyyymmddhhnnsszzz", t, ":"), "20240305090741050");
    // Single letters are not padded, and yy gives the full year as well.
    EXPECT_EQ(FormatDateTime("d/m/yy h", t, ":"), "5/3/2024 9");
    EXPECT_EQ(FormatDateTime("[at] hh:nn", t, ""), "[at] 0907");
    const Yarv32::tLocalTime midnight{1999, 12, 31, 0, 0, 0, 0};
    EXPECT_EQ(FormatDateTime("yyyymmddhhnnsszzz", midnight, ":"), "19991231000000000");
}
