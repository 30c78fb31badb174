// Where things stand in the generated script, for every C++ test that takes
// it apart: the sizes of its four sections, the lines that carry the
// inserted values (0-based), and the splitter into lines. The shell tests
// have the same landmarks in testlib.sh.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KavTest::Script {

inline constexpr std::size_t kHeaderLines = 22;   // header comment and constants
inline constexpr std::size_t kGuardsLines = 548;  // the guards the other sections call
inline constexpr std::size_t kLaunchLines = 279;  // launch and sign-in
inline constexpr std::size_t kBoardLines = 93;    // paging board and shutdown
inline constexpr std::size_t kLines = kHeaderLines + kGuardsLines + kLaunchLines + kBoardLines;

inline constexpr std::size_t kGuardsStart = kHeaderLines;
inline constexpr std::size_t kLaunchStart = kGuardsStart + kGuardsLines;
inline constexpr std::size_t kBoardStart = kLaunchStart + kLaunchLines;

inline constexpr std::size_t kDebugLine = 16;                    // const kDebug=…;
inline constexpr std::size_t kServerLine = 20;                   // var syslogSrvr="…";
inline constexpr std::size_t kBrowserLine = kLaunchStart + 17;   // executablePath:"…",
inline constexpr std::size_t kPagerLogLine = kBoardStart + 48;   // step 109's console line
inline constexpr std::size_t kPagerSendLine = kBoardStart + 49;  // step 109's datagram
inline constexpr std::size_t kPagerTypeLine = kBoardStart + 52;  // types the number
inline constexpr std::size_t kMessageLine = kBoardStart + 59;    // types the message

// The lines of a script without their CR LF. *fault (when given) receives a
// description of the first line end that is not CR LF, or of a CR or LF
// inside a line; the text after such a fault is not split further.
inline std::vector<std::string> SplitLines(const std::string& script, std::string* fault = nullptr)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < script.size()) {
        const std::size_t end = script.find("\r\n", start);
        if (end == std::string::npos) {
            if (fault) *fault = "line " + std::to_string(lines.size() + 1) + " does not end with CR LF";
            break;
        }
        std::string line = script.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string::npos) {
            if (fault) *fault = "a bare CR or LF in line " + std::to_string(lines.size() + 1) + ": " + line;
            break;
        }
        lines.push_back(std::move(line));
        start = end + 2;
    }
    return lines;
}

}  // namespace KavTest::Script
