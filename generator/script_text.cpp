#include "script_text.h"

#include <stdexcept>

namespace KAVLib {

std::string ExpandTemplate(std::string_view text, const tTemplateValues& values)
{
    static constexpr std::string_view kMark = "@@";
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            out += "\r\n";
            ++i;
            continue;
        }
        if (text.compare(i, kMark.size(), kMark) == 0) {
            const std::size_t nameStart = i + kMark.size();
            const std::size_t nameEnd = text.find(kMark, nameStart);
            if (nameEnd == std::string_view::npos) {
                throw std::invalid_argument("Unclosed marker in the script template");
            }
            const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
            bool found = false;
            for (const auto& [key, value] : values) {
                if (key == name) {
                    out += value;
                    found = true;
                    break;
                }
            }
            if (!found) {
                throw std::invalid_argument("No value for the script template's marker " +
                                            std::string(name));
            }
            i = nameEnd + kMark.size();
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace KAVLib
