/*
 * Runs the command-line front end against a fake operating system and compares its console text,
 * and the files it leaves in the working folder, with what each argument list should give. A test
 * first arranges the fake's clock, computer name or a failing call, then calls Frontend::Run() and
 * reads gFake.Console and the files. gFake keeps its state between runs, so the loops that compare
 * console text clear it and set the clock readings to zero before each run. A failed generation
 * still returns 0, so failures are recognised by the console text and the files, not by the exit
 * code.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_os.h"
#include "frontend.h"

using namespace KavTest;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Gives the tests a fixed computer name and clock, because both end up in the default message and
// so in the expected texts.
class FrontendTest : public FakeOsTest {
protected:
    void SetUp() override
    {
        FakeOsTest::SetUp();
        // Starting from empty settings makes sure that values checked after a run were set by that
        // run and not by an earlier test.
        Yarv32::gGlobalSettings = Yarv32::tGlobalSettings{};  // the front end fills it
        gFake.ComputerName = "OPS-DESK-3";
        // Two different seconds show which reading goes where: the default message takes the first
        // (08:30:15), the example in the usage text the second (08:30:16), although the usage is
        // printed earlier.
        gFake.Clock = {At(2026, 12, 17, 8, 30, 15, 5), At(2026, 12, 17, 8, 30, 16, 0)};
    }
};

TEST_F(FrontendTest, NoArgumentsPrintsUsageAndGeneratesFromDefaults)
{
    EXPECT_EQ(Frontend::Run({}), 0);
    // The whole output is compared, so order, blank lines and CR LF ends count too.
    EXPECT_EQ(gFake.Console,
              " Generate_SendPageViaKAVIIMS v2022.8.16.1833 *\r\n"
              " Param 1=Pager No,2=\"Message to be sent\" 3=\"syslog_srvr\"\r\n"
              " Param 1 may be a list: 501689,501690,4711 (one sign-in for them all)\r\n"
              " Eg:-\r\n"
              " Generate_SendPageViaKAVIIMS 501689 \"TEST PAGE AT 08:30:16\" 192.168.0.1\r\n"
              "\r\n"
              " To run the output Javascript file you will need to have installed NodeJS and downloaded the Puppeteer JS library.\r\n"
              " Ie:-\r\n"
              "   npm i puppeteer\r\n"
              "   npm i puppeteer-core\r\n"
              "\r\n"
              " iPagerNo=501689\r\n"
              " sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n"
              " sSyslogSrv=\r\n"
              "\r\n"
              " Done! Run:- node SendPageViaKAVIIMS.js\r\n");
    const std::string script = ReadFile("SendPageViaKAVIIMS.js");
    EXPECT_NE(script.find("\"#pager_id_to\",\"501689\");"), std::string::npos);
    // The blank before the message separates it from the time that the script puts in front when
    // it runs.
    EXPECT_NE(script.find("+\" NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\");"), std::string::npos);
    EXPECT_EQ(Yarv32::gGlobalSettings.HostName, "OPS-DESK-3");
    EXPECT_EQ(Yarv32::gGlobalSettings.SelfName, "Generate_SendPageViaKAVIIMS");
}

TEST_F(FrontendTest, BannerIsWrittenInTwoParts)
{
    Frontend::Run({"1", "m", "s"});
    // rfind() with position 0 can match only at the start, so this asks whether the output begins
    // with the banner.
    EXPECT_EQ(gFake.Console.rfind(" Generate_SendPageViaKAVIIMS v2022.8.16.1833 *\r\n", 0), 0u);
    // Seven writes: two for the banner, four for the three echoed values and the blank line, one
    // for the closing line. Joining or splitting writes changes the count even when the text stays
    // the same.
    EXPECT_EQ(gFake.ConsoleWrites, 1u + 1u + 4u + 1u);
}

TEST_F(FrontendTest, ArgumentsInForce)
{
    struct Case {
        Strings Arguments;
        const char* Echo;
    };
    // The echo shows the values in force, not the raw arguments. A pager that is no number becomes
    // 0 ("12a"), and $ marks hexadecimal read as a signed 32-bit value, so $FFFFFFFF gives -1. An
    // empty message falls back to the default, blanks around a message are kept here, and a fourth
    // argument is dropped.
    const Case cases[] = {
        {{"123", "Fire at depot", "10.0.0.9"},
         " iPagerNo=123\r\n sMsg=Fire at depot\r\n sSyslogSrv=10.0.0.9\r\n\r\n"},
        {{"42"}, " iPagerNo=42\r\n sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n sSyslogSrv=\r\n\r\n"},
        {{"12a", "m"}, " iPagerNo=0\r\n sMsg=m\r\n sSyslogSrv=\r\n\r\n"},
        {{"-7", "", "srv"}, " iPagerNo=-7\r\n sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n sSyslogSrv=srv\r\n\r\n"},
        {{"$FFFFFFFF", " padded "}, " iPagerNo=-1\r\n sMsg= padded \r\n sSyslogSrv=\r\n\r\n"},
        {{"1", "a", "b", "ignored"}, " iPagerNo=1\r\n sMsg=a\r\n sSyslogSrv=b\r\n\r\n"},
    };
    for (const auto& c : cases) {
        gFake.Console.clear();
        // Back to the first clock entry, since the default message is expected to say 08:30:15 in
        // every case that uses it.
        gFake.ClockReadings = 0;
        EXPECT_EQ(Frontend::Run(c.Arguments), 0);
        EXPECT_EQ(gFake.Console,
                  std::string(" Generate_SendPageViaKAVIIMS v2022.8.16.1833 *\r\n") + c.Echo +
                      " Done! Run:- node SendPageViaKAVIIMS.js\r\n");
    }
}

// Under a locale in another character set (here ISO-8859-1) the console
// shows the texts in that set, as the operator's terminal reads them, and
// the script gets them in UTF-8: the message and the syslog server as typed,
// the default message with the computer's name.
TEST_F(FrontendTest, ConsoleInTheLocalesSetScriptInUtf8)
{
    gFake.TypedToUtf8 = Latin1ToUtf8;
    gFake.ComputerName = "POSTE-\xC9T\xC9";
    struct Case {
        Strings Arguments;
        const char* Echo;
        // End of the script row that types the message, in UTF-8: the single byte E0 typed in the
        // message must arrive as C3 A0.
        const char* Paged;
        const char* Server;
    };
    // The literals are broken after \xE9 because the c of "cluse" is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    const Case cases[] = {
        {{"1", "Crue \xE0 l'\xE9" "cluse", "h\xF4te"}, " sMsg=Crue \xE0 l'\xE9" "cluse\r\n sSyslogSrv=h\xF4te\r\n",
         "+\" Crue \xC3\xA0 l'\xC3\xA9" "cluse\");", "var syslogSrvr=\"h\xC3\xB4te\";"},
        {{"1"}, " sMsg=NODEJS TEST PAGE SENT FROM POSTE-\xC9T\xC9 AT 08:30:15\r\n sSyslogSrv=\r\n",
         "+\" NODEJS TEST PAGE SENT FROM POSTE-\xC3\x89T\xC3\x89 AT 08:30:15\");", "var syslogSrvr=\"\";"},
    };
    for (const auto& c : cases) {
        gFake.Console.clear();
        gFake.ClockReadings = 0;
        EXPECT_EQ(Frontend::Run(c.Arguments), 0);
        EXPECT_NE(gFake.Console.find(c.Echo), std::string::npos) << gFake.Console;
        const std::string script = ReadFile("SendPageViaKAVIIMS.js");
        EXPECT_NE(script.find(c.Paged), std::string::npos);
        EXPECT_NE(script.find(c.Server), std::string::npos);
    }
}

TEST_F(FrontendTest, EmptyFirstArgumentPrintsUsage)
{
    // An empty pager counts as none given: the usage appears and the pager falls back to 501689,
    // but the message that follows is still used.
    Frontend::Run({"", "message"});
    EXPECT_NE(gFake.Console.find(" Eg:-\r\n"), std::string::npos);
    EXPECT_NE(gFake.Console.find(" iPagerNo=501689\r\n sMsg=message\r\n"), std::string::npos);
}

TEST_F(FrontendTest, GeneratorFailurePrintsFailedAndExitsZero)
{
    // The generator asks whether files exist when it looks for a browser, so this fails inside the
    // generator, after the values have been echoed.
    FailCall(OsCall::FileExists, "drive not ready", 1);
    EXPECT_EQ(Frontend::Run({"1"}), 0);
    const std::string tail = " sSyslogSrv=\r\n\r\n Failed!\r\n";
    ASSERT_GE(gFake.Console.size(), tail.size());
    EXPECT_EQ(gFake.Console.substr(gFake.Console.size() - tail.size()), tail);
    // The failure also leaves one error report, a file whose name starts with E!.
    EXPECT_EQ(FilesStartingWith("E!").size(), 1u);
}

TEST_F(FrontendTest, HostNameFailureLeavesTheNameEmpty)
{
    FailCall(OsCall::GetComputerName, "refused", 1);
    // The report reads the clock twice before the message is built.
    gFake.Clock = {At(2026, 12, 17, 8, 30, 14, 0), At(2026, 12, 17, 8, 30, 14, 1),
                   At(2026, 12, 17, 8, 30, 15, 5)};
    Frontend::Run({"1"});
    // Two blanks stand between FROM and AT because the name between them is empty; the run goes on
    // in spite of the reported failure.
    EXPECT_NE(gFake.Console.find(" sMsg=NODEJS TEST PAGE SENT FROM  AT 08:30:15\r\n"), std::string::npos);
    EXPECT_EQ(FilesStartingWith("E!").size(), 1u);
}

TEST_F(FrontendTest, ConsoleFailureEscapes)
{
    FailCall(OsCall::ConsoleWrite, "Console write failed: No space left on device");
    // Unlike a generator failure, which ends in " Failed!" and 0, a console that cannot be written
    // lets the exception out of Run().
    EXPECT_THROW(Frontend::Run({"1"}), ExampleError);
}

// A pager list: shown as used, and its script; a list that cannot be used
// is shown as given, with the reason before " Failed!", and writes nothing.
TEST_F(FrontendTest, PagerList)
{
    // 0007 and 7 are the same pager, and the second 501689 is a repeat: the first occurrence keeps
    // its place, which leaves 501689,7.
    EXPECT_EQ(Frontend::Run({"501689,0007,7,501689", "call-out", "10.0.0.9"}), 0);
    EXPECT_EQ(gFake.Console,
              " Generate_SendPageViaKAVIIMS v2022.8.16.1833 *\r\n"
              " iPagerNo=501689,7\r\n"
              " sMsg=call-out\r\n"
              " sSyslogSrv=10.0.0.9\r\n"
              "\r\n"
              " Done! Run:- node SendPageViaKAVIIMS.js\r\n");
    EXPECT_NE(ReadFile("SendPageViaKAVIIMS.js").find("\r\nconst pagers=[\"501689\",\"7\"];\r\n"), std::string::npos);

    struct Case {
        std::string List;
        const char* Reason;
    };
    // Items are counted from 1 and an empty one counts as an item. Blanks are not trimmed, and
    // 2147483648 is one above the largest signed 32-bit number.
    const Case cases[] = {
        {"4711,,12", "item 2 is empty"},
        {"4711, 12", "item 2 (\" 12\") is not decimal digits alone"},
        {"4711,0", "item 2 (\"0\") is not a pager number from 1 to 2147483647"},
        {"1,2147483648", "item 2 (\"2147483648\") is not a pager number from 1 to 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.List);
        // The usable list above, or an earlier case, may have left files, and the check for an
        // empty folder below would then prove nothing.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        gFake.Console.clear();
        gFake.ClockReadings = 0;
        EXPECT_EQ(Frontend::Run({c.List}), 0);
        EXPECT_EQ(gFake.Console, " Generate_SendPageViaKAVIIMS v2022.8.16.1833 *\r\n iPagerNo=" + c.List +
                                     "\r\n sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n sSyslogSrv=\r\n\r\n"
                                     " The pager list cannot be used: " + c.Reason + "\r\n Failed!\r\n");
        // Not even an error report or a log line may appear, so a refused list is not handled like
        // a failed generation.
        EXPECT_TRUE(fs::is_empty(".")) << "a refused list wrote a file";
    }
}

// --list PAGERS [MESSAGE] [SYSLOG-SERVER]: the list script whatever the
// number of pagers, and the job file beside it; the pagers shown as used; a
// list that cannot be used is refused as the positional form refuses it and
// writes nothing. Without --list a comma list gives no job file.
TEST_F(FrontendTest, ListOption)
{
    struct Case {
        Strings Arguments;
        const char* Echo;
        const char* Pagers;   // the script's pagers, "" when nothing may be written
        const char* Reason;   // why the list cannot be used
    };
    // With --list the arguments after it move up by one place. "12a" and "0" are refused here,
    // where the positional "12a" runs as pager 0, and --list alone is an empty list rather than a
    // request for the usage.
    const Case cases[] = {
        {{"--list", "4711", "call-out", "10.0.0.9"}, " iPagerNo=4711\r\n sMsg=call-out\r\n sSyslogSrv=10.0.0.9\r\n\r\n", "\"4711\"", ""},
        {{"--list", "0007,501689,7"}, " iPagerNo=7,501689\r\n sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n sSyslogSrv=\r\n\r\n",
         "\"7\",\"501689\"", ""},
        {{"--list", "4711", "", "srv"}, " iPagerNo=4711\r\n sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n sSyslogSrv=srv\r\n\r\n", "\"4711\"", ""},
        {{"--list", "4711,,12", "m"}, " iPagerNo=4711,,12\r\n sMsg=m\r\n sSyslogSrv=\r\n\r\n", "", "item 2 is empty"},
        {{"--list", "0", "m"}, " iPagerNo=0\r\n sMsg=m\r\n sSyslogSrv=\r\n\r\n", "", "item 1 (\"0\") is not a pager number from 1 to 2147483647"},
        {{"--list", "12a"}, " iPagerNo=12a\r\n sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n sSyslogSrv=\r\n\r\n", "",
         "item 1 (\"12a\") is not decimal digits alone"},
        {{"--list"}, " iPagerNo=\r\n sMsg=NODEJS TEST PAGE SENT FROM OPS-DESK-3 AT 08:30:15\r\n sSyslogSrv=\r\n\r\n", "", "item 1 is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.size() > 1 ? c.Arguments[1] : "(no pagers)");
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        gFake.Console.clear();
        gFake.ClockReadings = 0;
        EXPECT_EQ(Frontend::Run(c.Arguments), 0);
        const std::string banner = " Generate_SendPageViaKAVIIMS v2022.8.16.1833 *\r\n";
        // An empty Reason marks a usable list; the refused ones stop at the continue, as there is
        // no script or job file to read.
        if (*c.Reason != '\0') {
            EXPECT_EQ(gFake.Console, banner + c.Echo + " The pager list cannot be used: " + c.Reason + "\r\n Failed!\r\n");
            EXPECT_TRUE(fs::is_empty(".")) << "a refused list wrote a file";
            continue;
        }
        EXPECT_EQ(gFake.Console, banner + c.Echo + " Done! Run:- node SendPageViaKAVIIMS.js\r\n");
        // The pagers constant belongs to the list script, so finding it for 4711 alone shows that
        // --list chose that script for a single pager.
        EXPECT_NE(ReadFile("SendPageViaKAVIIMS.js").find("\r\nconst pagers=[" + std::string(c.Pagers) + "];\r\n"), std::string::npos);
        // Only the start of the job file is compared, up to the opening quote of the message.
        EXPECT_EQ(ReadFile("PagerJob.json").rfind("{\"pagers\":[" + std::string(c.Pagers) + "],\"message\":\"", 0), 0u);
    }
    // Without the option: a single pager gives the single script, a comma
    // list the list script, and neither a job file.
    for (const Strings& arguments : {Strings{"4711", "m"}, Strings{"4711,4711", "m"}}) {
        SCOPED_TRACE(arguments[0]);
        // Cleared before each run, so that a PagerJob.json found afterwards could only come from
        // this one.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        EXPECT_EQ(Frontend::Run(arguments), 0);
        EXPECT_FALSE(fs::exists("PagerJob.json"));
        // "4711,4711" shrinks to one pager yet must still give the list script: the comma decides,
        // not the number of pagers left.
        const bool list = ReadFile("SendPageViaKAVIIMS.js").find("\r\nconst pagers=[\"4711\"];\r\n") != std::string::npos;
        EXPECT_EQ(list, arguments[0] == "4711,4711");
    }
}
