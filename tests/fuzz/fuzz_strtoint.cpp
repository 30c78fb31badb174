// The string-to-integer conversion against a reference written another way:
// a decimal value through std::strtoll on the checked text, a hexadecimal one
// through std::strtoul.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtl.h"

namespace {

// False for an empty text too, so a bare sign or a prefix without digits ends as 0 in Reference.
bool AllOf(const std::string& text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// Skips leading blanks, takes one sign, then chooses hexadecimal by prefix or decimal. Refused
// text gives 0, the same default that the fuzz target passes to StrToIntDef.
std::int32_t Reference(const std::string& input)
{
    std::size_t i = input.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    std::string rest = input.substr(i);
    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.erase(0, 1);
    }
    std::string hex;
    if (rest.rfind("0x", 0) == 0 || rest.rfind("0X", 0) == 0) hex = rest.substr(2);
    else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) hex = rest.substr(1);
    else if (AllOf(rest, "0123456789")) {
        // Strips leading zeros but keeps the last digit: 0007 becomes 7 and 000 becomes 0.
        const std::string digits = rest.substr(std::min(rest.find_first_not_of('0'), rest.size() - 1));
        // Ten digits are enough for 2147483647 and cannot overflow long long.
        if (digits.size() > 10) return 0;
        const long long value = std::strtoll(digits.c_str(), nullptr, 10) * (negative ? -1 : 1);
        if (value < -2147483648LL || value > 2147483647LL) return 0;
        return static_cast<std::int32_t>(value);
    } else {
        return 0;
    }
    // Leading zeros count here, so $000000001 with its nine digits gives 0.
    if (hex.size() > 8 || !AllOf(hex, "0123456789abcdefABCDEF")) return 0;
    auto pattern = static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    // Negates in unsigned arithmetic, where wrapping is defined: -$1 becomes FFFFFFFF, which is
    // -1.
    if (negative) pattern = ~pattern + 1u;
    return static_cast<std::int32_t>(pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // a C string cannot hold it
    if (Yarv32::StrToIntDef(text, 0) != Reference(text)) std::abort();
    return 0;
}
