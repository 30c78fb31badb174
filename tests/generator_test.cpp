// The generator, built with the test settings (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fake_os.h"
#include "fuzz/json_decode.h"
#include "kavlib.h"
#include "script_landmarks.h"
#include "script_text.h"

using namespace KavTest;
using KAVLib::EscapeJsonString;
using KAVLib::Generate_SendPageViaKAVIIMS;
using KAVLib::TrimControlAndBlank;
using Yarv32::tFilePoint;
namespace fs = std::filesystem;

namespace {

const char* const kScript = "SendPageViaKAVIIMS.js";
const char* const kLog = "D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt";

namespace Script = KavTest::Script;

// The script's lines without their CR LF; fails the test on any other line end.
std::vector<std::string> ScriptLines(const std::string& script)
{
    std::string fault;
    auto lines = Script::SplitLines(script, &fault);
    EXPECT_EQ(fault, "");
    return lines;
}

// The first line at or after from that starts with prefix (lines.size() when
// none does): where a row stands, found by its text.
std::size_t RowStartingWith(const std::vector<std::string>& lines, const std::string& prefix, std::size_t from = 0)
{
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) return i;
    }
    return lines.size();
}

// On Windows the browser paths are absolute: their folders must exist. On
// POSIX they are plain file names in the working folder.
void CreateFileAt(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    WriteFile(path, "");
}

void CreateFolderAt(const std::string& path)
{
    fs::create_directories(path);
}

std::string Generate(const std::string& message, std::int32_t pagerNo, const std::string& server)
{
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS(message, pagerNo, server, "Main()"));
    return ReadFile(kScript);
}

}  // namespace

TEST(EscapeJsonString, WritesJsonStringContent)
{
    struct Case {
        std::string In;
        std::string Out;
    };
    const Case cases[] = {
        {"plain text 123", "plain text 123"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"a\nb\r\tc", "a\\u000ab\\u000d\\u0009c"},
        {std::string("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        {"\x7f \x80 \xff Caf\xC3\xA9", "\x7f \x80 \xff Caf\xC3\xA9"},
        {"</script> ' ` ${x} @@PortalAddress@@", "</script> ' ` ${x} @@PortalAddress@@"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeJsonString(c.In), c.Out) << c.In;
}

TEST(TrimControlAndBlank, RemovesCodesUpTo32AtBothEnds)
{
    struct Case {
        std::string In;
        std::string Out;
    };
    const Case cases[] = {
        {"  hello  ", "hello"},
        {"\t\r\n hello world \x01\x1f", "hello world"},
        {"in \t side", "in \t side"},
        {"   ", ""},
        {std::string("\0x\0", 3), "x"},
        {"\x7fx\x7f", "\x7fx\x7f"},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TrimControlAndBlank(c.In), c.Out);
}

TEST(ExpandTemplate, ReplacesMarkersOnceAndEndsLinesWithCrLf)
{
    using KAVLib::ExpandTemplate;
    EXPECT_EQ(ExpandTemplate("a @@X@@ b\n\nc@@Y@@\n", {{"X", "@@Y@@"}, {"Y", "y"}}),
              "a @@Y@@ b\r\n\r\ncy\r\n");
    // A lone @ is text; a text without a line end keeps its last line bare.
    EXPECT_EQ(ExpandTemplate("user@host @@X@@@ @\nend@", {{"X", "x"}}), "user@host x@ @\r\nend@");
    EXPECT_THROW(ExpandTemplate("@@Unknown@@\n", {{"X", "x"}}), std::invalid_argument);
    EXPECT_THROW(ExpandTemplate("@@X\n", {{"X", "x"}}), std::invalid_argument);
}

class GeneratorTest : public FakeOsTest {
protected:
    void SetUp() override
    {
        FakeOsTest::SetUp();
        gFake.Clock = {At(2026, 12, 17, 14, 5, 9, 321)};
    }
};

TEST_F(GeneratorTest, ScriptShape)
{
    const std::string script = Generate("hello", 501689, "");
    const auto lines = ScriptLines(script);
    EXPECT_EQ(lines.size(), Script::kLines);
    EXPECT_EQ(script.find('\t'), std::string::npos);
    EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
    EXPECT_EQ(lines.front(), "/*");
    EXPECT_LT(RowStartingWith(lines, "*/"), Script::kDebugLine);
    EXPECT_EQ(lines[Script::kGuardsStart - 1], "");
    EXPECT_EQ(lines[Script::kGuardsStart].rfind("//---- Guards: ", 0), 0u);
    EXPECT_EQ(lines[Script::kLaunchStart - 2], "//---- End of the guards.");
    EXPECT_EQ(lines[Script::kLaunchStart - 1], "");
    EXPECT_EQ(lines[Script::kLaunchStart].rfind("console.log(thisFileName+\":0 launch()", 0), 0u);
    EXPECT_EQ(lines[Script::kBoardStart - 2], "    }");
    EXPECT_EQ(lines[Script::kBoardStart - 1], "");
    EXPECT_EQ(lines[Script::kBoardStart], "    console.log(thisFileName+\":100 - Scroll to Paging Portal and wait 2 sec (2 sec)\");");
    EXPECT_EQ(lines.back(), "})();");
    // Two rows of the sign-in end with a blank, and keep it.
    std::vector<std::size_t> blankEnded, expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i].back() == ' ') blankEnded.push_back(i);
    }
    const std::string_view signIn = KAVLib::SignInTemplate();
    for (std::size_t at = signIn.find(" \n"); at != std::string_view::npos; at = signIn.find(" \n", at + 1)) {
        expected.push_back(Script::kSignInStart + Script::LineCount(signIn.substr(0, at)));
    }
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(blankEnded, expected);
}

// A script its maintainer can read: no line longer than 160 characters but
// the original's own row with its dated comment (in the sign-in) and the
// rows that carry the message.
TEST_F(GeneratorTest, NoLongLinesButTheOriginalsOwn)
{
    const auto lines = ScriptLines(Generate("short message", 501689, "10.0.0.1"));
    std::vector<std::size_t> longLines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > 160) longLines.push_back(i);
    }
    const std::size_t dated = Script::kSignInStart + Script::LineOf(KAVLib::SignInTemplate(), "//16/8/22 Have seen this expire");
    EXPECT_EQ(longLines, std::vector<std::size_t>{dated});
    EXPECT_NE(lines[dated].find("//16/8/22 Have seen this expire"), std::string::npos);
}

// The keys' spacing is on the typing into the board's fields (10 ms between
// keys), not on every browser command: slowMo stands only in a comment.
TEST_F(GeneratorTest, KeysSpacedOnlyWhereTyped)
{
    const std::string script = Generate("m", 1, "");
    const auto lines = ScriptLines(script);
    std::vector<std::string> slowMo;
    for (const auto& line : lines) {
        if (line.find("slowMo") != std::string::npos) slowMo.push_back(line);
    }
    ASSERT_EQ(slowMo.size(), 1u);
    EXPECT_EQ(slowMo[0].rfind("        //slowMo:10, //Need to slow this down for the entering the pager message.", 0), 0u);
    EXPECT_NE(script.find("  await frame.type(selector,typed,{delay:10});\r\n  pg.lastKeyAt=Date.now();\r\n"), std::string::npos);
    // The read-back types a field again once, slower, its first key as far
    // from the last key typed before it as its keys are from each other.
    EXPECT_NE(script.find("    await f.frame.$eval(f.selector,clearField);\r\n    await sleep(Math.max(0,pg.lastKeyAt+50-Date.now()));\r\n"
                          "    await f.frame.type(f.selector,f.text,{delay:50});\r\n    pg.lastKeyAt=Date.now();\r\n"),
              std::string::npos);
    // Line breaks and tabs reach a field as blanks, typed and read back so.
    EXPECT_NE(script.find("  const typed=boardText(text);\r\n  pg.typed.push({frame:frame,selector:selector,text:typed,step:step});\r\n"),
              std::string::npos);
    EXPECT_NE(script.find("  return text.replace(/\\r\\n|[\\r\\n\\t]/g,\" \");\r\n"), std::string::npos);
    EXPECT_EQ(lines[Script::kPagerTypeLine], "              await typeField(frame2,\"#pager_id_to\",\"1\");");
    EXPECT_EQ(lines[Script::kMessageLine + 1], "              await checkFields(); //Save is clicked only when both fields hold exactly what was typed.");
}

TEST_F(GeneratorTest, LaunchSectionStandsAloneAndIgnoresTheArguments)
{
    const std::string section = KAVLib::GetLaunchScript();
    const auto lines = ScriptLines(section);
    EXPECT_EQ(lines.size(), Script::kLaunchLines);
    EXPECT_EQ(section.substr(section.size() - 9), "    }\r\n\r\n");
    EXPECT_EQ(section, KAVLib::GetLaunchScript());
    const std::string script = Generate("some message", -12, "10.1.2.3");
    EXPECT_NE(script.find(section), std::string::npos);
    for (const char* absent : {"some message", "-12", "10.1.2.3"}) {
        EXPECT_EQ(section.find(absent), std::string::npos) << absent;
    }
}

TEST_F(GeneratorTest, HeaderAndConstants)
{
    const auto lines = ScriptLines(Generate("m", 1, "syslog.example"));
    const std::vector<std::string> expected = {
        "/*",
        "  Created at 17/12/2026 14:05:09 by Generate_SendPageViaKAVIIMS v2022.8.16.1833",
        "  Event:71002",
        "  Function:KAVLib.Generate_SendPageViaKAVIIMS",
        "  Calling Function:Main()",
        "  gGlobalSettings.SelfName=Generate_SendPageViaKAVIIMS",
        "  26/9/20: This script uses Microsoft Edge to send a pager message via KAVIIMS",
        "  Run this script:- NODE.EXE SendPageViaKAVIIMS.js",
        "  Refer - https://example.net/articles/browser-automation?part=1&lang=en",
        "  Set Text - #pager_comments, Set Pager ID - #pager_id_to",
        "*/",
        "const puppeteer=require(\"puppeteer-core\");",
        "const version=\"2022.8.16.1833\";",
        "const thisFileName=\"sendpageViaKAVIIMs.js\";",
        "const fs=require(\"fs\");",
        "const os=require(\"os\");",
        "const kDebug=true;",
        "d=new Date();",
        "var udp=require(\"dgram\");",
        "var UDPclient=udp.createSocket({type:\"udp4\",lookup:syslogLookup}); //syslogLookup(): each name is looked up once (see the guards below).",
        "var syslogSrvr=\"syslog.example\";",
        "",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(Script::kHeaderLines)), expected);
}

TEST_F(GeneratorTest, DebugFlagAndSyslogServer)
{
    struct Case {
        std::string Server;
        const char* Debug;
        const char* Row21;
    };
    const Case cases[] = {
        {"", "const kDebug=false;", "var syslogSrvr=\"\";"},
        {"   ", "const kDebug=true;", "var syslogSrvr=\"   \";"},
        {" 10.0.0.5 ", "const kDebug=true;", "var syslogSrvr=\" 10.0.0.5 \";"},
        {"a\"b\\c\nd", "const kDebug=true;", "var syslogSrvr=\"a\\\"b\\\\c\\u000ad\";"},
    };
    for (const auto& c : cases) {
        const auto lines = ScriptLines(Generate("m", 1, c.Server));
        ASSERT_EQ(lines.size(), Script::kLines);
        EXPECT_EQ(lines[Script::kDebugLine], c.Debug);
        EXPECT_EQ(lines[Script::kServerLine], c.Row21);
    }
}

TEST_F(GeneratorTest, PagerNumberAndMessage)
{
    const auto lines = ScriptLines(Generate("  \t\"quoted\" back\\slash\r\nnext\x01line \r\n", -2147483647 - 1, ""));
    EXPECT_EQ(lines[Script::kPagerLogLine],
              "              console.log(thisFileName+\":109 - Click Type Pager ID To. Set to -2147483648 (1 sec)\");");
    EXPECT_EQ(lines[Script::kPagerSendLine],
              "              if (kDebug){UDPclient.send(\"<5>\"+thisFileName+\":109 - Click Type Pager ID To. Set to -2147483648 (1 sec)\",514,syslogSrvr)};");
    EXPECT_EQ(lines[Script::kPagerTypeLine], "              await typeField(frame2,\"#pager_id_to\",\"-2147483648\");");
    EXPECT_EQ(lines[Script::kMessageLine],
              "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" "
              "\\\"quoted\\\" back\\\\slash\\u000d\\u000anext\\u0001line\");");
}

TEST_F(GeneratorTest, BlankMessageLeavesTheBlankAfterTheTime)
{
    const auto lines = ScriptLines(Generate(" \t ", 5, ""));
    EXPECT_EQ(lines[Script::kMessageLine],
              "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" \");");
}

TEST_F(GeneratorTest, CreatedAtAtMidnightHasTheDateAlone)
{
    gFake.Clock = {At(2026, 1, 2, 0, 0, 0, 999)};
    EXPECT_EQ(ScriptLines(Generate("m", 1, ""))[1],
              "  Created at 2/01/2026 by Generate_SendPageViaKAVIIMS v2022.8.16.1833");
    gFake.Clock = {At(2026, 1, 2, 0, 0, 1, 0)};
    EXPECT_EQ(ScriptLines(Generate("m", 1, ""))[1],
              "  Created at 2/01/2026 0:00:01 by Generate_SendPageViaKAVIIMS v2022.8.16.1833");
}

TEST_F(GeneratorTest, BrowserChoice)
{
    const std::string edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
    const std::string edgeDev = "C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe";
    const std::string chrome = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";
    const std::string edgeRow = "        executablePath:\"C:\\\\Program Files (x86)\\\\Microsoft\\\\Edge\\\\Application\\\\msedge.exe\",";
    const std::string edgeDevRow = "        executablePath:\"C:\\\\Program Files (x86)\\\\Microsoft\\\\Edge Dev\\\\Application\\\\msedge.exe\",";
    const std::string chromeRow = "        executablePath:\"C:\\\\Program Files (x86)\\\\Google\\\\Chrome\\\\Application\\\\chrome.exe\",";
    const std::string noneRow = "        executablePath:\"Unknown (Windows XP?)\",";

    struct Case {
        std::vector<std::string> Files;
        std::vector<std::string> Folders;
        std::string Row;
    };
    const Case cases[] = {
        {{}, {}, noneRow},
        {{chrome}, {}, chromeRow},
        {{edgeDev, chrome}, {}, edgeDevRow},
        {{edge, chrome}, {}, edgeRow},
        {{edge, edgeDev, chrome}, {}, edgeRow},
        {{edgeDev}, {edge}, edgeDevRow},
        {{}, {edge, edgeDev, chrome}, noneRow},
    };
    for (const auto& c : cases) {
        for (const auto& f : c.Files) CreateFileAt(f);
        for (const auto& d : c.Folders) CreateFolderAt(d);
        EXPECT_EQ(ScriptLines(KAVLib::GetLaunchScript())[Script::kBrowserLine - Script::kLaunchStart], c.Row);
        for (const auto& f : c.Files) fs::remove(f);
        for (const auto& d : c.Folders) fs::remove(d);
    }
}

// The guard function `name` of the script: its lines from "function name(" (or
// "async function name(") to the closing brace at the start of a line.
std::string GuardFunction(const std::vector<std::string>& lines, const std::string& name)
{
    std::string body;
    bool inside = false;
    for (const auto& line : lines) {
        if (!inside && (line.rfind("function " + name + "(", 0) == 0 || line.rfind("async function " + name + "(", 0) == 0)) {
            inside = true;
        }
        if (!inside) continue;
        body += line + "\n";
        if (line == "}") break;
    }
    EXPECT_FALSE(body.empty()) << name;
    return body;
}

// The function that a line of the guards stands in ("" at the top level).
std::map<std::string, std::vector<std::string>> ByFunction(const std::vector<std::string>& lines, const std::regex& pattern)
{
    std::map<std::string, std::vector<std::string>> found;
    std::string function;
    const std::regex opens(R"(^(?:async )?function (\w+)\()");
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, opens)) function = m[1];
        for (std::sregex_iterator i(line.begin(), line.end(), pattern), end; i != end; ++i) {
            found[function].push_back((*i)[1]);
        }
        if (line == "}") function.clear();
    }
    return found;
}

// What a desk's caller reads from a run: the exit code (0 sent, 1 not sent,
// 3 unknown) and, when not sent or unknown, one outcome line at step 1000 on
// the console and as the final alert; step 111's line marks that the save
// click was reached.
TEST_F(GeneratorTest, OutcomeRows)
{
    const auto lines = ScriptLines(Generate("m", 1, "10.0.0.1"));
    ASSERT_EQ(lines.size(), Script::kLines);
    // The rows, found by their text in their sections and in this order.
    const std::size_t watchdog = RowStartingWith(lines, "    startWatchdog();", Script::kLaunchStart),
                      saveWait = RowStartingWith(lines, "              await frame2.waitForSelector(\"#mySaveButton\"", Script::kBoardStart),
                      saveLog = RowStartingWith(lines, "              console.log(thisFileName+\":111 ", saveWait),
                      saveClick = RowStartingWith(lines, "              await frame2.click(\"#mySaveButton\"", saveLog),
                      outcome = RowStartingWith(lines, "              await waitForSave(", saveClick),
                      stepFailed = RowStartingWith(lines, "    keepReason(err);", outcome),
                      allDone = RowStartingWith(lines, "  console.log(thisFileName+\":1000 ", stepFailed),
                      report = RowStartingWith(lines, "  await report();", allDone);
    EXPECT_LT(watchdog, Script::kBoardStart);
    EXPECT_EQ(saveLog, saveWait + 1);
    ASSERT_LT(report, lines.size());
    // Every place that sets an exit code or ends the process, and with what:
    // 1 from the start (the process's, and each page state's); 0 and 3 when
    // the save's answer is decided (3 for a save that the portal took and
    // then did not say done, and for no answer); 3 for an error or the
    // watchdog after the save click, in the page's state; one exit, with
    // the page's code.
    const auto codes = ByFunction(lines, std::regex(R"((?:process\.exitCode=|\bs\.code=|\bpg\.code=|^    code:)(\d+))"));
    const std::map<std::string, std::vector<std::string>> expected = {
        {"", {"1"}}, {"newPage", {"1"}}, {"waitForSave", {"0", "3", "3", "3"}}, {"keepReason", {"3"}}, {"watchdog", {"3"}}};
    EXPECT_EQ(codes, expected);
    const auto exits = ByFunction(lines, std::regex(R"(process\.exit\((\w*)\))"));
    EXPECT_EQ(exits, (std::map<std::string, std::vector<std::string>>{{"report", {"code"}}}));

    // The original rows call the guards.
    EXPECT_EQ(lines[watchdog - 1], "    bContinue=true;");
    EXPECT_EQ(lines[watchdog], "    startWatchdog(); //Every run ends within 180 sec, whatever the portal and the browser do.");
    EXPECT_EQ(lines[saveWait].rfind("              await frame2.waitForSelector(\"#mySaveButton\",{timeout:20000});", 0), 0u);
    EXPECT_EQ(lines[saveLog], "              console.log(thisFileName+\":111 - Click #mySaveButton. (1 sec)\");");
    EXPECT_EQ(lines[saveClick - 1].rfind("              watchSave();", 0), 0u);
    EXPECT_EQ(lines[saveClick], "              await frame2.click(\"#mySaveButton\",{clickCount:1});");
    EXPECT_EQ(lines[outcome].rfind("              await waitForSave(10000);", 0), 0u);
    EXPECT_EQ(lines[stepFailed], "    keepReason(err);");
    EXPECT_EQ(lines[stepFailed + 1], "    console.log(thisFileName+\":210 \"+err);");
    EXPECT_EQ(lines[allDone], "  console.log(thisFileName+\":1000 - All done.\");");
    EXPECT_EQ(lines[report].rfind("  await report();", 0), 0u);

    // 0 only for an answer below 400 to the request the save click made (or
    // to a redirect of it), once the save's own answer said that the portal
    // took it, and only when no frame shows the sign-in form after it; an
    // answer being read is read to its end first. A save that the portal
    // took is never "not sent".
    const std::string wait = GuardFunction(lines, "waitForSave");
    EXPECT_NE(wait.find("  const s=pg;\n  const answered=new Promise(r=>s.saveDone=r);\n  if (!s.saveStatus&&!s.saveFail)\n"
                        "    await Promise.race([answered,sleep(ms)]);\n  await s.reading;\n"
                        "  if (s.saveStatus&&!s.sessionEnded&&!s.after&&await signInShown())\n  {\n    if (s.taken)\n"
                        "      s.after=\"the page showed its sign-in form\";\n    else\n      s.sessionEnded=true;\n  }\n  s.saveState=2;\n"
                        "  if (s.sessionEnded)\n    sNotSent=\"the portal's session ended before the save (step 112)\";\n"
                        "  else if (s.taken&&s.saveStatus&&s.saveStatus<400&&!s.after)\n    s.code=0;\n"
                        "  else if (s.taken&&(s.saveStatus||s.after))\n  {\n    s.code=3;\n"), std::string::npos) << wait;
    // A save answered 500 or more may have been stored as the portal failed:
    // unknown; 400 to 499 is not sent.
    EXPECT_NE(wait.find("  else if (s.saveStatus>=500)\n  {\n    s.code=3;\n"
                        "    s.sUnknown=\"the portal answered the save with HTTP \"+s.saveStatus+\" (step 112)\";\n  }\n"
                        "  else if (s.saveStatus)\n    sNotSent=\"the portal answered the save with HTTP \"+s.saveStatus+\" (step 112)\";\n"),
              std::string::npos) << wait;
    // The session ended before the save only by the save's own answer: 401 or
    // 403, a redirect to the sign-in page, the sign-in form as the answer;
    // another redirect, or another answer below 400, says the portal took it.
    // An answer counts only for the page state whose save it answers, and
    // only while its wait lasts, also after the answer's text is read.
    const std::string answer = GuardFunction(lines, "noteSaveResponse") + GuardFunction(lines, "readAnswer");
    for (const char* text : {"  const s=pg;\n  if (s.saveState!==1||s.saveStatus||s.saveFail||!inSaveChain(s,a.request()))\n    return;\n",
                             "  const own=a.request()===s.saveReq;\n",
                             "    if (own&&toSignIn)\n      s.sessionEnded=true;\n    else if (own)\n      s.taken=\"HTTP \"+status+\" to \"+s.saveRedirect;\n"
                             "    else if (toSignIn)\n      s.after=\"its sign-in page\";\n    if (toSignIn)\n      saveAnswered(s,status,\"\");\n    return;\n",
                             "  if (own&&status<400)\n    s.taken=\"HTTP \"+status;\n  s.reading=readAnswer(s,a,status,own);\n",
                             "  const signInPage=status===401||status===403||signInFormText(await answerText(a));\n"
                             "  if (s.saveState!==1||s.saveStatus||s.saveFail)\n    return;\n  if (own&&signInPage)\n  {\n    s.sessionEnded=true;\n    s.taken=\"\";\n  }\n"}) {
        EXPECT_NE(answer.find(text), std::string::npos) << text << answer;
    }
    EXPECT_NE(GuardFunction(lines, "noteSaveFailure").find("  const s=pg;\n  if (s.saveState!==1||s.saveStatus||s.saveFail||!inSaveChain(s,q))\n"),
              std::string::npos);
    EXPECT_NE(GuardFunction(lines, "signInFieldHere").find("  return document.querySelector(\"#userNameInput,#passwordInput\")!==null;\n"),
              std::string::npos);
    // Every frame of the page is asked, all at once (one round trip); any
    // one that shows a sign-in field counts. Each frame's answer is bounded.
    const std::string shown = GuardFunction(lines, "signInShown");
    for (const char* text : {"  const frames=page.frames();\n", "  const shown=await Promise.all(frames.map(frameShowsSignIn));\n",
                             "  return shown.includes(true);\n"}) {
        EXPECT_NE(shown.find(text), std::string::npos) << text << shown;
    }
    EXPECT_NE(GuardFunction(lines, "frameShowsSignIn").find("Promise.race([frame.evaluate(signInFieldHere),sleep(2000).then(()=>false)])"),
              std::string::npos);
    // A bounded wait looks often and never sleeps past its end.
    EXPECT_NE(GuardFunction(lines, "until").find("  for (const end=Date.now()+ms;!holds(test)&&Date.now()<end;)\n"
                                                 "    await (hooks.nap||sleep)(Math.min(10,end-Date.now()));\n"),
              std::string::npos);
    // The hooks that another script may set are none here: the guards' own
    // behaviour, and no guard is replaced by another function.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "const hooks={beforeSave:null,boardOpen:null,nap:null,beforeType:null};"), lines.end());
    std::vector<std::string> hookLines;
    for (const auto& line : lines) {
        if (line.find("hooks.") != std::string::npos) hookLines.push_back(line);
    }
    EXPECT_EQ(hookLines, (std::vector<std::string>{
                             "    await (hooks.nap||sleep)(Math.min(10,end-Date.now()));",
                             "  return page.mainFrame().childFrames().some(f=>f.url()===boardAddress&&(!hooks.boardOpen||hooks.boardOpen(f)));",
                             "  if (hooks.beforeType)", "    hooks.beforeType(frame);", "  if (hooks.beforeSave)", "    hooks.beforeSave();"}));
    EXPECT_NE(GuardFunction(lines, "password").find("  noteSignInAddress();\n"), std::string::npos);
    // Once the run is ending nothing is clicked: watchSave(), just before the click, throws.
    EXPECT_NE(GuardFunction(lines, "watchSave").find("  if (ending)\n    throw new Error(\"the run is ending, the save is not clicked\");\n"),
              std::string::npos);
    EXPECT_NE(GuardFunction(lines, "watchSave").find("  pg.saveState=1;\n"), std::string::npos);
    // An error after the click is unknown.
    EXPECT_NE(GuardFunction(lines, "keepReason").find("  if (pg.saveState===1)\n  {\n    pg.code=3;\n"), std::string::npos);

    const std::string out = GuardFunction(lines, "outcome") + GuardFunction(lines, "report");
    for (const char* text : {"\"Page outcome UNKNOWN: \"+pg.sUnknown", "\"Page NOT sent: \"+(bContinue?\"\":\"sign-in did not complete, \")+sNotSent",
                             "console.log(thisFileName+\":1000 - \"+text);", "await sendAndWait(\"<1>\"+thisFileName+\":1000 - \"+text,5000);",
                             "removeBrowserFolders();", "process.exit(code);"}) {
        EXPECT_NE(out.find(text), std::string::npos) << text;
    }
    EXPECT_NE(GuardFunction(lines, "removeBrowserFolders").find("for (const folder of [profile,browserTemp])"), std::string::npos);
    // The watchdog: 165 s, then at most 3 s for the browser to close, 1 s for
    // it to end once killed, 2 s for the rest of its processes and 5 s for
    // the alert: 176 s, inside the 180 s.
    EXPECT_NE(GuardFunction(lines, "browserEnded").find("    for (let i=0;i<20;i++)\n    {\n      process.kill(group,0);\n      await sleep(100);\n"),
              std::string::npos);
    EXPECT_NE(GuardFunction(lines, "startWatchdog").find("  setTimeout(watchdog,165000);\n"), std::string::npos);
    const std::string stop = GuardFunction(lines, "stopBrowser") + GuardFunction(lines, "killBrowser") + GuardFunction(lines, "watchdog");
    for (const char* text : {"sleep(3000)", "sleep(1000)", "await report(o);", "process.kill(-p.pid,\"SIGKILL\");", "\"taskkill /pid \"+p.pid+\" /T /F\""}) {
        EXPECT_NE(stop.find(text), std::string::npos) << text;
    }
}

// The password is read from the environment when the script runs and typed
// into the password field; the browser's processes get an environment
// without that variable.
TEST_F(GeneratorTest, PasswordComesFromTheEnvironmentAtRunTime)
{
    const auto launch = ScriptLines(KAVLib::GetLaunchScript());
    EXPECT_EQ(launch[103], "      console.log(thisFileName+\":9 - page.type input#passwordInput (1 sec)\");");
    EXPECT_EQ(launch[104], "      UDPclient.send(\"<5>\"+thisFileName+\":9 - page.type input#passwordInput (1 sec)\",514,syslogSrvr);");
    EXPECT_EQ(launch[105], "      await page.type(\"input#passwordInput\",password());");
    EXPECT_EQ(launch[19], "        userDataDir:profile,env:browserEnv(), //Its own profile; its environment without the password variable.");

    const auto lines = ScriptLines(Generate("m", 1, ""));
    const std::string password = GuardFunction(lines, "password");
    EXPECT_NE(password.find("  const value=process.env[\"KAV_TEST_PAGER_PW\"];\n"), std::string::npos) << password;
    EXPECT_NE(password.find("throw new Error(\"The environment variable KAV_TEST_PAGER_PW is not set\");"), std::string::npos);
    const std::string env = GuardFunction(lines, "browserEnv");
    EXPECT_NE(env.find("    if (name.toUpperCase()===\"KAV_TEST_PAGER_PW\".toUpperCase())\n      delete env[name];\n"), std::string::npos) << env;
    // Nowhere else does the script name the variable.
    std::size_t named = 0;
    for (const auto& line : lines) {
        if (line.find("KAV_TEST_PAGER_PW") != std::string::npos) ++named;
    }
    EXPECT_EQ(named, 4u);
}

TEST_F(GeneratorTest, FilesOfARun)
{
    gFake.Clock = {At(2026, 12, 17, 14, 5, 9, 321), At(2026, 12, 17, 14, 5, 9, 400),
                   At(2026, 12, 17, 14, 6, 0, 0), At(2026, 12, 17, 14, 6, 0, 77)};
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("first", 1, "", "Main()"));
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("second", 2, "", "Main()"));

    EXPECT_NE(ReadFile(kScript).find(" second\");"), std::string::npos);
    EXPECT_EQ(ReadFile(kScript).find(" first\");"), std::string::npos);
    const std::string sample = ReadFile("PagerMessage.json");
    EXPECT_EQ(sample, "[{\"pagerNo\":501689,\"message\":\"KAVSRVC RESTART MSG\"}]");
    EXPECT_EQ(sample.size(), 52u);
    EXPECT_EQ(ReadFile(kLog),
              "14:05:09.400 LogRec.Trace=900 SendPageViaKAVIIMS.js created\r\n"
              "14:06:00.077 LogRec.Trace=900 SendPageViaKAVIIMS.js created\r\n");
    EXPECT_TRUE(FilesStartingWith("E!").empty());
    EXPECT_EQ(Yarv32::gGlobalSettings.SyslogCounter, 0);
}

TEST_F(GeneratorTest, LogDirIsAPrefix)
{
    fs::create_directory("logs");
    Yarv32::gGlobalSettings.LogDir = "logs/";
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    EXPECT_TRUE(fs::exists(std::string("logs/") + kLog));
}

TEST_F(GeneratorTest, EmptyCallingFunction)
{
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 1, "", ""));
    EXPECT_EQ(ScriptLines(ReadFile(kScript))[4], "  Calling Function:");
}

// A script or sample that could not be written is a failed run, reported at
// step 200, not a " Done!" that sends the operator to a missing file.
TEST_F(GeneratorTest, UnwritableFilesAreAFailedRun)
{
    struct Case {
        const char* blocked;  // a folder stands where this file should go
        const char* message;
        bool scriptWritten;
    };
    for (const Case& c : {Case{kScript, "Could not write SendPageViaKAVIIMS.js", false},
                          Case{"PagerMessage.json", "Could not write PagerMessage.json", true}}) {
        SCOPED_TRACE(c.blocked);
        fs::create_directory(c.blocked);
        gFake.Datagrams.clear();
        EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
        const auto reports = FilesStartingWith("E!");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(ReadFile(reports[0]).find("<Trace>200</Trace>"), std::string::npos);
        // The message carries the system's reason after the file's name.
        const std::string report = ReadFile(reports[0]);
        const std::string head = "<ClassName>EInOutError</ClassName>\r\n<e.Message>" + std::string(c.message) + ": ";
        const auto at = report.find(head);
        ASSERT_NE(at, std::string::npos) << report;
        const std::string reason = report.substr(at + head.size(), report.find("</e.Message>", at) - at - head.size());
#ifndef _WIN32
        EXPECT_EQ(reason, "Is a directory");
#else
        EXPECT_FALSE(reason.empty());
#endif
        EXPECT_EQ(gFake.Datagrams.size(), 1u);
        EXPECT_EQ(fs::is_regular_file(kScript), c.scriptWritten);
        EXPECT_FALSE(fs::exists(kLog));
        fs::remove_all(c.blocked);
        fs::remove(kScript);
        fs::remove(reports[0]);
    }
}

// After a failed run the folder holds this run's whole script or none: a
// script left by an earlier run would page the earlier number.
TEST_F(GeneratorTest, FailedRunLeavesItsOwnScriptOrNone)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool scriptOfThisRun;  // else: no script at all
        std::string message;   // start of the report's message
    };
    const std::string disk = DiskErrorText();
    const Case cases[] = {
        {"the script's write fails", [] { FailCall(OsCall::ReplaceFiles, "No space left on device", 1); }, false,
         "Could not write SendPageViaKAVIIMS.js: No space left on device"},
        {"the launch section fails", [] { FailCall(OsCall::FileExists, "drive not ready", 1); }, false,
         "drive not ready"},
        {"the sample message cannot be written", [] { fs::create_directory("PagerMessage.json"); }, true,
         "Could not write PagerMessage.json: "},
        // The system's own steps: a flush or a rename that fails is a failed
        // write, reported with the system's reason.
        {"the script's flush fails", [] { FailFileStep(tFilePoint::Flush, ".SendPageViaKAVIIMS.js.", DiskError()); },
         false, "Could not write SendPageViaKAVIIMS.js: " + disk},
        {"the script's rename fails", [] { FailFileStep(tFilePoint::Rename, "SendPageViaKAVIIMS.js", DiskError()); },
         false, "Could not write SendPageViaKAVIIMS.js: " + disk},
        {"the sample message's flush fails", [] { FailFileStep(tFilePoint::Flush, ".PagerMessage.json.", DiskError()); },
         true, "Could not write PagerMessage.json: " + disk},
        {"the sample message's rename fails", [] { FailFileStep(tFilePoint::Rename, "PagerMessage.json", DiskError()); },
         true, "Could not write PagerMessage.json: " + disk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kScript, "old script: pages the previous number\r\n");
        c.arrange();
        EXPECT_FALSE(Generate_SendPageViaKAVIIMS("this run", 7, "", "Main()"));
        if (c.scriptOfThisRun) {
            EXPECT_EQ(ScriptLines(ReadFile(kScript)).size(), Script::kLines);
            EXPECT_NE(ReadFile(kScript).find(" this run\");"), std::string::npos);
        } else {
            EXPECT_FALSE(fs::exists(kScript));
        }
        const auto reports = FilesStartingWith("E!");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(ReadFile(reports[0]).find("<e.Message>" + c.message), std::string::npos)
            << ReadFile(reports[0]);
        fs::remove(reports[0]);
        fs::remove_all("PagerMessage.json");
        gFake.Failures.clear();
        gFake.FileFaults.clear();
    }
    // Only the run's own files were ever in the folder: no temporary file is
    // left by any of the failures.
    EXPECT_TRUE(FilesStartingWith(".").empty());
}

// A script that another run writes whole while this run is failing is that
// run's product: the failed run leaves it.
TEST_F(GeneratorTest, FailedRunLeavesAScriptWrittenMeanwhile)
{
    WriteFile(kScript, "old script\r\n");
    gFake.BeforeCall = [](OsCall call) {
        if (call != OsCall::FileExists) return;
        std::string reason;
        Yarv32::ReplaceFile(kScript, "another run's script\r\n", &reason);
    };
    FailCall(OsCall::FileExists, "drive not ready", 1);
    EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    gFake.BeforeCall = nullptr;
    EXPECT_EQ(ReadFile(kScript), "another run's script\r\n");
    EXPECT_EQ(FilesStartingWith("E!").size(), 1u);
}

// A failed run that cannot remove the earlier run's script says so; one that
// removed it, or found none, says nothing.
TEST_F(GeneratorTest, FailedRunSaysWhenTheEarlierScriptStays)
{
    WriteFile(kScript, "old script\r\n");
    FailCall(OsCall::FileExists, "drive not ready", 1);
    FailFileStep(tFilePoint::Remove, kScript, DiskError());
    std::string notice;
    EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()", &notice));
    EXPECT_EQ(notice, "SendPageViaKAVIIMS.js is an earlier run's script and could not be removed: " +
                          DiskErrorText());
    EXPECT_EQ(ReadFile(kScript), "old script\r\n");

    FailCall(OsCall::FileExists, "drive not ready", 1);
    EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()", &notice));
    EXPECT_EQ(notice, "");
    EXPECT_FALSE(fs::exists(kScript));
    FailCall(OsCall::FileExists, "drive not ready", 1);
    notice = "left from before";
    EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()", &notice));
    EXPECT_EQ(notice, "");
}

// A successful run leaves its three files and nothing else.
TEST_F(GeneratorTest, NoTemporaryFileIsLeft)
{
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 2, "", "Main()"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLog, "PagerMessage.json", kScript}));
}

// The log is appended in one open that creates it: nothing asks first
// whether it exists.
TEST_F(GeneratorTest, LogIsAppendedWithoutLookingFirst)
{
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    EXPECT_EQ(ScriptLines(ReadFile(kLog)).size(), 2u);
    for (const auto& name : gFake.ExistsAsked) {
        EXPECT_NE(name, kLog);
        EXPECT_NE(name, kScript);
        EXPECT_NE(name, "PagerMessage.json");
    }
    EXPECT_FALSE(gFake.ExistsAsked.empty());  // the browser search did ask
    FailCall(OsCall::AppendFile, "log refused", 1);
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));  // the log does not fail the run
    EXPECT_EQ(ScriptLines(ReadFile(kLog)).size(), 2u);
}

#ifndef _WIN32
// A FIFO at an output name holds nothing up and receives nothing. At the
// script's or the sample's name the run fails as usual; at the log's name the
// run is done without its log line, as with any log that cannot be written.
TEST_F(GeneratorTest, FifoAtAnOutputNameNeverBlocks)
{
    struct Case {
        const char* name;
        bool done;
    };
    for (const Case& c : {Case{kScript, false}, Case{"PagerMessage.json", false}, Case{kLog, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkfifo(c.name, 0666), 0);
        EXPECT_EQ(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"), c.done);
        EXPECT_TRUE(fs::is_fifo(c.name));
        const auto reports = FilesStartingWith("E!");
        EXPECT_EQ(reports.size(), c.done ? 0u : 1u);
        if (!c.done) {
            EXPECT_NE(ReadFile(reports[0]).find("<e.Message>Could not write " + std::string(c.name) +
                                                ": Not a regular file</e.Message>"),
                      std::string::npos);
        }
        for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    }
}
#endif

// The log line is a record of the run, not its product: a log that cannot be
// written leaves the run a success.
TEST_F(GeneratorTest, UnwritableLogLeavesTheRunDone)
{
    fs::create_directory(kLog);
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    EXPECT_TRUE(fs::is_regular_file(kScript));
    EXPECT_EQ(ReadFile("PagerMessage.json").size(), 52u);
    EXPECT_TRUE(FilesStartingWith("E!").empty());
}

TEST_F(GeneratorTest, FailureInTheLaunchSectionIsReportedAtStep200)
{
    FailCall(OsCall::FileExists, "drive not ready", 1);
    EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find("<Function>KAVLib.Generate_SendPageViaKAVIIMS</Function>\r\n"
                          "<CallingFunction></CallingFunction>\r\n<Trace>200</Trace>"),
              std::string::npos);
    EXPECT_NE(report.find("<ClassName>ExampleError</ClassName>\r\n<e.Message>drive not ready</e.Message>"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(kScript));
    EXPECT_FALSE(fs::exists("PagerMessage.json"));
    EXPECT_FALSE(fs::exists(kLog));
    ASSERT_EQ(gFake.Datagrams.size(), 1u);
    EXPECT_NE(gFake.Datagrams[0].find("Func=KAVLib.Generate_SendPageViaKAVIIMS Trace=200 File=\"" + reports[0] + "\""),
              std::string::npos);
}

TEST_F(GeneratorTest, RegionalFormatFailureIsReportedAtStep200)
{
    FailCall<std::bad_alloc>(OsCall::ShortDate, "", 1);
    EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadFile(reports[0]).find("<Trace>200</Trace>\r\n<HostName>PC-0117</HostName>\r\n<ClassName>std::bad_alloc</ClassName>"),
              std::string::npos);
}

// The texts that come from the command line and from the locale reach the
// script in UTF-8: each through the seam's conversion for its source, once,
// before it is trimmed and escaped. What the seam gives back is written as
// it comes.
TEST_F(GeneratorTest, LocaleTextsReachTheScriptInUtf8)
{
    using Convert = std::function<std::string(const std::string&)>;
    struct Case {
        const char* Locale;
        Convert Typed;  // empty: unchanged
        Convert Dates;
        std::string Message;
        std::string Server;
        std::string PagedText;  // the message literal's content
        std::string ServerLiteral;
        std::string CreatedAt;
    };
    const std::string message = "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+"
                                "d.toLocaleTimeString()+\" ";
    const Case cases[] = {
        {"UTF-8: unchanged", {}, {}, "Caf\xC3\xA9 \xE6\xB4\xAA\xE6\xB0\xB4", "h\xC3\xB4te",
         "Caf\xC3\xA9 \xE6\xB4\xAA\xE6\xB0\xB4", "h\xC3\xB4te", "17/12/2026 14:05:09"},
        {"C: bytes above 127 kept as they come", {}, {}, "Caf\xE9 \xFF", "h\xF4te", "Caf\xE9 \xFF",
         "h\xF4te", "17/12/2026 14:05:09"},
        {"ISO-8859-1: E9 is \xC3\xA9", Latin1ToUtf8, Latin1ToUtf8, " Caf\xE9\t\r\n", "h\xF4te",
         "Caf\xC3\xA9", "h\xC3\xB4te", "17/12/2026 14:05:09"},
        {"each text through its own source",
         [](const std::string& t) { return "<" + t + ">"; },
         [](const std::string& t) { return "[" + t + "]"; }, "m", "srv", "<m>", "<srv>",
         "[17/12/2026 14:05:09]"},
        // A second byte 5C (a backslash in ASCII) inside a Shift_JIS
        // character: escaped before the conversion it would be doubled.
        {"Shift_JIS: a character with the byte 5C",
         [](const std::string& t) { return t == "\x95\x5C" ? std::string("\xE8\xA1\xA8") : t; }, {},
         "\x95\x5C", "", "\xE8\xA1\xA8", "", "17/12/2026 14:05:09"},
        // What the conversion brings at the ends is trimmed; what it brings
        // inside is escaped.
        {"converted text is trimmed and escaped",
         [](const std::string& t) { return t == "q" ? std::string(" \"a\\\"\n") : t; }, {}, "q", "",
         "\\\"a\\\\\\\"", "", "17/12/2026 14:05:09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Locale);
        gFake.TypedToUtf8 = c.Typed;
        gFake.DatesToUtf8 = c.Dates;
        gFake.Converted.clear();
        const auto lines = ScriptLines(Generate(c.Message, 1, c.Server));
        ASSERT_EQ(lines.size(), Script::kLines);
        EXPECT_EQ(lines[Script::kMessageLine], message + c.PagedText + "\");");
        EXPECT_EQ(lines[Script::kServerLine], "var syslogSrvr=\"" + c.ServerLiteral + "\";");
        EXPECT_EQ(lines[1], "  Created at " + c.CreatedAt + " by Generate_SendPageViaKAVIIMS v2022.8.16.1833");
        // Converted once each, and nothing else: the calling function and
        // the build's settings are the program's own texts.
        using Yarv32::tTextSource;
        const std::vector<std::pair<tTextSource, std::string>> asked = {
            {tTextSource::Dates, "17/12/2026 14:05:09"},
            {tTextSource::Typed, c.Message},
            {tTextSource::Typed, c.Server},
        };
        auto converted = gFake.Converted;
        std::sort(converted.begin(), converted.end());
        auto expected = asked;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(converted, expected);
        // The sample message holds nothing of the run.
        EXPECT_EQ(ReadFile("PagerMessage.json"), "[{\"pagerNo\":501689,\"message\":\"KAVSRVC RESTART MSG\"}]");
    }
}

TEST_F(GeneratorTest, ConversionFailureIsReportedAtStep200)
{
    FailCall(OsCall::TextToUtf8, "Cannot convert the text from EUC-JP", 1);
    EXPECT_FALSE(Generate_SendPageViaKAVIIMS("m", 1, "", "Main()"));
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadFile(reports[0]).find("<Trace>200</Trace>"), std::string::npos);
    EXPECT_NE(ReadFile(reports[0]).find("<e.Message>Cannot convert the text from EUC-JP</e.Message>"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(kScript));
}

// The whole script for hostile arguments, byte for byte. To regenerate on
// purpose: KAV_UPDATE_GOLDEN=1 ./generator_tests --gtest_filter=*Golden*,
// then review the diff of tests/golden/.
TEST_F(GeneratorTest, GoldenScript)
{
    const std::string chrome = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";
    CreateFileAt(chrome);
    const std::string message =
        " \t \"Evacuate\" C:\\Temp\\x\r\nLine 2 </script> ${1+1} @@PortalAddress@@ 'q' \x01\xC3\xA9\xFF \r\n";
    const std::string server = "\"srv\\\" + process.exit() + \"";
    const std::string script = Generate(message, -42, server);
    fs::remove(chrome);

    const fs::path golden = fs::path(KAV_GOLDEN_DIR) / "hostile.js";
    if (const char* update = std::getenv("KAV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
        WriteFile(golden, script);
    }
    const std::string expected = ReadFile(golden);
    ASSERT_FALSE(expected.empty()) << "missing golden file " << golden;
    const auto got = ScriptLines(script);
    const auto want = ScriptLines(expected);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    EXPECT_TRUE(script == expected) << "the script's bytes differ from " << golden;
}

// Argument 1 as a pager list: the pagers used, or why the list cannot be
// used.
TEST(ParsePagerList, UsableListsAndTheirProblems)
{
    using Pagers = std::vector<std::int32_t>;
    struct Case {
        std::string Text;
        Pagers Used;          // when usable
        std::string Problem;  // when not
    };
    std::string fifty, fiftyOne;
    Pagers one_to_fifty;
    for (int i = 1; i <= 51; ++i) {
        if (i <= 50) {
            fifty += (i > 1 ? "," : "") + std::to_string(i);
            one_to_fifty.push_back(i);
        }
        fiftyOne += (i > 1 ? "," : "") + std::to_string(i);
    }
    const Case cases[] = {
        {"501689,501690,4711", {501689, 501690, 4711}, ""},
        {"7,007,0007", {7}, ""},
        {"12,7,12,0007,99", {12, 7, 99}, ""},
        {"2147483647,1", {2147483647, 1}, ""},
        {"02147483647,1", {2147483647, 1}, ""},
        {fifty, one_to_fifty, ""},
        {fifty + ",50,1,0050", one_to_fifty, ""},
        {"4711,,12", {}, "item 2 is empty"},
        {",4711", {}, "item 1 is empty"},
        {"4711,", {}, "item 2 is empty"},
        {",", {}, "item 1 is empty"},
        {"4711, 12", {}, "item 2 (\" 12\") is not decimal digits alone"},
        {"4711 ,12", {}, "item 1 (\"4711 \") is not decimal digits alone"},
        {"12a,1", {}, "item 1 (\"12a\") is not decimal digits alone"},
        {"1,-5", {}, "item 2 (\"-5\") is not decimal digits alone"},
        {"1,+5", {}, "item 2 (\"+5\") is not decimal digits alone"},
        {"1,$FF", {}, "item 2 (\"$FF\") is not decimal digits alone"},
        {"1,\xD9\xA3", {}, "item 2 (\"\xD9\xA3\") is not decimal digits alone"},
        {"4711,0", {}, "item 2 (\"0\") is not a pager number from 1 to 2147483647"},
        {"000,1", {}, "item 1 (\"000\") is not a pager number from 1 to 2147483647"},
        {"1,2147483648", {}, "item 2 (\"2147483648\") is not a pager number from 1 to 2147483647"},
        {"1,4294967297", {}, "item 2 (\"4294967297\") is not a pager number from 1 to 2147483647"},
        {"1,99999999999999999999999999", {}, "item 2 (\"99999999999999999999999999\") is not a pager number from 1 to 2147483647"},
        {fiftyOne, {}, "it holds 51 pagers, more than 50"},
        // The first problem is named.
        {"x,,0", {}, "item 1 (\"x\") is not decimal digits alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        Pagers used = {-1};
        std::string problem = "untouched";
        const bool usable = KAVLib::ParsePagerList(c.Text, &used, &problem);
        EXPECT_EQ(usable, c.Problem.empty());
        if (usable) {
            EXPECT_EQ(used, c.Used);
            EXPECT_EQ(problem, "untouched");
        } else {
            EXPECT_EQ(problem, c.Problem);
            EXPECT_EQ(used, Pagers{-1});
        }
    }
    EXPECT_EQ(KAVLib::JoinPagers({501689, 7, 2147483647}), "501689,7,2147483647");
}

namespace {

const std::vector<std::int32_t> kListPagers = {501690, 2147483647, 8675309};

std::string GenerateList(const std::string& message, const std::vector<std::int32_t>& pagers, const std::string& server)
{
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS(message, pagers, server, "Main()"));
    return ReadFile(kScript);
}

// The index of the line that equals text, from `from` on; lines.size() when none.
std::size_t LineIndex(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0)
{
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == text) return i;
    }
    return lines.size();
}

// The lines of a function of the list script: from its "{" to its "}", without both.
std::vector<std::string> FunctionBody(const std::vector<std::string>& lines, const std::string& head)
{
    const std::size_t at = LineIndex(lines, head);
    EXPECT_LT(at + 1, lines.size()) << head;
    if (at + 1 >= lines.size()) return {};
    EXPECT_EQ(lines[at + 1], "{");
    const std::size_t end = LineIndex(lines, "}", at + 2);
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                    lines.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

// The list script takes the single script's rows as they are: the header and
// the guards, the browser rows (1 to 5), the sign-in rows (6 to 19), the
// menu rows (20 and 21) and the board rows (100 to 112), where only the
// pager's three places name the function's variable pagerNo instead of the
// number, and the message's place its variable message (the date d is the
// function's too).
TEST_F(GeneratorTest, ListScriptHoldsTheSingleScriptsRows)
{
    const auto single = ScriptLines(Generate("call-out", 4711, "10.0.0.1"));
    const auto list = ScriptLines(GenerateList("call-out", kListPagers, "10.0.0.1"));
    ASSERT_EQ(single.size(), Script::kLines);
    using Lines = std::vector<std::string>;
    const auto part = [&](std::size_t from, std::size_t to) {  // single's lines [from, to)
        return Lines(single.begin() + static_cast<std::ptrdiff_t>(from), single.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // Header and guards, line for line.
    EXPECT_EQ(Lines(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(Script::kLaunchStart)), part(0, Script::kLaunchStart));
    // Step 0's two lines, at the top level before the run's body.
    const std::size_t start = LineIndex(list, single[Script::kLaunchStart]);
    ASSERT_LT(start, list.size());
    EXPECT_EQ(list[start + 1], single[Script::kLaunchStart + 1]);
    EXPECT_EQ(list[start + 2], "");
    EXPECT_LT(RowStartingWith(list, "(async()=>", start + 3), list.size());
    // The launch section's parts, each the rows of its template without its
    // blank lines at the end: the browser rows, the sign-in rows, the menu
    // rows, then a blank line and the board rows.
    const auto rows = [&](std::size_t from, std::string_view text) { return part(from, from + Script::RowCount(text)); };
    EXPECT_EQ(FunctionBody(list, "async function startBrowser()"), rows(Script::kBrowserStart, KAVLib::BrowserTemplate()));
    EXPECT_EQ(FunctionBody(list, "async function signIn()"), rows(Script::kSignInStart, KAVLib::SignInTemplate()));
    Lines board = FunctionBody(list, "async function openBoardAndSave(pagerNo,d,message)");
    const std::size_t menuRows = Script::RowCount(KAVLib::MenuTemplate());
    ASSERT_EQ(board.size(), menuRows + 1u + Script::RowCount(KAVLib::BoardTemplate()));
    EXPECT_EQ(Lines(board.begin(), board.begin() + static_cast<std::ptrdiff_t>(menuRows)), rows(Script::kMenuStart, KAVLib::MenuTemplate()));
    EXPECT_EQ(board[menuRows], "");
    Lines expectedBoard = rows(Script::kBoardStart, KAVLib::BoardTemplate());
    expectedBoard[Script::kPagerLogLine - Script::kBoardStart] = "              console.log(thisFileName+\":109 - Click Type Pager ID To. Set to \"+pagerNo+\" (1 sec)\");";
    expectedBoard[Script::kPagerSendLine - Script::kBoardStart] = "              if (kDebug){UDPclient.send(\"<5>\"+thisFileName+\":109 - Click Type Pager ID To. Set to \"+pagerNo+\" (1 sec)\",514,syslogSrvr)};";
    expectedBoard[Script::kPagerTypeLine - Script::kBoardStart] = "              await typeField(frame2,\"#pager_id_to\",pagerNo);";
    const std::size_t comments = LineIndex(expectedBoard, "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" call-out\");");
    ASSERT_LT(comments, expectedBoard.size());
    expectedBoard[comments] = "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" \"+message+\"\");";
    EXPECT_EQ(Lines(board.begin() + static_cast<std::ptrdiff_t>(menuRows + 1), board.end()), expectedBoard);
    // The single script's lines that differ are exactly those four.
    EXPECT_EQ(single[Script::kPagerLogLine], "              console.log(thisFileName+\":109 - Click Type Pager ID To. Set to 4711 (1 sec)\");");
    EXPECT_EQ(single[Script::kPagerTypeLine], "              await typeField(frame2,\"#pager_id_to\",\"4711\");");
    // Neither the single script's own start and end nor anything of the list
    // in the other script.
    EXPECT_EQ(LineIndex(list, "    startWatchdog(); //Every run ends within 180 sec, whatever the portal and the browser do."), list.size());
    EXPECT_EQ(LineIndex(list, "  await report(); //Removes the browser's folders, reports the outcome unless sent, ends the process."), list.size());
    EXPECT_EQ(Script::SplitLines(ReadFile(kScript)).size(), list.size());
    for (const auto& line : single) EXPECT_EQ(line.find("PagerResults"), std::string::npos);
}

// Each pager's number stands once, in the list of pagers; the message stands
// once, escaped once, in the list's constant that the board row types; every line ends with
// CR LF, no tab, and no line is longer than 160 characters but the
// original's own (the launch section's row 202).
TEST_F(GeneratorTest, ListScriptNamesEachPagerAndTheMessageOnce)
{
    const std::string message = " \t\"Flood\" C:\\Temp\\x\r\nline 2 </script> ${1+1} @@PortalAddress@@ 'q' \xC3\xA9 ";
    const std::string escaped = "\\\"Flood\\\" C:\\\\Temp\\\\x\\u000d\\u000aline 2 </script> ${1+1} @@PortalAddress@@ 'q' \xC3\xA9";
    const std::string script = GenerateList(message, kListPagers, "10.0.0.1");
    const auto lines = ScriptLines(script);
    EXPECT_EQ(script.find('\t'), std::string::npos);
    EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
    EXPECT_EQ(lines.back(), "})();");
    const std::size_t pagersLine = LineIndex(lines, "const pagers=[\"501690\",\"2147483647\",\"8675309\"];");
    ASSERT_LT(pagersLine, lines.size());
    // (2147483647 is also the largest pager number a job may hold: the
    // constant and its comment name it.)
    const std::size_t largest = LineIndex(lines, "const largestPager=2147483647;");
    ASSERT_LT(largest, lines.size());
    for (const char* pager : {"501690", "2147483647", "8675309"}) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(pager) != std::string::npos && i != largest && i + 1 != largest) at.push_back(i);
        }
        EXPECT_EQ(at, std::vector<std::size_t>{pagersLine}) << pager;
    }
    std::vector<std::size_t> messageAt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Flood") != std::string::npos) messageAt.push_back(i);
    }
    ASSERT_EQ(messageAt.size(), 1u);
    EXPECT_EQ(lines[messageAt[0]], "const message=\"" + escaped + "\";");
    EXPECT_EQ(messageAt[0], pagersLine + 1);
    std::vector<std::string> longLines;
    for (const auto& line : lines) {
        if (line.size() > 160 && line.find("Flood") == std::string::npos) longLines.push_back(line);
    }
    ASSERT_EQ(longLines.size(), 1u);
    EXPECT_NE(longLines[0].find("//16/8/22 Have seen this expire"), std::string::npos);
    // The message row of a short message is not long either.
    EXPECT_LE(ScriptLines(GenerateList("short", kListPagers, ""))[messageAt[0]].size(), 160u);
}

// What the list script does for each pager rests on the guards' state: each
// pager begins with a page state made new (nothing of the pager before: its
// typed fields, its save, its reasons, its save's listeners) and the rows'
// own outcome and reason; the guards keep no other state of a page outside
// that record. The record: made new at the start, each line one write and a
// sync, SAVE CLICKED on disk just before the click or no click; the
// watchdog's bound; the exit code from the pagers' outcomes; sign in again
// at most twice.
TEST_F(GeneratorTest, ListScriptGuards)
{
    const auto lines = ScriptLines(GenerateList("m", kListPagers, ""));
    const std::string begin = GuardFunction(lines, "beginPager");
    EXPECT_NE(begin.find("  stopWatchingSave();\n  p.page=newPage();\n  pg=p.page;\n  bContinue=true;\n"
                         "  sNotSent=\"no paging board frame (step 102)\";\n  record(p.job.rec,pagerNo,\"STARTED\",p.place+\" of \"+p.job.pagers.length);\n"),
              std::string::npos) << begin;
    // Nothing else is set by name for a new pager: its state is the pager's
    // own object, and the rows' page state is that object's.
    std::vector<std::string> set;
    const std::regex assignment(R"(^  ([\w.]+)=)");
    for (std::size_t from = 0, to; (to = begin.find('\n', from)) != std::string::npos; from = to + 1) {
        const std::string line = begin.substr(from, to - from);
        std::smatch m;
        if (std::regex_search(line, m, assignment)) set.push_back(m[1]);
    }
    EXPECT_EQ(set, (std::vector<std::string>{"current", "pagerNo", "p.started", "p.page", "pg", "bContinue", "sNotSent"}));
    // Each pager's state: its job, number, place, whether started, its page
    // state, its outcome and reason; the outcome is taken from it, never
    // from a table of its own.
    EXPECT_NE(GuardFunction(lines, "newJob").find("  job.pagers=list.map((pager,i)=>({job:job,pagerNo:pager,place:i+1,started:false,page:null,outcome:\"\",reason:\"\"}));\n"),
              std::string::npos);
    EXPECT_NE(GuardFunction(lines, "pagerDone").find("  if (p.outcome)\n    return;\n"), std::string::npos);
    // The guards' variables at the top level are the run's alone (and pg, the
    // page's state): a page's own state is a field of newPage()'s record.
    std::vector<std::string> globals;
    const std::regex declared(R"(^var (\w+)=)");
    for (std::size_t i = Script::kGuardsStart; i < Script::kLaunchStart; ++i) {
        std::smatch m;
        if (std::regex_search(lines[i], m, declared)) globals.push_back(m[1]);
    }
    EXPECT_EQ(globals, (std::vector<std::string>{"step", "sNotSent", "signInAddress", "ending", "profile", "browserTemp", "pg"}));
    const std::string fresh = GuardFunction(lines, "newPage");
    for (const char* field : {"code:1,", "sUnknown:\"\",", "sDialog:\"\",", "typed:[],", "lastKeyAt:0,", "saveState:0,", "saveReq:null,", "saveStatus:0,", "saveFail:\"\",",
                              "saveDone:()=>{},", "saveRedirect:\"\",", "reading:null,", "sessionEnded:false,", "taken:\"\",", "after:\"\""}) {
        EXPECT_NE(fresh.find("\n    " + std::string(field)), std::string::npos) << field << fresh;
    }
    EXPECT_NE(LineIndex(lines, "var pg=newPage();"), lines.size());
    EXPECT_NE(GuardFunction(lines, "signInAgain").find("  stopWatchingSave();\n  pg=newPage();\n  bContinue=true;\n"), std::string::npos);
    const std::string stop = GuardFunction(lines, "stopWatchingSave");
    for (const char* listener : {"  page.off(\"request\",noteSaveRequest);\n", "  page.off(\"response\",noteSaveResponse);\n",
                                 "  page.off(\"requestfailed\",noteSaveFailure);\n"}) {
        EXPECT_NE(stop.find(listener), std::string::npos) << listener;
    }
    EXPECT_NE(GuardFunction(lines, "endPager").find("  stopWatchingSave();\n"), std::string::npos);
    // The list changes the guards only through their hooks: no function of
    // the guards is given another by assignment. SAVE CLICKED is on disk in
    // the pager's own record when the guards' watchSave(), which row 111
    // calls just before the click, asks; a line not written stops the click.
    const std::regex replaced(R"(^(watchSave|boardFrameOpen|until|typeField|sleep|console\.log)=)");
    for (std::size_t i = Script::kLaunchStart; i < lines.size(); ++i) EXPECT_FALSE(std::regex_search(lines[i], replaced)) << lines[i];
    std::vector<std::string> hooksSet;
    const std::regex hook(R"(^hooks\.(\w+)=function\()");
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, hook)) hooksSet.push_back(m[1]);
    }
    EXPECT_EQ(hooksSet, (std::vector<std::string>{"beforeSave", "boardOpen", "nap", "beforeType"}));
    const std::size_t wrap = LineIndex(lines, "hooks.beforeSave=function()");
    ASSERT_LT(wrap + 5, lines.size());
    EXPECT_EQ(lines[wrap + 2], "  const rec=current.job.rec;");
    EXPECT_EQ(lines[wrap + 3], "  if (rec.error||!record(rec,pagerNo,\"SAVE CLICKED\",\"\"))");
    EXPECT_EQ(lines[wrap + 4], "    throw notSent(rec.error);");
    // Each line: one write of the whole line, then a sync, before the script goes on.
    const std::string write = GuardFunction(lines, "writeRecord");
    // After a line written short, the next begins with CR LF: the fragment stays a line of its own.
    EXPECT_NE(write.find("    const bytes=Buffer.from((rec.short?\"\\r\\n\":\"\")+line+\"\\r\\n\");\n    const written=fs.writeSync(rec.fd,bytes);\n"
                         "    if (written>0)\n      rec.short=written<bytes.length;\n    if (written!==bytes.length)\n      throw new Error(\"only \"+written+\" of \"+bytes.length+\" bytes written\");\n"
                         "    fs.fsyncSync(rec.fd);\n    return true;\n"), std::string::npos) << write;
    EXPECT_NE(write.find("      rec.error=\"the results file could not be written: \"+e.message;\n"), std::string::npos) << write;
    EXPECT_NE(GuardFunction(lines, "record").find("  return writeRecord(rec,new Date().toISOString()+\"\\t\"+pager+\"\\t\"+event+\"\\t\"+step+\"\\t\"+"
                                                  "detail.replace(/[\\t\\r\\n]+/g,\" \"));\n"), std::string::npos);
    const std::string open = GuardFunction(lines, "openRecord");
    EXPECT_NE(open.find("    rec.fd=fs.openSync(rec.file,c.O_WRONLY|c.O_CREAT|c.O_TRUNC|c.O_APPEND);\n"), std::string::npos) << open;
    EXPECT_NE(open.find("  return writeRecord(rec,\"#PagerResults 2\")&&record(rec,\"-\",\"RUN\",\"pid=\"+process.pid+\" pagers=\"+count);\n"),
              std::string::npos) << open;
    EXPECT_NE(LineIndex(lines, "const resultsFile=path.join(__dirname,\"PagerResults.txt\");"), lines.size());
    EXPECT_NE(LineIndex(lines, "const queueFile=path.join(__dirname,\"jobs.txt\");"), lines.size());
    // Without the record no browser starts; with a line lost no pager is taken up; END is the last line.
    const std::size_t run = LineIndex(lines, "  if (!openRecord(ownRecord,pagers.length))");
    ASSERT_LT(run + 4, lines.size());
    EXPECT_EQ(lines[run - 1], "  armWatchdog();");
    EXPECT_EQ(lines[run + 2], "    await finishList(ownRecord.error);");
    EXPECT_LT(run, LineIndex(lines, "    await startBrowser();"));
    EXPECT_NE(GuardFunction(lines, "pageEach").find("    if (ownRecord.error)\n      return ownRecord.error;\n    await pageOne(p);\n"), std::string::npos);
    EXPECT_NE(GuardFunction(lines, "readQueue").find("  if (ending||ownRecord.error)\n    return;\n"), std::string::npos);
    const std::string finishing = GuardFunction(lines, "finishList");
    EXPECT_NE(finishing.find("  record(ownRecord,\"-\",\"END\",String(code));\n  process.exit(code);\n"), std::string::npos) << finishing;
    const std::string done = GuardFunction(lines, "pagerDone");
    for (const char* line : {"    record(p.job.rec,p.pagerNo,\"SENT\",\"\");\n", "    record(p.job.rec,p.pagerNo,\"UNKNOWN\",reason);\n",
                             "    record(p.job.rec,p.pagerNo,\"NOT SENT\",reason);\n"}) {
        EXPECT_NE(done.find(line), std::string::npos) << line;
    }
    // The bound: 165 s, 60 s for each pager after the first and for each pager of a job taken, 120 s for each sign-in again (at most two).
    EXPECT_NE(LineIndex(lines, "var boundSec=165+60*(pagers.length-1);"), lines.size());
    EXPECT_NE(GuardFunction(lines, "queueLine").find("  boundSec+=60*job.pagers.length;\n  armWatchdog();\n"), std::string::npos);
    EXPECT_NE(LineIndex(lines, "const maxSignInsAgain=2;"), lines.size());
    const std::string again = GuardFunction(lines, "signInAgain");
    EXPECT_NE(again.find("  signInsAgain++;\n  boundSec+=120;\n  armWatchdog();\n"), std::string::npos) << again;
    EXPECT_NE(GuardFunction(lines, "pageEach").find("    else if (signInsAgain===maxSignInsAgain)\n"), std::string::npos);
    // A pager not sent because the session ended is paged again, after a sign-in again; nothing else is.
    EXPECT_NE(GuardFunction(lines, "pageOne").find("  if (pg.code===1&&(pg.sessionEnded||await signInShown()))\n    return;\n  endPager();\n"),
              std::string::npos);
    // 3 when any pager is unknown, 1 when any is not sent, 0 otherwise; one exit, from the own pagers.
    EXPECT_NE(GuardFunction(lines, "jobCode").find("  return has(\"unknown\")?3:has(\"not sent\")?1:0;\n"), std::string::npos);
    const std::string finish = GuardFunction(lines, "finishList");
    EXPECT_NE(finish.find("  const code=jobCode(ownJob);\n"), std::string::npos) << finish;
    EXPECT_NE(finish.find("  process.exit(code);\n"), std::string::npos);
    const auto exits = ByFunction(lines, std::regex(R"(process\.exit\((\w*)\))"));
    EXPECT_EQ(exits, (std::map<std::string, std::vector<std::string>>{{"report", {"code"}}, {"finishList", {"code"}}}));
    // The guards' watchdog is not started: the list has its own bound.
    const auto armed = ByFunction(lines, std::regex(R"(setTimeout\((\w+),)"));
    EXPECT_EQ(armed.at("armWatchdog"), std::vector<std::string>{"listWatchdog"});
    EXPECT_EQ(armed.at("startWatchdog"), std::vector<std::string>{"watchdog"});
    for (const auto& line : lines) EXPECT_EQ(line.find("startWatchdog()"), line.rfind("function startWatchdog()", 0) == 0 ? 9u : std::string::npos) << line;
}

// A list run writes the same three files as a single one, and its log line.
TEST_F(GeneratorTest, FilesOfAListRun)
{
    EXPECT_TRUE(Generate_SendPageViaKAVIIMS("m", std::vector<std::int32_t>{4711, 12}, "", "Main()"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLog, "PagerMessage.json", kScript}));
    EXPECT_EQ(ReadFile("PagerMessage.json"), "[{\"pagerNo\":501689,\"message\":\"KAVSRVC RESTART MSG\"}]");
    EXPECT_EQ(ScriptLines(ReadFile(kLog)).size(), 1u);
    EXPECT_NE(ReadFile(kScript).find("\r\nconst pagers=[\"4711\",\"12\"];\r\n"), std::string::npos);
}

// A list run with its job file: the list script, whatever the number of
// pagers (one pager alone too), the three files of a list run and
// PagerJob.json beside them: the pagers as strings and the message exactly
// as the script carries it, so that the text typed for the job is the one
// its own script would type.
TEST_F(GeneratorTest, ListWithJobWritesTheJobBesideTheListScript)
{
    struct Case {
        std::vector<std::int32_t> Pagers;
        std::string Message;
        std::string Typed;  // the message as the script types it: trimmed
    };
    const Case cases[] = {
        {{4711}, "call-out", "call-out"},
        {{4711, 501689, 7}, "Flood", "Flood"},
        {{2147483647}, " \t\"Flood\" C:\\Temp\r\nline 2 </script> ${1+1} @@Message@@ 'q' \xC3\xA9\x01\x7F \r\n",
         "\"Flood\" C:\\Temp\r\nline 2 </script> ${1+1} @@Message@@ 'q' \xC3\xA9\x01\x7F"},
        {{12}, " \t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KAVLib::JoinPagers(c.Pagers));
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        ASSERT_TRUE(KAVLib::Generate_ListWithJob(c.Message, c.Pagers, "10.0.0.1", "Main()"));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{kLog, "PagerJob.json", "PagerMessage.json", kScript}));
        // The list script, as the positional list gives it for these pagers.
        const std::string script = ReadFile(kScript);
        const auto lines = ScriptLines(script);
        std::string quoted;
        for (const auto pager : c.Pagers) quoted += (quoted.empty() ? "\"" : ",\"") + std::to_string(pager) + "\"";
        const std::size_t pagersLine = LineIndex(lines, "const pagers=[" + quoted + "];");
        ASSERT_LT(pagersLine + 1, lines.size());
        EXPECT_NE(LineIndex(lines, "async function openBoardAndSave(pagerNo,d,message)"), lines.size());
        // The job: one JSON object on one line.
        const std::string job = ReadFile("PagerJob.json");
        const std::string head = "{\"pagers\":[" + quoted + "],\"message\":\"";
        ASSERT_EQ(job.rfind(head, 0), 0u) << job;
        const std::string tail = "\"}\r\n";
        ASSERT_GE(job.size(), head.size() + tail.size());
        ASSERT_EQ(job.substr(job.size() - tail.size()), tail) << job;
        const std::string content = job.substr(head.size(), job.size() - head.size() - tail.size());
        // The job's message is the script's message literal, byte for byte,
        // and reads back as the trimmed message.
        const std::string literal = lines[pagersLine + 1];
        EXPECT_EQ(literal, "const message=\"" + content + "\";");
        std::string decoded;
        ASSERT_TRUE(KavFuzz::DecodeJsonString(content, decoded)) << content;
        EXPECT_EQ(decoded, c.Typed);
        EXPECT_EQ(job, KAVLib::PagerJobText(c.Pagers, c.Message));
    }
}

// A job file that cannot be written is a failed run: no job is handed on.
TEST_F(GeneratorTest, UnwritableJobIsAFailedRun)
{
    fs::create_directory("PagerJob.json");
    EXPECT_FALSE(KAVLib::Generate_ListWithJob("m", {4711}, "", "Main()"));
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadFile(reports[0]).find("<e.Message>Could not write PagerJob.json: "), std::string::npos) << ReadFile(reports[0]);
    EXPECT_TRUE(fs::is_directory("PagerJob.json"));
    EXPECT_FALSE(fs::exists(kLog));
}

namespace {

const char* const kProbe = "ProbeKAVIIMS.js";

std::string GenerateProbe(const std::string& server)
{
    EXPECT_TRUE(KAVLib::Generate_ProbeScript(server, "Main()"));
    return ReadFile(kProbe);
}

}  // namespace

// The probe's script takes a page's rows as they are: the header's constants
// and the guards, the browser rows (1 to 5), the sign-in rows (6 to 19), the
// menu rows (20 and 21) and the board rows up to the fields (100 to 107) and
// the rows that close their blocks, with the probe's one row between them.
TEST_F(GeneratorTest, ProbeScriptHoldsThePagesRowsUpToTheFields)
{
    const auto single = ScriptLines(Generate("probe", 4711, "10.0.0.1"));
    const auto probe = ScriptLines(GenerateProbe("10.0.0.1"));
    ASSERT_EQ(single.size(), Script::kLines);
    using Lines = std::vector<std::string>;
    const auto part = [&](std::size_t from, std::size_t to) {  // single's lines [from, to)
        return Lines(single.begin() + static_cast<std::ptrdiff_t>(from), single.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // A comment of its own (7 lines), then the header's constants and the guards, line for line.
    ASSERT_GT(probe.size(), Script::kLaunchStart);
    EXPECT_EQ(probe[0], "/*");
    EXPECT_EQ(probe[1], "  Created at 17/12/2026 14:05:09 by Generate_SendPageViaKAVIIMS v2022.8.16.1833");
    EXPECT_EQ(probe[5], "  Run this script:- NODE.EXE ProbeKAVIIMS.js");
    EXPECT_EQ(probe[6], "*/");
    EXPECT_EQ(single[10], "*/");
    EXPECT_EQ(Lines(probe.begin() + 7, probe.begin() + 7 + static_cast<std::ptrdiff_t>(Script::kLaunchStart - 11)), part(11, Script::kLaunchStart));
    const std::size_t launch = Script::kLaunchStart;
    EXPECT_EQ(FunctionBody(probe, "async function startBrowser()"), part(launch + 9, launch + 61));
    EXPECT_EQ(FunctionBody(probe, "async function signIn()"), part(launch + 62, launch + 264));
    const Lines board = FunctionBody(probe, "async function openBoard()");
    ASSERT_EQ(board.size(), 13u + 1u + 40u + 1u + 5u);
    EXPECT_EQ(Lines(board.begin(), board.begin() + 13), part(launch + 265, launch + 278));
    EXPECT_EQ(board[13], "");
    EXPECT_EQ(Lines(board.begin() + 14, board.begin() + 54), part(Script::kBoardStart, Script::kBoardStart + 40));
    EXPECT_EQ(single[Script::kBoardStart + 41], "              console.log(thisFileName+\":108 - Click Type Pager ID (1 sec)\");");
    EXPECT_EQ(board[54], "              await checkBoard(frame2); //The probe's own row: the fields are looked at, never typed into.");
    EXPECT_EQ(single[Script::kBoardStart + 70], "              await waitForSave(10000); //Over as soon as the portal answers the save: sent, not sent or unknown.");
    EXPECT_EQ(Lines(board.begin() + 55, board.end()), part(Script::kBoardStart + 71, Script::kBoardStart + 76));
    // Step 0's two lines, at the top level before the probe's body.
    const std::size_t start = LineIndex(probe, single[Script::kLaunchStart]);
    ASSERT_LT(start + 1, probe.size());
    EXPECT_EQ(probe[start + 1], single[Script::kLaunchStart + 1]);
    EXPECT_EQ(probe.back(), "})();");
}

// No row of the probe's script can type into the board or save it: no click
// on the save button, no click but the sign-in's and the menu's, nothing
// typed but the sign-in's name and password, and none of the rows that watch
// a save; the board's fields are only looked at.
TEST_F(GeneratorTest, ProbeScriptCannotClickSaveNorType)
{
    using Lines = std::vector<std::string>;
    const std::string script = GenerateProbe("");
    const auto lines = ScriptLines(script);
    EXPECT_EQ(script.find("click(\"#mySaveButton\""), std::string::npos);
    EXPECT_EQ(script.find("@@"), std::string::npos);
    // The save button is named once, in the list of fields that checkBoard() looks at.
    std::vector<std::string> named;
    for (const auto& line : lines) {
        if (line.find("mySaveButton") != std::string::npos) named.push_back(line);
    }
    EXPECT_EQ(named, std::vector<std::string>{"const probeFields=[[\"pager field\",\"#pager_id_to\"],[\"message field\","
                                              "\"#pager_comments\"],[\"save button\",\"#mySaveButton\"]];"});
    // Every click, by function (an element's own click() too): the sign-in's (6 to 19) and the menu's (20) alone.
    const auto clicks = ByFunction(lines, std::regex(R"(\.click\(([^,)]*))"));
    EXPECT_EQ(clicks, (std::map<std::string, std::vector<std::string>>{
                          {"signIn", {"\"#submitButton\"", "\"#ctl00_ctl00_formBody_body_btnAcceptLoginPolicy\"",
                                      "\"#ctl00_ctl00_formBody_body_btnOKError\"",
                                      "\"#ctl00_ctl00_formBody_body_btnContinueIncident\"",
                                      "\"#ctl00_ctl00_formBody_body_btnContinueIncident\""}},
                          {"openBoard", {"'div[class=\"suit-nav-item--isolated\"]'"}}}));
    // Typed: the sign-in's name and password; the guards' typeField() and the read-back are there, never called.
    const auto typed = ByFunction(lines, std::regex(R"(\.type\(([^,)]+))"));
    EXPECT_EQ(typed, (std::map<std::string, std::vector<std::string>>{
                         {"signIn", {"\"input#userNameInput\"", "\"input#passwordInput\""}},
                         {"typeField", {"selector"}},
                         {"checkFields", {"f.selector"}}}));
    // Without the comments (a browser row's comment names typeField()): where each of the guards that type, read back
    // or watch a save is named, by function. Only the guards themselves name them; report() only the guards' watchdog,
    // which is never started.
    Lines code;
    for (const auto& line : lines) code.push_back(std::regex_replace(line, std::regex(R"((^|\s)//.*$)"), "$1"));
    const std::map<std::string, std::set<std::string>> namedIn = {
        {"typeField", {"typeField"}}, {"checkFields", {"checkFields"}}, {"watchSave", {"watchSave"}},
        {"waitForSave", {"waitForSave"}}, {"clearField", {"clearField", "checkFields"}}, {"report", {"report", "watchdog"}}};
    for (const auto& [name, allowed] : namedIn) {
        const auto found = ByFunction(code, std::regex("(?:^|\\W)(" + name + ")\\b"));
        EXPECT_TRUE(found.count(name)) << name << " is not defined where the search looks";
        for (const auto& [function, uses] : found) {
            EXPECT_TRUE(allowed.count(function)) << name << " in " << (function.empty() ? "the top level" : function);
        }
    }
    // The board's fields are waited for and read, in checkBoard() alone.
    EXPECT_NE(GuardFunction(lines, "checkBoard").find("      await frame.waitForSelector(selector,{timeout:20000});\n"), std::string::npos);
    EXPECT_NE(LineIndex(lines, "const probeFields=[[\"pager field\",\"#pager_id_to\"],[\"message field\",\"#pager_comments\"],[\"save button\",\"#mySaveButton\"]];"),
              lines.size());
    // 0 passed, 1 failed; the guards' report() and watchdog are not used.
    const auto exits = ByFunction(lines, std::regex(R"(process\.exit\((\w*)\))"));
    EXPECT_EQ(exits, (std::map<std::string, std::vector<std::string>>{{"report", {"code"}}, {"finishProbe", {"1", "0"}}}));
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("startWatchdog()"), line.rfind("function startWatchdog()", 0) == 0 ? 9u : std::string::npos) << line;
    }
}

// The board template splits into the rows up to the fields, the rows that
// type and save, and the rows that close; the first part holds nothing of
// the form, the second every typing and the save's click.
TEST(SplitBoardTemplate, PartsMakeTheBoardAndOnlyTheMiddleTypesOrSaves)
{
    const KAVLib::tBoardParts parts = KAVLib::SplitBoardTemplate();
    EXPECT_EQ(std::string(parts.ToFields) + std::string(parts.TypeAndSave) + std::string(parts.Close),
              std::string(KAVLib::BoardTemplate()));
    for (const char* typing : {"#input_option_typePagerId", "#pager_id_to", "#pager_comments", "#mySaveButton", "typeField(",
                               "watchSave(", "waitForSave(", "checkFields(", "@@PagerNo", "@@Message@@"}) {
        EXPECT_EQ(parts.ToFields.find(typing), std::string_view::npos) << typing;
        EXPECT_EQ(parts.Close.find(typing), std::string_view::npos) << typing;
        EXPECT_NE(parts.TypeAndSave.find(typing), std::string_view::npos) << typing;
    }
    EXPECT_TRUE(parts.TypeAndSave.ends_with("waitForSave(10000); //Over as soon as the portal answers the save: sent, not sent or unknown.\n"));
    EXPECT_EQ(parts.Close, "            }\n          }\n        }\n      }\n    }\n");
}

// A probe's run writes its script and the log line, nothing else: no page's
// script, no sample message. Its syslog server is the header's, as a page's.
TEST_F(GeneratorTest, FilesOfAProbeRun)
{
    const auto lines = ScriptLines(GenerateProbe("syslog.example.net"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLog, kProbe}));
    EXPECT_EQ(ScriptLines(ReadFile(kLog)), (std::vector<std::string>{"14:05:09.321 LogRec.Trace=900 ProbeKAVIIMS.js created"}));
    EXPECT_EQ(lines[Script::kServerLine - 4], "var syslogSrvr=\"syslog.example.net\";");
    EXPECT_EQ(lines[Script::kDebugLine - 4], "const kDebug=true;");
    EXPECT_EQ(ScriptLines(GenerateProbe(""))[Script::kDebugLine - 4], "const kDebug=false;");
}

// The list watchdog's bounds come from kav_limits.h (cmake/Limits.cmake, as
// the desk's limits.js that sets the desk's time-out of a list script): the
// list's and the probe's templates hold markers where the numbers stand, and
// the scripts hold the header's numbers there.
TEST_F(GeneratorTest, WatchdogBoundsComeFromTheLimits)
{
    const std::string list(KAVLib::ListTemplate());
    const std::string probeTemplate(KAVLib::ProbeTemplate());
    for (const char* literal : {"165", "60*", "+=120", "by 120", "maxSignInsAgain=2"}) {
        EXPECT_EQ(list.find(literal), std::string::npos) << literal;
    }
    EXPECT_EQ(probeTemplate.find("165"), std::string::npos);
    EXPECT_NE(list.find("var boundSec=@@ListBoundFirstSec@@+@@ListBoundEachSec@@*(pagers.length-1);\n"), std::string::npos);
    EXPECT_NE(list.find("  boundSec+=@@ListBoundSignInSec@@;\n"), std::string::npos);
    EXPECT_NE(list.find("const maxSignInsAgain=@@ListSignInsAgain@@;\n"), std::string::npos);

    namespace L = KAVLib::Limits;
    const auto n = [](int value) { return std::to_string(value); };
    const auto lines = ScriptLines(GenerateList("bounds", kListPagers, ""));
    const std::size_t bound = LineIndex(lines, "//The watchdog's bound: " + n(L::kListBoundFirstSec) + " sec, " + n(L::kListBoundEachSec) +
                                                   " sec more for each pager after the first and for each pager of a job taken,");
    ASSERT_LT(bound + 1, lines.size());
    EXPECT_EQ(lines[bound + 1], "//" + n(L::kListBoundSignInSec) + " sec more for each sign-in again.");
    EXPECT_NE(list.find("  boundSec+=@@ListBoundEachSec@@*job.pagers.length;\n"), std::string::npos);
    EXPECT_NE(LineIndex(lines, "var boundSec=" + n(L::kListBoundFirstSec) + "+" + n(L::kListBoundEachSec) + "*(pagers.length-1);"),
              lines.size());
    EXPECT_NE(LineIndex(lines, "const maxSignInsAgain=" + n(L::kListSignInsAgain) + ";"), lines.size());
    EXPECT_NE(GuardFunction(lines, "signInAgain").find("  boundSec+=" + n(L::kListBoundSignInSec) + ";\n"), std::string::npos);
    const auto probe = ScriptLines(GenerateProbe(""));
    EXPECT_NE(LineIndex(probe, "  setTimeout(()=>finishProbe(probeFailure(stepName(step),\"timed out after " + n(L::kListBoundFirstSec) +
                                   " sec at step \"+step)),"  + n(L::kListBoundFirstSec * 1000) + ");"),
              probe.size());
}
