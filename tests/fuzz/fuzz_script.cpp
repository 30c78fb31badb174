// The whole script for arbitrary message and syslog-server bytes: always 887
// lines, each ending with CR LF and holding no other CR or LF, and every line
// but the two that carry the server and the message is the same as for a
// plain message (and the debug switch, which follows the server).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_decode.h"
#include "kavlib.h"
#include "script_landmarks.h"

namespace {

using namespace KavTest::Script;

// The script's lines; any line end but CR LF is a finding.
std::vector<std::string> Lines(const std::string& script)
{
    std::string fault;
    auto lines = SplitLines(script, &fault);
    if (!fault.empty()) std::abort();
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::string> baseline =
        Lines(KAVLib::BuildScript("17/12/2026 09:00:00", "plain", 501689, "server", "Main()"));
    if (size < 4) return 0;
    // The first two bytes split the input into the server and the message;
    // the next two choose the pager number's sign and size.
    const std::size_t split = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size - 3);
    const auto pager = static_cast<std::int32_t>(static_cast<std::uint32_t>(data[2]) << 24 |
                                                 static_cast<std::uint32_t>(data[3]) << 16);
    const std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::string server = rest.substr(0, split);
    const std::string message = rest.substr(split);

    const auto lines = Lines(KAVLib::BuildScript("17/12/2026 09:00:00", message, pager, server, "Main()"));
    if (lines.size() != baseline.size() || lines.size() != kLines) std::abort();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == kDebugLine || i == kServerLine || i == kMessageLine) continue;
        if (i == kPagerLogLine || i == kPagerSendLine || i == kPagerTypeLine) continue;
        if (lines[i] != baseline[i]) std::abort();
    }
    // Debug datagrams go out only when there is a server to send them to.
    if (lines[kDebugLine] != (server.empty() ? "const kDebug=false;" : "const kDebug=true;")) std::abort();
    const std::string serverPrefix = "var syslogSrvr=\"";
    if (lines[kServerLine].rfind(serverPrefix, 0) != 0 || lines[kServerLine].substr(lines[kServerLine].size() - 2) != "\";") {
        std::abort();
    }
    const std::string messagePrefix =
        "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" ";
    if (lines[kMessageLine].rfind(messagePrefix, 0) != 0 ||
        lines[kMessageLine].substr(lines[kMessageLine].size() - 3) != "\");") {
        std::abort();
    }
    // Each literal, read back as a JSON string, is exactly what went in.
    std::string decoded;
    const std::string serverLiteral =
        lines[kServerLine].substr(serverPrefix.size(), lines[kServerLine].size() - serverPrefix.size() - 2);
    if (!KavFuzz::DecodeJsonString(serverLiteral, decoded) || decoded != server) std::abort();
    decoded.clear();
    const std::string messageLiteral =
        lines[kMessageLine].substr(messagePrefix.size(), lines[kMessageLine].size() - messagePrefix.size() - 3);
    if (!KavFuzz::DecodeJsonString(messageLiteral, decoded) || decoded != KAVLib::TrimControlAndBlank(message)) {
        std::abort();
    }
    return 0;
}
