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
        const std::uint32_t t = Os().GetTickCount();
        std::uint32_t rest = t;
        const std::uint32_t weeks = rest / 604800000u;
        rest %= 604800000u;
        const std::uint32_t days = rest / 86400000u;
        rest %= 86400000u;
        const std::uint32_t hours = rest / 3600000u;
        rest %= 3600000u;
        const std::uint32_t minutes = rest / 60000u;
        rest %= 60000u;
        const std::uint32_t seconds = rest / 1000u;  // the milliseconds left are dropped

        char text[64];
        std::snprintf(text, sizeof text, "%uw%ud%02uh%02um%02us", weeks, days, hours, minutes,
                      seconds);
        result.Text = text;
        result.TickCount = t;
        result.Days = (7.0 * weeks + days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    });
    return result;
}

}  // namespace Yarv32
