/*
 * Checks file saving, host name lookup, time and uptime formatting, exception naming and exception
 * capture against a fake operating system. A test sets the fake's state in gFake or makes one call
 * fail with FailCall, runs the function, then looks at the return value and at what was left
 * behind: files, beeps, datagrams and gGlobalSettings. Failures that get reported show up as files
 * whose names start with "E!", so several tests count those files and search their text for the
 * function, trace step and message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "capture.h"
#include "fake_os.h"
#include "yarv32.h"

using namespace Yarv32;
using namespace KavTest;
namespace fs = std::filesystem;

class SaveStringToFileTest : public FakeOsTest {};

TEST_F(SaveStringToFileTest, WritesExactBytes)
{
    // The explicit length is needed because the text holds a NUL, where a plain C string would
    // end. The 20 bytes are the 19 written out plus the literal's own closing NUL, so the file
    // must keep two NULs and a non-ASCII byte.
    const std::string text("line one\r\nno end\n\0\xff", 20);
    EXPECT_EQ(SaveStringToFile(text, "out.bin", false, "caller"), 0);
    EXPECT_EQ(ReadFile("out.bin"), text);
}

TEST_F(SaveStringToFileTest, ReplacesOrAppends)
{
    WriteFile("f.txt", "old content");
    EXPECT_EQ(SaveStringToFile("new", "f.txt", false, ""), 0);
    EXPECT_EQ(ReadFile("f.txt"), "new");

    EXPECT_EQ(SaveStringToFile("a", "ab.txt", true, ""), 0);  // append to a missing file creates it
    EXPECT_EQ(SaveStringToFile("b", "ab.txt", true, ""), 0);
    EXPECT_EQ(ReadFile("ab.txt"), "ab");
}

// Empty text is refused with -1 before the file is touched: replacing does not truncate an
// existing file, and appending does not create a missing one.
TEST_F(SaveStringToFileTest, EmptyTextTouchesNothing)
{
    WriteFile("keep.txt", "kept");
    EXPECT_EQ(SaveStringToFile("", "keep.txt", false, ""), -1);
    EXPECT_EQ(ReadFile("keep.txt"), "kept");
    EXPECT_EQ(SaveStringToFile("", "missing.txt", true, ""), -1);
    EXPECT_FALSE(fs::exists("missing.txt"));
}

// A failed save is told to the caller only by -5. It must raise no alarm of its own, so the end of
// the test checks that there is no report file, beep, datagram or syslog count.
TEST_F(SaveStringToFileTest, FileErrorsGiveMinusFiveAndNoReport)
{
    fs::create_directory("folder");
    EXPECT_EQ(SaveStringToFile("x", "no-such-folder/f.txt", false, ""), -5);
    EXPECT_EQ(SaveStringToFile("x", "folder", false, ""), -5);
    EXPECT_EQ(SaveStringToFile("x", "folder", true, ""), -5);
#ifndef _WIN32
    // On Linux this device opens normally but refuses the data with "no space left", so it covers
    // a failure while writing rather than while opening.
    EXPECT_EQ(SaveStringToFile("x", "/dev/full", false, ""), -5);
#endif
    // Replacing and appending go through different system calls, so each mode needs its own
    // injected failure.
    FailCall(OsCall::ReplaceFiles, "disk on fire");
    EXPECT_EQ(SaveStringToFile("x", "f.txt", false, ""), -5);
    FailCall(OsCall::AppendFile, "cannot look");
    EXPECT_EQ(SaveStringToFile("x", "f.txt", true, ""), -5);

    EXPECT_TRUE(FilesStartingWith("E!").empty());
    EXPECT_TRUE(gFake.Beeps.empty());
    EXPECT_TRUE(gFake.Datagrams.empty());
    EXPECT_EQ(gGlobalSettings.SyslogCounter, 0);
}

TEST(BooleanTStr, ChoosesTheText)
{
    EXPECT_EQ(BooleanTStr(true, "True", "False"), "True");
    EXPECT_EQ(BooleanTStr(false, "True", "False"), "False");
    EXPECT_EQ(BooleanTStr(false, "x", ""), "");
}

class GetHostNameTest : public FakeOsTest {};

TEST_F(GetHostNameTest, ReturnsAndKeepsTheName)
{
    gGlobalSettings.HostName.clear();
    gFake.ComputerName = "DESK-42";
    EXPECT_EQ(GetHostName(), "DESK-42");
    EXPECT_EQ(GetHostName(), "DESK-42");
    EXPECT_EQ(gGlobalSettings.HostName, "DESK-42");
}

// The size of 253 includes the closing NUL, so 252 characters is the longest name that fits. The
// second call also shows that an earlier refusal does not stick.
TEST_F(GetHostNameTest, LongestNameFitsAndLongerIsRefused)
{
    gFake.ComputerName = std::string(253, 'n');
    EXPECT_EQ(GetHostName(), "");  // 253 and the NUL do not fit the size 253
    gFake.ComputerName = std::string(252, 'n');
    EXPECT_EQ(GetHostName(), std::string(252, 'n'));
}

// A refusal by the system is an ordinary outcome and leaves no report, unlike the thrown failure
// in the next test.
TEST_F(GetHostNameTest, RefusalGivesAnEmptyName)
{
    gFake.ComputerNameRefused = true;
    EXPECT_EQ(GetHostName(), "");
    EXPECT_TRUE(FilesStartingWith("E!").empty());
}

// A stored name does not spare the system call: with "BEFORE" in place the failure is still met,
// and the caller gets an empty string, not the old name. The setting itself stays unchanged.
TEST_F(GetHostNameTest, FailureIsReportedAndKeepsThePreviousName)
{
    gGlobalSettings.HostName = "BEFORE";
    FailCall(OsCall::GetComputerName, "name service gone");
    EXPECT_EQ(GetHostName(), "");
    EXPECT_EQ(gGlobalSettings.HostName, "BEFORE");
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find("<Function>yarv32.GetHostName</Function>\r\n"), std::string::npos);
    EXPECT_NE(report.find("<Trace>0</Trace>\r\n"), std::string::npos);
    EXPECT_NE(report.find("<e.Message>name service gone</e.Message>\r\n"), std::string::npos);
}

class FormattedTimeTest : public FakeOsTest {};

TEST_F(FormattedTimeTest, RendersTheTimeOfDay)
{
    EXPECT_EQ(FormattedTime(0.5), "12:00:00.000");
    EXPECT_EQ(FormattedTime(0.0), "00:00:00.000");
    EXPECT_EQ(FormattedTime(45356.75), "18:00:00.000");          // the date part is ignored
    // A day has 86400000 ms, so this value is 1234 ms after midnight.
    EXPECT_EQ(FormattedTime(1.0 / 86400000.0 * 1234), "00:00:01.234");
    // Only about 0.0009 ms short of midnight, so rounding to whole milliseconds reaches 24:00 and
    // must wrap to zero.
    EXPECT_EQ(FormattedTime(0.99999999999), "00:00:00.000");      // rounds to the next day
    // The sign is dropped from the fraction: 0.25 of a day is 06:00, not 18:00.
    EXPECT_EQ(FormattedTime(-1.25), "06:00:00.000");              // before 1899: the fraction counts
    gFake.TimeSeparator = ".";
    EXPECT_EQ(FormattedTime(0.5), "12.00.00.000");
}

// Exactly -1.0 is a marker for the current time, read from the system clock, and not a date value.
TEST_F(FormattedTimeTest, MinusOneIsNow)
{
    gFake.Clock = {At(2026, 12, 17, 23, 59, 58, 7)};
    EXPECT_EQ(FormattedTime(-1.0), "23:59:58.007");
}

TEST_F(FormattedTimeTest, NotANumberIsReportedAndGivesEmpty)
{
    EXPECT_EQ(FormattedTime(std::numeric_limits<double>::quiet_NaN()), "");
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadFile(reports[0]).find("<ClassName>EConvertError</ClassName>"), std::string::npos);
}

class MachineUpTimeTest : public FakeOsTest {};

// Milliseconds are cut off, not rounded, and Days is worked out from the whole seconds too, so 999
// ticks give 0 in both. For 100000000 ticks, 100000 s is one day plus 13600 s, which is 3 h 46 min
// 40 s. TickCount keeps the full count. The last case is the largest value a signed 64-bit count
// can hold.
TEST_F(MachineUpTimeTest, WorkedValues)
{
    struct Case {
        std::uint64_t Ticks;
        const char* Text;
        double Days;
    };
    const Case cases[] = {
        {0, "0w0d00h00m00s", 0},
        {999, "0w0d00h00m00s", 0},
        {86399999, "0w0d23h59m59s", 0.99998842593},
        {100000000, "0w1d03h46m40s", 1.15740740741},
        {604800000, "1w0d00h00m00s", 7},
        {190387123, "0w2d04h53m07s", 2.20355324074},
        {4294967295u, "7w0d17h02m47s", 49.71026620370},
        // Past 2^32 ms the count goes on: a desk up for 60.02 days.
        {4294967296u, "7w0d17h02m47s", 49.71026620370},
        {5185728000u, "8w4d00h28m48s", 60.02},
        {9223372036854775807u, "15250284452w3d07h12m55s", 106751991167.30064},
    };
    for (const auto& c : cases) {
        gFake.TickCount = c.Ticks;
        const tMachineUpTime up = MachineUpTime();
        EXPECT_EQ(up.Text, c.Text) << c.Ticks;
        EXPECT_EQ(up.TickCount, static_cast<std::int64_t>(c.Ticks));
        // The tolerance grows with the value, since the expected days range from 0 to about 1e11
        // and are written with limited digits.
        EXPECT_NEAR(up.Days, c.Days, 1e-10 * (1 + c.Days)) << c.Ticks;
    }
}

TEST_F(MachineUpTimeTest, FailureLeavesAFreshRecordAndReports)
{
    FailCall(OsCall::GetTickCount64, "no clock", 1);
    const tMachineUpTime up = MachineUpTime();
    EXPECT_EQ(up.Text, "");
    EXPECT_EQ(up.TickCount, 0);
    EXPECT_EQ(up.Days, 0.0);
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadFile(reports[0]).find("<Function>yarv32.MachineUpTime</Function>"),
              std::string::npos);
}

// The names are fixed texts, whereas what typeid returns differs between compilers. They end up in
// the ClassName field of reports, so changing one changes the report.
TEST(ExceptionClassName, NamesOwnAndStandardTypes)
{
    EXPECT_EQ(ExceptionClassName(ESocketError("x")), "ESocketError");
    EXPECT_EQ(ExceptionClassName(EInOutError("x")), "EInOutError");
    EXPECT_EQ(ExceptionClassName(ExampleError("x")), "ExampleError");
    EXPECT_EQ(ExceptionClassName(std::bad_alloc()), "std::bad_alloc");
    EXPECT_EQ(ExceptionClassName(std::out_of_range("x")), "std::out_of_range");
    EXPECT_EQ(ExceptionClassName(std::length_error("x")), "std::length_error");
    EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "std::runtime_error");
    EXPECT_EQ(ExceptionClassName(std::exception()), "std::exception");
}

class CaptureTest : public FakeOsTest {};

// The lambda holds logRec by reference, so the step set just before the throw is still there when
// the report is written. RunCaptured swallows the exception and returns false; one failure gives
// one report, four beeps and one datagram.
TEST_F(CaptureTest, ReportsOnceWithTheStepReached)
{
    tLogRec logRec;
    const bool finished = RunCaptured("yarv32.Example", logRec, [&] {
        logRec.Trace = 305;
        throw std::out_of_range("index 9");
    });
    EXPECT_FALSE(finished);
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find("<Function>yarv32.Example</Function>\r\n<CallingFunction></CallingFunction>\r\n<Trace>305</Trace>"),
              std::string::npos);
    EXPECT_NE(report.find("<ClassName>std::out_of_range</ClassName>\r\n<e.Message>index 9</e.Message>\r\n<SQL></SQL>\r\n<Notes></Notes>\r\n<Count>0</Count>"),
              std::string::npos);
    EXPECT_EQ(gFake.Beeps.size(), 4u);
    EXPECT_EQ(gFake.Datagrams.size(), 1u);
}

// An int is not a std::exception, so RunCaptured lets it through to the caller and writes no
// report.
TEST_F(CaptureTest, OtherExceptionTypesPassThrough)
{
    tLogRec logRec;
    EXPECT_THROW(RunCaptured("yarv32.Example", logRec, [] { throw 7; }), int);
    EXPECT_TRUE(FilesStartingWith("E!").empty());
}

// The {selfname} part of the pattern is replaced by the program's name, and the rest is kept as
// written.
TEST_F(CaptureTest, CustomFileNamePatternIsUsed)
{
    gGlobalSettings.ExceptionFileName = "custom-{selfname}.xml";
    tLogRec logRec;
    RunCaptured("yarv32.Example", logRec, [] { throw std::runtime_error("x"); });
    EXPECT_TRUE(fs::exists("custom-Generate_SendPageViaKAVIIMS.xml"));
}
