// The paging-script generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kav_limits.h"

namespace KAVLib {

// Writes SendPageViaKAVIIMS.js, PagerMessage.json and the generator's log
// line in the working folder. False when a failure was captured and reported.
// After a failure, *notice (when given) says whether a script that an earlier
// run left could not be removed; it is empty otherwise.
bool Generate_SendPageViaKAVIIMS(const std::string& sMsg, std::int32_t iPagerNo,
                                 const std::string& sSyslogSrv, const std::string& CallingFunction,
                                 std::string* notice = nullptr);

// The same for a pager list: one script that signs in once and pages each
// pager of the list in turn (see ParsePagerList).
bool Generate_SendPageViaKAVIIMS(const std::string& sMsg, const std::vector<std::int32_t>& pagers,
                                 const std::string& sSyslogSrv, const std::string& CallingFunction,
                                 std::string* notice = nullptr);

// The same list script with the job beside it: PagerJob.json holds the
// pagers and the message as the script types it after the date and time
// (see PagerJobText), so that another command's running list script can
// take the job up. Used whatever the number of pagers: one pager alone gives
// a list script of one pager.
bool Generate_ListWithJob(const std::string& sMsg, const std::vector<std::int32_t>& pagers,
                          const std::string& sSyslogSrv, const std::string& CallingFunction,
                          std::string* notice = nullptr);

// The portal probe's script, ProbeKAVIIMS.js, and the generator's log line,
// in the working folder: the script signs in and opens the paging board as a
// page does, checks the board's fields and types and saves nothing. False
// when a failure was captured and reported; *notice as above.
bool Generate_ProbeScript(const std::string& sSyslogSrv, const std::string& CallingFunction,
                          std::string* notice = nullptr);

// A pager list as argument 1 gives it (a comma makes argument 1 a list):
// items separated by commas, each decimal digits with a value from 1 to
// Limits::kLargestPager; a pager given twice (007 and 7 are one pager) is
// paged once, at its first place; at most kMaxPagers pagers. True with *pagers filled
// when the list can be used; false with *problem saying why otherwise.
inline constexpr std::size_t kMaxPagers = Limits::kMaxPagers;
bool ParsePagerList(std::string_view text, std::vector<std::int32_t>* pagers, std::string* problem);

// The pagers as the console shows them: joined by commas.
std::string JoinPagers(const std::vector<std::int32_t>& pagers);

// The launch and login section of the script, with the browser found on this
// machine.
std::string GetLaunchScript();

// The launch section's rows, each part expanded on its own (the browser
// found on this machine): GetLaunchScript() is their concatenation in this
// order.
struct tLaunchRows {
    std::string Start;    // step 0's lines
    std::string Launch;   // the single script's main body opens
    std::string Browser;  // steps 1 to 5
    std::string SignIn;   // steps 6 to 19
    std::string Menu;     // steps 20 and 21
};
tLaunchRows GetLaunchRows();

// The whole script for these values, as the generator writes it: header and
// constants, the launch section, the paging-board section. The texts are
// UTF-8 already (the generator converts them from the locale's character
// set); they are written as they come.
std::string BuildScript(const std::string& createdAt, const std::string& sMsg,
                        std::int32_t iPagerNo, const std::string& sSyslogSrv,
                        const std::string& CallingFunction);

// The list script for these values: header and constants, the guards, then
// the list section (the launch and board rows in named functions, and the
// driver that pages each pager in turn after one sign-in).
std::string BuildListScript(const std::string& createdAt, const std::string& sMsg,
                            const std::vector<std::int32_t>& pagers, const std::string& sSyslogSrv,
                            const std::string& CallingFunction);

// The probe's script for these values: its header comment and the header's
// constants, the guards, then the probe section (the launch rows and the
// board rows up to the fields in named functions, and the probe's driver).
std::string BuildProbeScript(const std::string& createdAt, const std::string& sSyslogSrv,
                             const std::string& CallingFunction);

// The script's name, the sample message's name and content, and the log
// file's name (it follows gGlobalSettings).
inline constexpr std::string_view kScriptFileName = "SendPageViaKAVIIMS.js";
inline constexpr std::string_view kProbeFileName = "ProbeKAVIIMS.js";
inline constexpr std::string_view kPagerMessageFileName = "PagerMessage.json";
inline constexpr std::string_view kPagerMessageText =
    "[{\"pagerNo\":501689,\"message\":\"KAVSRVC RESTART MSG\"}]";
std::string LogFileName();

// The job file of a list run with --list: one JSON object, the pagers as
// strings and the message (UTF-8 already) exactly as the script types it
// after the date and time (see ScriptMessage).
inline constexpr std::string_view kPagerJobFileName = "PagerJob.json";
std::string PagerJobText(const std::vector<std::int32_t>& pagers, const std::string& sMsg);

// The message as the script carries it: trimmed (TrimControlAndBlank), as
// the content of a JSON string (EscapeJsonString). The one place that makes
// it, for the script and the job file alike.
std::string ScriptMessage(std::string_view sMsg);

// Text as the content of a JSON string: a double quote and a backslash get a
// backslash in front, every character below 32 becomes \u00XX; every other
// byte is kept.
std::string EscapeJsonString(std::string_view text);

// The text without leading and trailing characters of code 32 or below.
std::string TrimControlAndBlank(std::string_view text);

}  // namespace KAVLib
