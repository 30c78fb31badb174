/*
 * Splits a command line into arguments, turns text into a 32-bit integer and formats a local time
 * from a pattern, making no system calls. The three public functions share no state and can be
 * called in any order. Malformed input raises no error: an unclosed quote runs to the end of the
 * line, a bad number yields the caller's fallback, and unknown pattern characters are copied
 * through.
 */
#include "rtl.h"

#include <cctype>
#include <cstdio>

namespace Yarv32 {

namespace {

// NUL is left out so that the splitter can see it as the end of the line.
bool IsSeparator(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    for (;;) {
        // Blanks, then any number of empty quote pairs, are passed over.
        for (;;) {
            while (i < n && IsSeparator(commandLine[i])) ++i;
            // Pairs vanish only ahead of an argument, so "" alone adds nothing to the list.
            if (i + 1 < n && commandLine[i] == '"' && commandLine[i + 1] == '"') {
                i += 2;
            } else {
                break;
            }
        }
        // A NUL ends the command line, as it ends the run time's string.
        if (i >= n || commandLine[i] == '\0') break;

        std::string argument;
        bool quoted = false;
        // Quotes toggle anywhere and are dropped, so a" "b becomes the single argument a b.
        while (i < n && commandLine[i] != '\0' && (quoted || !IsSeparator(commandLine[i]))) {
            if (commandLine[i] == '"') {
                quoted = !quoted;
            } else {
                argument += commandLine[i];
            }
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// Only leading spaces are skipped; a space after the sign or the digits gives the fallback.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    const std::string_view rest = text.substr(i);
    std::size_t prefix = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        prefix = 1;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        prefix = 2;
    }

    if (prefix > 0) {
        const std::string_view digits = rest.substr(prefix);
        // Eight digits fill 32 bits exactly; leading zeros count towards the limit.
        if (digits.empty() || digits.size() > 8) return fallback;
        std::uint32_t pattern = 0;
        for (char c : digits) {
            const int v = HexValue(c);
            if (v < 0) return fallback;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(v);
        }
        // Unsigned negation wraps without overflow: $FFFFFFFF reads as -1, and -$FFFFFFFF as 1.
        if (negative) pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }

    if (rest.empty()) return fallback;
    std::uint64_t magnitude = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return fallback;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum from overflowing; 2147483648 itself passes
        // because it is valid with a minus.
        if (magnitude > 2147483648ull) return fallback;
    }
    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    if (magnitude > 2147483647ull) return fallback;
    return static_cast<std::int32_t>(magnitude);
}

std::string FormatDateTime(std::string_view pattern, const tLocalTime& when,
                           std::string_view timeSeparator)
{
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == ':') {
            out += timeSeparator;
            ++i;
            continue;
        }
        const char code = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        int value = 0;
        switch (code) {
        case 'y': value = when.Year; break;
        case 'm': value = when.Month; break;
        case 'd': value = when.Day; break;
        case 'h': value = when.Hour; break;
        case 'n': value = when.Minute; break;
        case 's': value = when.Second; break;
        case 'z': value = when.Millisecond; break;
        default:
            out += c;
            ++i;
            continue;
        }
        // Adjacent same letters, in either case, form one field whose length is the minimum width:
        // hour 7 gives 7 for h and 07 for hh.
        std::size_t run = 1;
        while (i + run < pattern.size() &&
               std::tolower(static_cast<unsigned char>(pattern[i + run])) == code) {
            ++run;
        }
        int width = static_cast<int>(run);
        // The year ignores its run length, so yy still prints four digits.
        if (code == 'y') width = 4;
        if (code == 'z') width = 3;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%0*d", width, value);
        out += digits;
        i += run;
    }
    return out;
}

}  // namespace Yarv32
