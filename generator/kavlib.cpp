#include "kavlib.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "capture.h"
#include "errors.h"
#include "kavlib_settings.h"
#include "os.h"
#include "script_text.h"
#include "yarv32.h"

namespace KAVLib {

using Yarv32::gGlobalSettings;

namespace {

constexpr const char* kReportName = "KAVLib.Generate_SendPageViaKAVIIMS";
constexpr std::int32_t kEventCode = 71002;

// The regional short date, then a blank and the regional long time; the
// time is left out at midnight to the second.
std::string CreatedAt(const Yarv32::tLocalTime& now)
{
    std::string text = Yarv32::Os().ShortDate(now);
    if (now.Hour != 0 || now.Minute != 0 || now.Second != 0) {
        text += " " + Yarv32::Os().LongTime(now);
    }
    return text;
}

std::string HeaderSection(const std::string& createdAt, std::int32_t eventCode,
                          const std::string& sSyslogSrv, const std::string& callingFunction)
{
    const std::string kDebugValue = Yarv32::BooleanTStr(sSyslogSrv.empty(), "false", "true");
    return ExpandTemplate(HeaderTemplate(), {
                                                {"CreatedAt", createdAt},
                                                {"SelfName", gGlobalSettings.SelfName},
                                                {"Version", gGlobalSettings.Version},
                                                {"Event", std::to_string(eventCode)},
                                                {"CallingFunction", callingFunction},
                                                {"ReferenceAddress", Settings::ReferenceAddress},
                                                {"kDebug", kDebugValue},
                                                {"SyslogSrvr", EscapeJsonString(sSyslogSrv)},
                                            });
}

// The guards: named functions that the launch and board sections call (the
// watchdog, the outcome and its alert, the save's answer, the read-back of
// the board's fields, the dialogs, the browser's folders and environment).
std::string GuardsSection()
{
    return ExpandTemplate(GuardsTemplate(), {
                                                {"PortalAddress", Settings::PortalAddress},
                                                {"PasswordVariable", Settings::PasswordVariable},
                                            });
}

// The board rows for one pager: in the single script the number and the
// message stand in them as text (sMsg as ScriptMessage gives it); in the list
// script they are the variables pagerNo and message of the function that
// holds them. Built in place: the message may be as long as
// the command line allows, and an initializer list would copy it once more.
std::string BoardRows(const std::string& pagerInText, const std::string& pagerString, const std::string& sMsg)
{
    tTemplateValues values;
    values.reserve(4);
    values.emplace_back("PagerNo", pagerInText);
    values.emplace_back("PagerNoString", pagerString);
    values.emplace_back("Message", sMsg);
    values.emplace_back("PortalAddress", std::string(Settings::PortalAddress));
    return ExpandTemplate(BoardTemplate(), values);
}

// The paging board's section of the single script: the board rows for this
// pager and the shutdown.
std::string BoardSection(std::int32_t iPagerNo, const std::string& sMsg)
{
    const std::string pager = std::to_string(iPagerNo);
    std::string section = BoardRows(pager, "\"" + pager + "\"", ScriptMessage(sMsg));
    section += ExpandTemplate(EndTemplate(), {});
    return section;
}

// The pagers in decimal, apart by commas, each between two quotes (none, or
// those of a string literal).
std::string JoinedPagers(const std::vector<std::int32_t>& pagers, std::string_view quote)
{
    std::string text;
    for (const std::int32_t pager : pagers) {
        if (!text.empty()) text += ',';
        text.append(quote).append(std::to_string(pager)).append(quote);
    }
    return text;
}

// Rows placed inside a function of the list template: without the blank
// lines and the line end after their last row (the template's own line end
// follows the marker).
std::string InFunction(std::string rows)
{
    while (rows.size() >= 2 && rows.compare(rows.size() - 2, 2, "\r\n") == 0) rows.resize(rows.size() - 2);
    return rows;
}

// The list watchdog's bounds (kav_limits.h, from cmake/Limits.cmake, as the
// desk's limits.js), for the list's and the probe's templates.
void AddWatchdogValues(tTemplateValues* values)
{
    values->emplace_back("ListBoundFirstSec", std::to_string(Limits::kListBoundFirstSec));
    values->emplace_back("ListBoundFirstMs", std::to_string(Limits::kListBoundFirstSec * 1000));
    values->emplace_back("ListBoundEachSec", std::to_string(Limits::kListBoundEachSec));
    values->emplace_back("ListBoundSignInSec", std::to_string(Limits::kListBoundSignInSec));
    values->emplace_back("ListSignInsAgain", std::to_string(Limits::kListSignInsAgain));
}

// The list section: the launch and board rows in named functions, the list's
// own guards and its driver (list.js.tmpl).
std::string ListSection(const std::vector<std::int32_t>& pagers, const std::string& sMsg)
{
    tLaunchRows launch = GetLaunchRows();
    tTemplateValues values;
    values.reserve(14);
    values.emplace_back("Pagers", JoinedPagers(pagers, "\""));
    values.emplace_back("Message", ScriptMessage(sMsg));
    values.emplace_back("LargestPager", Limits::kLargestPagerText);
    values.emplace_back("MaxPagers", std::to_string(kMaxPagers));
    AddWatchdogValues(&values);
    values.emplace_back("StartRows", InFunction(std::move(launch.Start)));
    values.emplace_back("BrowserRows", InFunction(std::move(launch.Browser)));
    values.emplace_back("SignInRows", InFunction(std::move(launch.SignIn)));
    values.emplace_back("MenuRows", InFunction(std::move(launch.Menu)));
    values.emplace_back("BoardRows", InFunction(BoardRows("\"+pagerNo+\"", "pagerNo", "\"+message+\"")));
    return ExpandTemplate(ListTemplate(), values);
}

// The probe section: the launch rows and the board rows up to the fields in
// named functions, and the probe's driver (probe.js.tmpl). The header comment
// is the probe's own; the constants after it are the header's.
std::string ProbeSection(const std::string& createdAt, const std::string& header)
{
    static constexpr std::string_view kCommentEnd = "*/\r\n";
    const std::size_t constants = header.find(kCommentEnd);
    if (constants == std::string::npos) throw std::logic_error("The header template has no comment to end");
    tLaunchRows launch = GetLaunchRows();
    const tBoardParts board = SplitBoardTemplate();
    const tTemplateValues boardValues = {{"PortalAddress", std::string(Settings::PortalAddress)}};
    tTemplateValues values;
    values.reserve(17);
    AddWatchdogValues(&values);
    values.emplace_back("Constants", InFunction(header.substr(constants + kCommentEnd.size())));
    values.emplace_back("Guards", GuardsSection());
    values.emplace_back("LoginName", std::string(Settings::LoginName));
    values.emplace_back("StartRows", InFunction(std::move(launch.Start)));
    values.emplace_back("BrowserRows", InFunction(std::move(launch.Browser)));
    values.emplace_back("SignInRows", InFunction(std::move(launch.SignIn)));
    values.emplace_back("MenuRows", InFunction(std::move(launch.Menu)));
    values.emplace_back("BoardRowsToFields", InFunction(ExpandTemplate(board.ToFields, boardValues)));
    values.emplace_back("BoardRowsClose", InFunction(ExpandTemplate(board.Close, boardValues)));
    values.emplace_back("CreatedAt", createdAt);
    values.emplace_back("SelfName", gGlobalSettings.SelfName);
    values.emplace_back("Version", gGlobalSettings.Version);
    return ExpandTemplate(ProbeTemplate(), values);
}

}  // namespace

std::string EscapeJsonString(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (code < 32) {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 15]};
            out.append(escaped, sizeof escaped);
        } else {
            out += c;
        }
    }
    return out;
}

std::string TrimControlAndBlank(std::string_view text)
{
    auto kept = [](char c) { return static_cast<unsigned char>(c) > 32; };
    std::size_t first = 0;
    while (first < text.size() && !kept(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && !kept(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

std::string ScriptMessage(std::string_view sMsg)
{
    return EscapeJsonString(TrimControlAndBlank(sMsg));
}

std::string PagerJobText(const std::vector<std::int32_t>& pagers, const std::string& sMsg)
{
    return "{\"pagers\":[" + JoinedPagers(pagers, "\"") + "],\"message\":\"" + ScriptMessage(sMsg) + "\"}\r\n";
}

std::string BuildScript(const std::string& createdAt, const std::string& sMsg,
                        std::int32_t iPagerNo, const std::string& sSyslogSrv,
                        const std::string& CallingFunction)
{
    const std::string header = HeaderSection(createdAt, kEventCode, sSyslogSrv, CallingFunction);
    const std::string guards = GuardsSection();
    const std::string launch = GetLaunchScript();
    const std::string board = BoardSection(iPagerNo, sMsg);
    std::string script;
    script.reserve(header.size() + guards.size() + launch.size() + board.size());
    script.append(header).append(guards).append(launch).append(board);
    return script;
}

std::string BuildListScript(const std::string& createdAt, const std::string& sMsg,
                            const std::vector<std::int32_t>& pagers, const std::string& sSyslogSrv,
                            const std::string& CallingFunction)
{
    std::string script = HeaderSection(createdAt, kEventCode, sSyslogSrv, CallingFunction);
    script += GuardsSection();
    script += ListSection(pagers, sMsg);
    return script;
}

std::string BuildProbeScript(const std::string& createdAt, const std::string& sSyslogSrv,
                             const std::string& CallingFunction)
{
    return ProbeSection(createdAt, HeaderSection(createdAt, kEventCode, sSyslogSrv, CallingFunction));
}

bool ParsePagerList(std::string_view text, std::vector<std::int32_t>* pagers, std::string* problem)
{
    constexpr std::int64_t kLargest = Limits::kLargestPager;
    std::vector<std::int32_t> found;
    std::size_t item = 0;
    std::size_t start = 0;
    while (true) {
        ++item;
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view digits = text.substr(start, end - start);
        const std::string itemName = "item " + std::to_string(item);
        if (digits.empty()) {
            *problem = itemName + " is empty";
            return false;
        }
        std::int64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                *problem = itemName + " (\"" + std::string(digits) + "\") is not decimal digits alone";
                return false;
            }
            value = std::min(value * 10 + (c - '0'), kLargest + 1);
        }
        if (value < 1 || value > kLargest) {
            *problem = itemName + " (\"" + std::string(digits) + "\") is not a pager number from 1 to " + Limits::kLargestPagerText;
            return false;
        }
        const auto pager = static_cast<std::int32_t>(value);
        if (std::find(found.begin(), found.end(), pager) == found.end()) found.push_back(pager);
        if (end == text.size()) break;
        start = end + 1;
    }
    if (found.size() > kMaxPagers) {
        *problem = "it holds " + std::to_string(found.size()) + " pagers, more than " + std::to_string(kMaxPagers);
        return false;
    }
    *pagers = std::move(found);
    return true;
}

std::string JoinPagers(const std::vector<std::int32_t>& pagers)
{
    return JoinedPagers(pagers, "");
}

std::string LogFileName()
{
    return gGlobalSettings.LogDir + "D!" + gGlobalSettings.SelfName + "-" + kReportName + ".txt";
}

namespace {

[[noreturn]] void RaiseWriteFailure(std::string_view fileName, const std::string& reason)
{
    throw Yarv32::EInOutError("Could not write " + std::string(fileName) +
                              (reason.empty() ? std::string() : ": " + reason));
}

// The identity of the script that an earlier run left, empty when there is
// none (see the failure path below).
std::string EarlierScript(std::string_view scriptName)
{
    try {
        return Yarv32::Os().FileIdentity(std::string(scriptName));
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace

namespace {

// Builds the script from the texts in UTF-8: created at, message, syslog server.
using tScriptBuilder = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

// Builds the job file's text from the message in UTF-8 (none for a run
// without a job file).
using tJobBuilder = std::function<std::string(const std::string&)>;

// The files a run writes: the script and, for a page, the sample message.
struct tOutput {
    std::string_view ScriptName;
    bool WithSample;
};
constexpr tOutput kPageOutput = {kScriptFileName, true};
constexpr tOutput kProbeOutput = {kProbeFileName, false};

bool Generate(const std::string& sMsg, const std::string& sSyslogSrv, std::string* notice,
              const tScriptBuilder& build, const tOutput& output = kPageOutput,
              const tJobBuilder& buildJob = nullptr)
{
    const std::string scriptName(output.ScriptName);
    if (notice != nullptr) notice->clear();
    bool result = false;
    bool scriptWritten = false;
    const std::string earlierScript = EarlierScript(scriptName);
    Yarv32::tLogRec LogRec;
    const bool finished = Yarv32::RunCaptured(kReportName, LogRec, [&] {
        LogRec.Trace = 100;
        LogRec.Code = kEventCode;
        LogRec.Trace = 200;

        // Node reads the script as UTF-8: the texts from the command line
        // and the locale's date are converted from the locale's character
        // set first (before trimming and escaping, which look at bytes).
        const auto utf8 = [](const std::string& text, Yarv32::tTextSource source) {
            return Yarv32::Os().TextToUtf8(text, source);
        };
        const std::string message = utf8(sMsg, Yarv32::tTextSource::Typed);
        const std::string script = build(utf8(CreatedAt(Yarv32::Os().LocalTime()), Yarv32::tTextSource::Dates),
                                         message, utf8(sSyslogSrv, Yarv32::tTextSource::Typed));
        const std::string job = buildJob ? buildJob(message) : std::string();

        // The script and the sample message are what the operator runs next:
        // when either could not be written the run has failed, and saying
        // " Done!" would send the operator to a file that is not there. They
        // are replaced as one batch, the script first: a sample message that
        // fails leaves this run's whole script in place. The job file, when
        // the run has one, comes last: a job that is not there is never
        // handed to another command's session.
        std::string reason;
        std::vector<std::pair<std::string, std::string_view>> files = {{scriptName, script}};
        if (output.WithSample) files.emplace_back(std::string(kPagerMessageFileName), kPagerMessageText);
        if (buildJob) files.emplace_back(std::string(kPagerJobFileName), job);
        const std::size_t written = Yarv32::SaveStringsToFiles(files, &reason);
        if (written < 1) RaiseWriteFailure(scriptName, reason);
        scriptWritten = true;
        if (written < files.size()) RaiseWriteFailure(files[written].first, reason);
        result = true;

        LogRec.Trace = 900;
        const std::string logLine = Yarv32::FormattedTime(-1.0) + " LogRec.Trace=" +
                                    std::to_string(LogRec.Trace) + " " +
                                    scriptName + " created\r\n";
        Yarv32::SaveStringToFile(logLine, LogFileName(), true, "");
    });
    if (!finished && !scriptWritten && !earlierScript.empty()) {
        // A script left by an earlier run would page the earlier number with
        // the earlier message: after a failed run the script in the folder
        // is this run's whole script or none. A script that another run has
        // written whole in the meantime is that run's product and stays.
        // When it cannot be removed (a read-only folder), the operator is
        // told that the script in the folder is not this run's.
        std::string reason;
        try {
            Yarv32::Os().RemoveFile(scriptName, earlierScript, &reason);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        if (!reason.empty() && notice != nullptr) {
            *notice = scriptName +
                      " is an earlier run's script and could not be removed: " + reason;
        }
    }
    // A failure captured at step 900 makes the result false as well, although
    // the script has been written by then.
    return finished && result;
}

}  // namespace

bool Generate_SendPageViaKAVIIMS(const std::string& sMsg, std::int32_t iPagerNo,
                                 const std::string& sSyslogSrv, const std::string& CallingFunction,
                                 std::string* notice)
{
    return Generate(sMsg, sSyslogSrv, notice,
                    [&](const std::string& createdAt, const std::string& message, const std::string& server) {
                        return BuildScript(createdAt, message, iPagerNo, server, CallingFunction);
                    });
}

bool Generate_SendPageViaKAVIIMS(const std::string& sMsg, const std::vector<std::int32_t>& pagers,
                                 const std::string& sSyslogSrv, const std::string& CallingFunction,
                                 std::string* notice)
{
    return Generate(sMsg, sSyslogSrv, notice,
                    [&](const std::string& createdAt, const std::string& message, const std::string& server) {
                        return BuildListScript(createdAt, message, pagers, server, CallingFunction);
                    });
}

bool Generate_ListWithJob(const std::string& sMsg, const std::vector<std::int32_t>& pagers,
                          const std::string& sSyslogSrv, const std::string& CallingFunction,
                          std::string* notice)
{
    return Generate(
        sMsg, sSyslogSrv, notice,
        [&](const std::string& createdAt, const std::string& message, const std::string& server) {
            return BuildListScript(createdAt, message, pagers, server, CallingFunction);
        },
        kPageOutput, [&](const std::string& message) { return PagerJobText(pagers, message); });
}

bool Generate_ProbeScript(const std::string& sSyslogSrv, const std::string& CallingFunction, std::string* notice)
{
    return Generate(
        std::string(), sSyslogSrv, notice,
        [&](const std::string& createdAt, const std::string&, const std::string& server) {
            return BuildProbeScript(createdAt, server, CallingFunction);
        },
        kProbeOutput);
}

}  // namespace KAVLib
