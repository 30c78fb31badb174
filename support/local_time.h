// A local date and time, as the clock hands it over and the date-time
// patterns render it.
#pragma once

namespace Yarv32 {

// A local date and time, to the millisecond.
struct tLocalTime {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

}  // namespace Yarv32
