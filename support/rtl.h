// Counterparts of the Windows run time's text routines that the program's
// behaviour is defined by: command-line splitting, string-to-integer and
// date-time patterns. Pure functions, the same on every build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local_time.h"

namespace Yarv32 {

// Splits a command line the way the run time does: characters 1 to 32
// separate arguments, a double quote opens or closes a quoted stretch and is
// dropped, there is no escape character, and an empty pair of quotes at the
// start of an argument is skipped (so "" alone is no argument at all). The
// program's own name is the first element.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The run time's string-to-integer conversion: blanks in front are skipped,
// one sign may lead, then decimal digits, or "$", "x", "X", "0x" or "0X" and
// one to eight hexadecimal digits taken as a 32-bit pattern; nothing may
// follow. A text that does not convert, or a decimal value outside the 32-bit
// range, gives fallback.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);

// Renders a date-time pattern: letters are codes regardless of case (y year
// in four digits, m month, d day, h hour, n minutes, s seconds, z
// milliseconds in three; the others in as many digits as letters), each
// colon is the time separator, every other character stands for itself.
std::string FormatDateTime(std::string_view pattern, const tLocalTime& when,
                           std::string_view timeSeparator);

}  // namespace Yarv32
