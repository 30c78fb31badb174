// Where things stand in the generated script, for every C++ test that takes
// it apart: the sizes of its sections and of their parts, taken from the
// generator's own templates, the lines that carry the inserted values
// (0-based), found by their markers in the templates, and the splitter into
// lines. The shell tests find the same places in testlib.sh. A line added to
// a template moves these with it: no test counts lines of its own.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "script_text.h"

namespace KavTest::Script {

// The lines of a template (each ends with a line end).
inline std::size_t LineCount(std::string_view text)
{
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

// The lines of a template placed inside a function of the list script:
// without its blank lines at the end.
inline std::size_t RowCount(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    return LineCount(text.substr(0, end)) + (end > 0 ? 1 : 0);
}

// The 0-based line of a template that holds needle (its first).
inline std::size_t LineOf(std::string_view text, std::string_view needle)
{
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos) throw std::logic_error("no template line holds " + std::string(needle));
    return LineCount(text.substr(0, at));
}

// The single script's sections, one after the other: header, guards, the
// launch section (start, launch, browser, sign-in, menu), the board section
// (board, end). Worked out together, on first use, so that no landmark
// depends on another's initialisation order.
struct tLandmarks {
    std::size_t HeaderLines, GuardsLines, LaunchLines, BoardLines, Lines;
    std::size_t GuardsStart, LaunchStart, BrowserStart, SignInStart, MenuStart, BoardStart, EndStart;
    std::size_t DebugLine, ServerLine, BrowserLine, PagerLogLine, PagerSendLine, PagerTypeLine, MessageLine;
};

inline const tLandmarks& Landmarks()
{
    static const tLandmarks landmarks = [] {
        tLandmarks l{};
        l.HeaderLines = LineCount(KAVLib::HeaderTemplate());
        l.GuardsLines = LineCount(KAVLib::GuardsTemplate());
        l.LaunchLines = LineCount(KAVLib::StartTemplate()) + LineCount(KAVLib::LaunchTemplate()) +
                        LineCount(KAVLib::BrowserTemplate()) + LineCount(KAVLib::SignInTemplate()) +
                        LineCount(KAVLib::MenuTemplate());
        l.BoardLines = LineCount(KAVLib::BoardTemplate()) + LineCount(KAVLib::EndTemplate());
        l.Lines = l.HeaderLines + l.GuardsLines + l.LaunchLines + l.BoardLines;
        l.GuardsStart = l.HeaderLines;
        l.LaunchStart = l.GuardsStart + l.GuardsLines;
        l.BrowserStart = l.LaunchStart + LineCount(KAVLib::StartTemplate()) + LineCount(KAVLib::LaunchTemplate());
        l.SignInStart = l.BrowserStart + LineCount(KAVLib::BrowserTemplate());
        l.MenuStart = l.SignInStart + LineCount(KAVLib::SignInTemplate());
        l.BoardStart = l.LaunchStart + l.LaunchLines;
        l.EndStart = l.BoardStart + LineCount(KAVLib::BoardTemplate());
        l.DebugLine = LineOf(KAVLib::HeaderTemplate(), "\nconst kDebug=@@") + 1;
        l.ServerLine = LineOf(KAVLib::HeaderTemplate(), "\nvar syslogSrvr=\"@@") + 1;
        l.BrowserLine = l.BrowserStart + LineOf(KAVLib::BrowserTemplate(), "@@BrowserPath@@");
        l.PagerLogLine = l.BoardStart +
            LineOf(KAVLib::BoardTemplate(), "console.log(thisFileName+\":109 - Click Type Pager ID To. Set to @@PagerNo@@");
        l.PagerSendLine = l.BoardStart +
            LineOf(KAVLib::BoardTemplate(), "UDPclient.send(\"<5>\"+thisFileName+\":109 - Click Type Pager ID To. Set to @@PagerNo@@");
        l.PagerTypeLine = l.BoardStart + LineOf(KAVLib::BoardTemplate(), "@@PagerNoString@@");
        l.MessageLine = l.BoardStart + LineOf(KAVLib::BoardTemplate(), "@@Message@@");
        return l;
    }();
    return landmarks;
}

inline const std::size_t& kHeaderLines = Landmarks().HeaderLines;  // header comment and constants
inline const std::size_t& kGuardsLines = Landmarks().GuardsLines;  // the guards the other sections call
inline const std::size_t& kLaunchLines = Landmarks().LaunchLines;  // launch and sign-in
inline const std::size_t& kBoardLines = Landmarks().BoardLines;    // paging board and shutdown
inline const std::size_t& kLines = Landmarks().Lines;

inline const std::size_t& kGuardsStart = Landmarks().GuardsStart;
inline const std::size_t& kLaunchStart = Landmarks().LaunchStart;
inline const std::size_t& kBrowserStart = Landmarks().BrowserStart;
inline const std::size_t& kSignInStart = Landmarks().SignInStart;
inline const std::size_t& kMenuStart = Landmarks().MenuStart;
inline const std::size_t& kBoardStart = Landmarks().BoardStart;
inline const std::size_t& kEndStart = Landmarks().EndStart;

inline const std::size_t& kDebugLine = Landmarks().DebugLine;        // const kDebug=…;
inline const std::size_t& kServerLine = Landmarks().ServerLine;      // var syslogSrvr="…";
inline const std::size_t& kBrowserLine = Landmarks().BrowserLine;    // executablePath:"…",
inline const std::size_t& kPagerLogLine = Landmarks().PagerLogLine;  // step 109's console line
inline const std::size_t& kPagerSendLine = Landmarks().PagerSendLine;  // step 109's datagram
inline const std::size_t& kPagerTypeLine = Landmarks().PagerTypeLine;  // types the number
inline const std::size_t& kMessageLine = Landmarks().MessageLine;      // types the message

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
