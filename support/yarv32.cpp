#include "yarv32.h"

#include <cmath>
#include <vector>

#include "capture.h"
#include "errors.h"
#include "os.h"
#include "rtl.h"

namespace Yarv32 {

tGlobalSettings gGlobalSettings;

int SaveStringToFile(const std::string& text, const std::string& fileName, bool bAppend,
                     const std::string& CallingFunction)
{
    return SaveStringToFile(text, fileName, bAppend, CallingFunction, nullptr);
}

int SaveStringToFile(const std::string& text, const std::string& fileName, bool bAppend,
                     const std::string& /*CallingFunction: identification only*/,
                     std::string* reason)
{
    int result = 0;
    if (text.empty()) return -1;
    try {
        // Appending creates a missing file in the same open; a replaced file
        // holds its old content or the whole new text, never a part.
        const bool written = bAppend ? Os().AppendFile(fileName, text, reason)
                                     : ReplaceFile(fileName, text, reason);
        if (!written) result = -5;
    } catch (const std::exception& e) {
        // The writer never reports: its result is the only sign.
        result = -5;
        if (reason != nullptr) *reason = e.what();
    }
    return result;
}

std::size_t SaveStringsToFiles(const std::vector<std::pair<std::string, std::string_view>>& files,
                               std::string* reason)
{
    std::size_t written = 0;
    try {
        std::vector<tFileReplacement> batch;
        batch.reserve(files.size());
        for (const auto& [name, text] : files) batch.push_back({name, text, std::string()});
        written = Os().ReplaceFiles(batch.data(), batch.size());
        if (written < batch.size() && reason != nullptr) *reason = batch[written].Reason;
    } catch (const std::exception& e) {
        // As SaveStringToFile: a failure is only a result.
        if (reason != nullptr) *reason = e.what();
    }
    return written;
}

std::string BooleanTStr(bool value, const std::string& trueText, const std::string& falseText)
{
    std::string result;
    tLogRec logRec;
    if (!RunCaptured("yarv32.BooleanTStr", logRec, [&] { result = value ? trueText : falseText; })) {
        result = "Exception";
    }
    return result;
}

std::string GetHostName()
{
    std::string result;
    tLogRec logRec;
    RunCaptured("yarv32.GetHostName", logRec, [&] {
        std::vector<char> buffer(254, '\0');
        std::uint32_t size = 253;
        // As the Windows call is used: its own success is not tested, but a
        // refusal must not leave a size that reaches past the name.
        if (!Os().GetComputerName(buffer.data(), &size)) size = 0;
        if (size > 253) size = 253;
        std::string name(buffer.data(), size);
        gGlobalSettings.HostName = name;
        result = std::move(name);
    });
    return result;
}

namespace {

constexpr double kMsPerDay = 86400000.0;

tLocalTime TimeOfDay(double dateTime)
{
    if (!std::isfinite(dateTime)) throw EConvertError("Invalid date-time value");
    const double fraction = std::fabs(dateTime - std::trunc(dateTime));
    // Rounded half away from zero, as llround would, without the maths
    // library (fraction is not negative; the difference is exact).
    const double scaled = fraction * kMsPerDay;
    auto ms = static_cast<std::int64_t>(scaled);
    if (scaled - static_cast<double>(ms) >= 0.5) ++ms;
    ms %= 86400000;
    tLocalTime t;
    t.Hour = static_cast<int>(ms / 3600000);
    t.Minute = static_cast<int>(ms / 60000 % 60);
    t.Second = static_cast<int>(ms / 1000 % 60);
    t.Millisecond = static_cast<int>(ms % 1000);
    return t;
}

}  // namespace

std::string FormattedTime(double dateTime)
{
    std::string result;
    tLogRec logRec;
    RunCaptured("yarv32.FormattedTime", logRec, [&] {
        const tLocalTime when = dateTime == -1.0 ? Os().LocalTime() : TimeOfDay(dateTime);
        result = FormatDateTime("hh:nn:ss.zzz", when, Os().TimeSeparator());
    });
    return result;
}

}  // namespace Yarv32
