// The paging-script generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace KAVLib {

// Writes SendPageViaKAVIIMS.js, PagerMessage.json and the generator's log
// line in the working folder. False when a failure was captured and reported.
// After a failure, *notice (when given) says whether a script that an earlier
// run left could not be removed; it is empty otherwise.
bool Generate_SendPageViaKAVIIMS(const std::string& sMsg, std::int32_t iPagerNo,
                                 const std::string& sSyslogSrv, const std::string& CallingFunction,
                                 std::string* notice = nullptr);

// The launch and login section of the script, with the browser found on this
// machine.
std::string GetLaunchScript();

// The whole script for these values, as the generator writes it: header and
// constants, the launch section, the paging-board section. The texts are
// UTF-8 already (the generator converts them from the locale's character
// set); they are written as they come.
std::string BuildScript(const std::string& createdAt, const std::string& sMsg,
                        std::int32_t iPagerNo, const std::string& sSyslogSrv,
                        const std::string& CallingFunction);

// The script's name, the sample message's name and content, and the log
// file's name (it follows gGlobalSettings).
inline constexpr std::string_view kScriptFileName = "SendPageViaKAVIIMS.js";
inline constexpr std::string_view kPagerMessageFileName = "PagerMessage.json";
inline constexpr std::string_view kPagerMessageText =
    "[{\"pagerNo\":501689,\"message\":\"KAVSRVC RESTART MSG\"}]";
std::string LogFileName();

// Text as the content of a JSON string: a double quote and a backslash get a
// backslash in front, every character below 32 becomes \u00XX; every other
// byte is kept.
std::string EscapeJsonString(std::string_view text);

// The text without leading and trailing characters of code 32 or below.
std::string TrimControlAndBlank(std::string_view text);

}  // namespace KAVLib
