/*
 * Checks what SaveExceptionRecAsXML does with an exception record: it writes an XML file, plays
 * four tones and sends a syslog datagram naming the file, in that order. Tests script clock
 * readings and failures in gFake before the call, then compare the tones and datagrams recorded
 * there, while the reports are real files at relative paths. The routine reads the clock for the
 * DateTime line and again for the file name, and failures inside it can produce nested reports
 * through the same path. The expected counts need each test to start without E! files or recorded
 * calls and with the syslog counter at zero.
 */
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fake_os.h"
#include "yarv32.h"

using namespace Yarv32;
using namespace KavTest;
namespace fs = std::filesystem;

namespace {

// Base record that the tests alter field by field. CallingFunction, SQL, Notes and Count keep
// their defaults, which the full report in WorkedExample shows as empty elements and a count of 0.
// Changing a value here changes the texts that many tests expect.
tExceptionRec WorkedExampleRec()
{
    tExceptionRec rec;
    rec.Function = "KAVLib.Generate_SendPageViaKAVIIMS";
    rec.ClassName = "ExampleError";
    rec.Message = "value out of range";
    rec.Trace = 200;
    rec.Beep = true;
    return rec;
}

}  // namespace

class ExceptionReportTest : public FakeOsTest {};

TEST_F(ExceptionReportTest, WorkedExample)
{
    // The first reading, .250, lands in the DateTime line and the second, .266, in the file name.
    // Equal readings would hide a mix-up of the two.
    gFake.Clock = {At(2024, 3, 5, 9, 7, 41, 250), At(2024, 3, 5, 9, 7, 41, 266)};
    // In milliseconds: 190387 whole seconds are 2 days (172800), 4 hours (14400), 53 minutes
    // (3180) and 7 seconds, which gives 0w2d04h53m07s. The remaining 123 ms are dropped.
    gFake.TickCount = 190387123;

    const std::string name = SaveExceptionRecAsXML(WorkedExampleRec());

    EXPECT_EQ(name, "E!Generate_SendPageViaKAVIIMS-20240305090741266.xml");
    EXPECT_EQ(ReadFile(name),
              "<xml>\r\n"
              "<Exception>\r\n"
              "<DateTime>2024-03-05 09:07:41.250</DateTime>\r\n"
              "<MachineUpTime>0w2d04h53m07s</MachineUpTime>\r\n"
              "<SelfName>Generate_SendPageViaKAVIIMS</SelfName>\r\n"
              "<Version>2022.8.16.1833</Version>\r\n"
              "<Function>KAVLib.Generate_SendPageViaKAVIIMS</Function>\r\n"
              "<CallingFunction></CallingFunction>\r\n"
              "<Trace>200</Trace>\r\n"
              "<HostName>PC-0117</HostName>\r\n"
              "<ClassName>ExampleError</ClassName>\r\n"
              "<e.Message>value out of range</e.Message>\r\n"
              "<SQL></SQL>\r\n"
              "<Notes></Notes>\r\n"
              "<Count>0</Count>\r\n"
              "</Exception>\r\n"
              "</xml>\r\n");
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> tones = {
        {200, 50}, {400, 50}, {800, 50}, {1600, 50}};
    EXPECT_EQ(gFake.Beeps, tones);
    // ASSERT stops the test here, because the next check indexes the vector and would read past
    // its end if nothing had been sent.
    ASSERT_EQ(gFake.Datagrams.size(), 1u);
    // The two 00001 values differ in meaning: the one after the program name is the running syslog
    // counter, the one in (ID=00001) is the message ID, from which the leading <0> also comes.
    EXPECT_EQ(gFake.Datagrams[0],
              "<0>Generate_SendPageViaKAVIIMS:00001 EXCEPTION:Func=KAVLib.Generate_SendPageViaKAVIIMS "
              "Trace=200 File=\"E!Generate_SendPageViaKAVIIMS-20240305090741266.xml\" "
              "SelfNameGenerate_SendPageViaKAVIIMS Version=2022.8.16.1833 H=PC-0117 (ID=00001)");
    EXPECT_EQ(gFake.DatagramPorts, std::vector<std::int32_t>{514});
    EXPECT_EQ(gGlobalSettings.SyslogCounter, 1);
}

TEST_F(ExceptionReportTest, ValuesStandUnescapedAndLineBreaksSpread)
{
    tExceptionRec rec = WorkedExampleRec();
    rec.Message = "first\r\nsecond <&>";
    rec.SQL = "select 1";
    rec.CallingFunction = "Caller()";
    rec.Notes = "n";
    rec.Count = 3;
    rec.Trace = -4;
    const std::string report = ReadFile(SaveExceptionRecAsXML(rec));
    EXPECT_NE(report.find("<e.Message>first\r\nsecond <&></e.Message>\r\n"), std::string::npos);
    // Neighbouring elements are searched for as one string, so this also fixes their order and the
    // CR LF between them, not just their values.
    EXPECT_NE(report.find("<CallingFunction>Caller()</CallingFunction>\r\n<Trace>-4</Trace>"),
              std::string::npos);
    EXPECT_NE(report.find("<SQL>select 1</SQL>\r\n<Notes>n</Notes>\r\n<Count>3</Count>"),
              std::string::npos);
}

TEST_F(ExceptionReportTest, FileNamePatterns)
{
    struct Case {
        const char* Pattern;
        const char* Expected;
    };
    // A placeholder is replaced at its first occurrence only and must match in case, so the second
    // {selfname} and the capitalised {SelfName} stay as text. The names expected in the rows all
    // differ, so no row meets a file left by an earlier one and gets a suffix.
    const Case cases[] = {
        {"", "E!Generate_SendPageViaKAVIIMS-20240305090741250.xml"},
        {"{selfname}-{selfname}.xml", "Generate_SendPageViaKAVIIMS-{selfname}.xml"},
        {"{SelfName}-{timestamp}.log", "{SelfName}-20240305090741250.log"},
        {"fixed.xml", "fixed.xml"},
    };
    for (const auto& c : cases) {
        tExceptionRec rec = WorkedExampleRec();
        rec.FileName = c.Pattern;
        EXPECT_EQ(SaveExceptionRecAsXML(rec), c.Expected);
        // The returned name alone proves nothing, since the routine returns it even when the write
        // fails; the file has to be looked for.
        EXPECT_TRUE(fs::exists(c.Expected)) << c.Expected;
    }
}

// Reports made in the same millisecond share their name: each later one goes
// to the next free name with a suffix, and its announcement names that file.
TEST_F(ExceptionReportTest, SameMillisecondKeepsEveryReport)
{
    const std::string base = "E!Generate_SendPageViaKAVIIMS-20240305090741250";
    for (int i = 0; i < 3; ++i) {
        tExceptionRec rec = WorkedExampleRec();
        rec.Message = "report " + std::to_string(i);
        // With the clock standing at .250 the three names are base.xml, base-1.xml and base-2.xml:
        // the first report has no suffix and the numbering starts at 1.
        const std::string expected = base + (i == 0 ? "" : "-" + std::to_string(i)) + ".xml";
        EXPECT_EQ(SaveExceptionRecAsXML(rec), expected);
        EXPECT_NE(ReadFile(expected).find("<e.Message>report " + std::to_string(i) + "</e.Message>"),
                  std::string::npos);
        ASSERT_EQ(gFake.Datagrams.size(), static_cast<std::size_t>(i + 1));
        EXPECT_NE(gFake.Datagrams.back().find(" File=\"" + expected + "\" "), std::string::npos);
    }
    EXPECT_EQ(FilesStartingWith("E!").size(), 3u);
    EXPECT_EQ(gGlobalSettings.SyslogCounter, 3);
}

// Where the suffix goes, for patterns with and without an extension.
TEST_F(ExceptionReportTest, SuffixStandsBeforeTheExtension)
{
    // The routine does not create folders, so without this the d.x rows would fail to write, and
    // their second call would find the plain name still free.
    fs::create_directory("d.x");
    struct Case {
        const char* Pattern;
        const char* Second;
    };
    // The suffix goes before the last dot of the file name itself: r.a.xml becomes r.a-1.xml. A
    // dot in the folder part does not count, so d.x/report becomes d.x/report-1 and not
    // d-1.x/report.
    const Case cases[] = {
        {"fixed.xml", "fixed-1.xml"},
        {"noext", "noext-1"},
        {"d.x/report", "d.x/report-1"},
        {"d.x/r.a.xml", "d.x/r.a-1.xml"},
    };
    for (const auto& c : cases) {
        tExceptionRec rec = WorkedExampleRec();
        rec.FileName = c.Pattern;
        EXPECT_EQ(SaveExceptionRecAsXML(rec), c.Pattern);
        EXPECT_EQ(SaveExceptionRecAsXML(rec), c.Second);
        EXPECT_TRUE(fs::is_regular_file(c.Second)) << c.Second;
    }
}

// Whatever stands at the report's name (a folder, a FIFO, a link) is passed
// over without waiting and without being written into.
TEST_F(ExceptionReportTest, NameHeldByAnotherObjectIsPassedOver)
{
    const std::string base = "E!Generate_SendPageViaKAVIIMS-20240305090741250";
    fs::create_directory(base + ".xml");
#ifndef _WIN32
    // Opening a FIFO for writing normally blocks until a reader appears, and there is none here,
    // so a routine that opened this name in the plain way would hang the test.
    ASSERT_EQ(mkfifo((base + "-1.xml").c_str(), 0666), 0);
    // The link's target does not exist. A check that follows links would take this name as free,
    // and a plain open would create elsewhere.xml through it; the check for that file below
    // catches this.
    fs::create_symlink("elsewhere.xml", base + "-2.xml");
    const std::string expected = base + "-3.xml";
#else
    const std::string expected = base + "-1.xml";
#endif
    EXPECT_EQ(SaveExceptionRecAsXML(WorkedExampleRec()), expected);
    EXPECT_NE(ReadFile(expected).find("<e.Message>value out of range</e.Message>"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(base + ".xml"));
    EXPECT_FALSE(fs::exists("elsewhere.xml"));
    ASSERT_EQ(gFake.Datagrams.size(), 1u);
    EXPECT_NE(gFake.Datagrams[0].find(" File=\"" + expected + "\" "), std::string::npos);
}

// A report that cannot be written leaves nothing; the tones and the
// announcement follow, and the announcement names no file: a name there
// would send the reader to a file that is not there. The routine still
// returns the name it meant.
TEST_F(ExceptionReportTest, FailedWriteLeavesNoFile)
{
    // The last argument limits the failure to one call; without it the failure repeats at every
    // call until gFake.Failures is cleared.
    FailCall(OsCall::CreateNewFile, "disk gone", 1);
    EXPECT_EQ(SaveExceptionRecAsXML(WorkedExampleRec()),
              "E!Generate_SendPageViaKAVIIMS-20240305090741250.xml");
    EXPECT_TRUE(FilesStartingWith("E!").empty());
    EXPECT_EQ(gFake.Beeps.size(), 4u);
    ASSERT_EQ(gFake.Datagrams.size(), 1u);
    EXPECT_NE(gFake.Datagrams[0].find(" Trace=200 File=\"\" SelfNameGenerate_SendPageViaKAVIIMS "),
              std::string::npos) << gFake.Datagrams[0];
}

TEST_F(ExceptionReportTest, BeepFalsePlaysNoTone)
{
    tExceptionRec rec = WorkedExampleRec();
    rec.Beep = false;
    SaveExceptionRecAsXML(rec);
    EXPECT_TRUE(gFake.Beeps.empty());
    // Beep silences the tones alone; the file and the announcement are still expected.
    EXPECT_EQ(FilesStartingWith("E!").size(), 1u);
    EXPECT_EQ(gFake.Datagrams.size(), 1u);
}

TEST_F(ExceptionReportTest, UnwritableReportStillSoundsAndAnnounces)
{
    tExceptionRec rec = WorkedExampleRec();
    // The folder is missing on purpose, so here the real file system refuses the write instead of
    // a scripted failure. The placeholder is still filled in for the returned name.
    rec.FileName = "missing-folder/{timestamp}.xml";
    EXPECT_EQ(SaveExceptionRecAsXML(rec), "missing-folder/20240305090741250.xml");
    EXPECT_FALSE(fs::exists("missing-folder"));
    EXPECT_EQ(gFake.Beeps.size(), 4u);
    ASSERT_EQ(gFake.Datagrams.size(), 1u);
    EXPECT_NE(gFake.Datagrams[0].find(" File=\"\" "), std::string::npos) << gFake.Datagrams[0];
}

TEST_F(ExceptionReportTest, FailedUpTimeLeavesItsLineEmptyAndReportsFirst)
{
    gFake.Clock = {At(2024, 3, 5, 9, 7, 41, 250), At(2024, 3, 5, 9, 7, 41, 260),
                   At(2024, 3, 5, 9, 7, 41, 270), At(2024, 3, 5, 9, 7, 41, 280)};
    // Failing once matters: the nested report asks for the up time again and must get it, while
    // the outer one is left with an empty element.
    FailCall(OsCall::GetTickCount64, "tick gone", 1);
    SaveExceptionRecAsXML(WorkedExampleRec());
    // The nested report of MachineUpTime reads the clock at 260 and 270; the
    // outer report goes on and names its file at 280.
    const std::string outer = ReadFile("E!Generate_SendPageViaKAVIIMS-20240305090741280.xml");
    EXPECT_NE(outer.find("<MachineUpTime></MachineUpTime>\r\n"), std::string::npos);
    EXPECT_NE(outer.find("<Function>KAVLib.Generate_SendPageViaKAVIIMS</Function>"),
              std::string::npos);
    const std::string nested = ReadFile("E!Generate_SendPageViaKAVIIMS-20240305090741270.xml");
    EXPECT_NE(nested.find("<Function>yarv32.MachineUpTime</Function>"), std::string::npos);
    EXPECT_NE(nested.find("<MachineUpTime>0w2d04h53m07s</MachineUpTime>"), std::string::npos);
    // The nested report is finished while the outer one is still being built, so its announcement
    // goes out first and takes counter 00001, leaving 00002 for the outer report.
    ASSERT_EQ(gFake.Datagrams.size(), 2u);
    EXPECT_NE(gFake.Datagrams[0].find(":00001 EXCEPTION:Func=yarv32.MachineUpTime Trace=0 "),
              std::string::npos);
    EXPECT_NE(gFake.Datagrams[1].find(":00002 EXCEPTION:Func=KAVLib.Generate_SendPageViaKAVIIMS"),
              std::string::npos);
}

TEST_F(ExceptionReportTest, OwnFailureIsReportedThroughItself)
{
    // Only the first tone fails. The nested report plays its own tones and can therefore go on to
    // its announcement.
    FailCall(OsCall::Beep, "speaker gone", 1);
    tExceptionRec rec = WorkedExampleRec();
    rec.SQL = "kept sql";
    rec.Notes = "kept notes";
    rec.Count = 9;
    // Two readings for each report: 250 and 266 serve the one that fails, 300 and 316 the nested
    // one. The caller still gets the outer name, ending in 266.
    gFake.Clock = {At(2024, 3, 5, 9, 7, 41, 250), At(2024, 3, 5, 9, 7, 41, 266),
                   At(2024, 3, 5, 9, 7, 41, 300), At(2024, 3, 5, 9, 7, 41, 316)};
    EXPECT_EQ(SaveExceptionRecAsXML(rec), "E!Generate_SendPageViaKAVIIMS-20240305090741266.xml");
    const std::string nested = ReadFile("E!Generate_SendPageViaKAVIIMS-20240305090741316.xml");
    // Function and Trace now describe the place of the new failure, and the message is the new one
    // too, while SQL, Notes and Count are carried over from the record being reported.
    EXPECT_NE(nested.find("<Function>yarv32.SaveExceptionRecAsXML</Function>\r\n"
                          "<CallingFunction></CallingFunction>\r\n<Trace>460</Trace>"),
              std::string::npos);
    EXPECT_NE(nested.find("<ClassName>ExampleError</ClassName>\r\n<e.Message>speaker gone</e.Message>\r\n"
                          "<SQL>kept sql</SQL>\r\n<Notes>kept notes</Notes>\r\n<Count>9</Count>"),
              std::string::npos);
    // The failed report sent no syslog line of its own; the nested one did.
    ASSERT_EQ(gFake.Datagrams.size(), 1u);
    EXPECT_NE(gFake.Datagrams[0].find("Func=yarv32.SaveExceptionRecAsXML Trace=460"),
              std::string::npos);
}

TEST_F(ExceptionReportTest, RepeatingFailureIsBounded)
{
    // Every clock reading moves on a millisecond so that each report keeps
    // its own file.
    for (int ms = 0; ms < 100; ++ms) gFake.Clock.push_back(At(2024, 3, 5, 9, 7, 41, ms));
    // No limit is given, so the announcement of each nested report fails as well. Without a bound
    // in the routine this would recurse without end.
    FailCall(OsCall::UdpCreate, "Socket Error # 10013 Permission denied");

    SaveExceptionRecAsXML(WorkedExampleRec());

    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 3u);  // the report, its UDP failure, one repeat
    // Indexing by age relies on the list being in name order, which is time order here because
    // each name carries a later millisecond.
    EXPECT_NE(ReadFile(reports[0]).find("<Function>KAVLib.Generate_SendPageViaKAVIIMS</Function>"),
              std::string::npos);
    EXPECT_NE(ReadFile(reports[1]).find("<Function>yarv32.PostUDPMessage</Function>"), std::string::npos);
    EXPECT_NE(ReadFile(reports[2]).find("<Function>yarv32.PostUDPMessage</Function>"), std::string::npos);
    EXPECT_NE(ReadFile(reports[1]).find("<Trace>100</Trace>"), std::string::npos);
    // Three reports with four tones each: the failure comes at the announcement, after the tones
    // have played.
    EXPECT_EQ(gFake.Beeps.size(), 12u);
    EXPECT_TRUE(gFake.Datagrams.empty());
    // The counter moves on for each attempted message, even though none of the three was sent.
    EXPECT_EQ(gGlobalSettings.SyslogCounter, 3);

    // The bound is per chain: a later report starts afresh.
    gFake.Failures.clear();
    SaveExceptionRecAsXML(WorkedExampleRec());
    EXPECT_EQ(gFake.Datagrams.size(), 1u);
}
