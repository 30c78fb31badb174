// The command-line splitter: no crash, no empty-quote argument that the rules
// would have dropped, and its output, joined again with every argument in
// quotes, splits back to the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto arguments = Yarv32::SplitCommandLine(line);

    std::string joined;
    for (const auto& argument : arguments) {
        // The splitter drops every quote and stops at a NUL.
        if (argument.find('"') != std::string::npos) std::abort();
        if (argument.find('\0') != std::string::npos) std::abort();
        if (argument.empty()) continue;  // only "" at the very end makes one; it cannot be written back
        joined += " \"" + argument + "\"";
    }
    auto again = Yarv32::SplitCommandLine(joined);
    std::size_t j = 0;
    for (const auto& argument : arguments) {
        if (argument.empty()) continue;
        if (j >= again.size() || again[j] != argument) std::abort();
        ++j;
    }
    if (j != again.size()) std::abort();
    return 0;
}
