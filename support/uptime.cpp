/*
 * Splits the system's millisecond tick count into weeks, days, hours, minutes and seconds, largest
 * unit first, and returns it as text, as the raw count and as a number of days.
 */
#include <cstdio>

#include "capture.h"
#include "os.h"
#include "yarv32.h"

namespace Yarv32 {

tMachineUpTime MachineUpTime()
{
    tMachineUpTime result;
    tLogRec logRec;
    RunCaptured("yarv32.MachineUpTime", logRec, [&] {
        // 64 bits: a machine up for more than 49.7 days is not taken for one
        // that has just started.
        const std::uint64_t t = Os().GetTickCount64();
        std::uint64_t rest = t;
        const std::uint64_t weeks = rest / 604800000u;
        rest %= 604800000u;
        const std::uint64_t days = rest / 86400000u;
        rest %= 86400000u;
        const std::uint64_t hours = rest / 3600000u;
        rest %= 3600000u;
        const std::uint64_t minutes = rest / 60000u;
        rest %= 60000u;
        const std::uint64_t seconds = rest / 1000u;  // the milliseconds left are dropped

        char text[80];
        // For 788645000 ms the divisions leave 1 week, 2 days, 3 hours, 4 minutes and 5 seconds,
        // so the text is "1w2d03h04m05s".
        std::snprintf(text, sizeof text, "%lluw%llud%02lluh%02llum%02llus",
                      static_cast<unsigned long long>(weeks), static_cast<unsigned long long>(days),
                      static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(seconds));
        result.Text = text;
        result.TickCount = static_cast<std::int64_t>(t);
        // Summed from the whole units, so Days lacks the dropped milliseconds that TickCount
        // keeps; the example above gives about 9.1278.
        result.Days = (7.0 * static_cast<double>(weeks) + static_cast<double>(days)) +
                      static_cast<double>(hours) / 24.0 + static_cast<double>(minutes) / 1440.0 +
                      static_cast<double>(seconds) / 86400.0;
    });
    return result;
}

}  // namespace Yarv32
