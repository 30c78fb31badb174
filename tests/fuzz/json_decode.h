// An independent reader of JSON string content, for checking what the
// generator escapes.
#pragma once

#include <cstdlib>
#include <string>

namespace KavFuzz {

// RFC 8259 string content, decoded to bytes (escapes here stand only for
// single bytes); false when the text is not valid string content.
inline bool DecodeJsonString(const std::string& text, std::string& out)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"') return false;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (i + 4 >= text.size()) return false;
            const std::string hex = text.substr(i + 1, 4);
            if (hex.size() != 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return false;
            }
            const unsigned long code = std::strtoul(hex.c_str(), nullptr, 16);
            if (code > 0xff) return false;
            out += static_cast<char>(code);
            i += 4;
            break;
        }
        default: return false;
        }
    }
    return true;
}

}  // namespace KavFuzz
