#include "capture.h"
#include "os.h"
#include "rtl.h"
#include "yarv32.h"

namespace Yarv32 {

namespace {

// A report is made while a report is under way when MachineUpTime,
// PostSyslogMsg, PostUDPMessage or this routine itself fail inside it. If such
// a failure repeats on every attempt (a UDP client that can never be created,
// a clock that always throws), each report would start the next one without
// end. Reports are therefore nested at most this deep: the first report, the
// report of the failure that hit it, and one repeat that shows the failure
// persists. A report asked for beyond that is dropped.
constexpr int kMaxNestedReports = 3;
int gReportsUnderWay = 0;

struct ReportNesting {
    ReportNesting() { ++gReportsUnderWay; }
    ~ReportNesting() { --gReportsUnderWay; }
    ReportNesting(const ReportNesting&) = delete;
    ReportNesting& operator=(const ReportNesting&) = delete;
};

const std::string kCrLf = "\r\n";

std::string Element(const std::string& tag, const std::string& value)
{
    return "<" + tag + ">" + value + "</" + tag + ">" + kCrLf;
}

void ReplaceFirst(std::string& text, const std::string& placeholder, const std::string& value)
{
    const auto at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// The name with a suffix before the extension of its last part:
// "E!x-1.xml" for "E!x.xml" and 1; a name without an extension gets it at
// the end.
std::string WithSuffix(const std::string& name, int number)
{
    const std::string suffix = "-" + std::to_string(number);
    const auto folderEnd = name.find_last_of("/\\");
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || (folderEnd != std::string::npos && dot < folderEnd)) {
        return name + suffix;
    }
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Reports made in the same millisecond, by this run or by another, share
// their name; one never replaces another.
constexpr int kMaxSuffix = 999;

// Writes the report to the first free one of name, name-1, name-2, ... and
// returns the name written; empty when none could be written (a read-only
// folder, a full disk). Nothing of a report that failed is left behind.
std::string WriteNewReport(const std::string& text, const std::string& name)
{
    for (int number = 0; number <= kMaxSuffix; ++number) {
        const std::string candidate = number == 0 ? name : WithSuffix(name, number);
        tCreateResult result = tCreateResult::Failed;
        try {
            result = Os().CreateNewFile(candidate, text, nullptr);
        } catch (const std::exception&) {
            // As the writer of every other file: a failure is only a result.
        }
        if (result == tCreateResult::Created) return candidate;
        if (result == tCreateResult::Failed) break;
    }
    return std::string();
}

}  // namespace

std::string SaveExceptionRecAsXML(tExceptionRec rec)
{
    if (gReportsUnderWay >= kMaxNestedReports) return std::string();
    const ReportNesting nesting;

    std::string fileName;
    tLogRec logRec;
    try {
        logRec.Trace = 100;
        std::string text = "<xml>" + kCrLf;
        logRec.Trace = 230;
        text += "<Exception>" + kCrLf;
        logRec.Trace = 300;
        text += Element("DateTime", FormatDateTime("YYYY-MM-DD HH:NN:SS.ZZZ", Os().LocalTime(),
                                                   Os().TimeSeparator()));
        logRec.Trace = 305;
        text += Element("MachineUpTime", MachineUpTime().Text);
        logRec.Trace = 310;
        text += Element("SelfName", gGlobalSettings.SelfName);
        logRec.Trace = 315;
        text += Element("Version", gGlobalSettings.Version);
        logRec.Trace = 320;
        text += Element("Function", rec.Function);
        text += Element("CallingFunction", rec.CallingFunction);
        logRec.Trace = 325;
        text += Element("Trace", std::to_string(rec.Trace));
        logRec.Trace = 330;
        text += Element("HostName", gGlobalSettings.HostName);
        logRec.Trace = 340;
        text += Element("ClassName", rec.ClassName);
        logRec.Trace = 350;
        text += Element("e.Message", rec.Message);
        logRec.Trace = 360;
        text += Element("SQL", rec.SQL);
        logRec.Trace = 370;
        text += Element("Notes", rec.Notes);
        text += Element("Count", std::to_string(rec.Count));
        text += "</Exception>" + kCrLf;
        text += "</xml>" + kCrLf;

        logRec.Trace = 380;
        std::string name = rec.FileName.empty() ? "E!{selfname}-{timestamp}.xml" : rec.FileName;
        ReplaceFirst(name, "{selfname}", gGlobalSettings.SelfName);
        ReplaceFirst(name, "{timestamp}", FormatDateTime("yyyymmddhhnnsszzz", Os().LocalTime(), ""));
        fileName = name;

        logRec.Trace = 420;
        // The announcement names the file written, and no file when none
        // could be: a name there sends the reader to a file that is not
        // there. The routine still returns the name it meant.
        const std::string written = WriteNewReport(text, fileName);
        if (!written.empty()) fileName = written;

        logRec.Trace = 460;
        if (rec.Beep) {
            for (std::uint32_t frequency : {200u, 400u, 800u, 1600u}) Os().Beep(frequency, 50);
        }

        logRec.Trace = 480;
        tSyslogRec syslogRec;
        syslogRec.ID = 1;
        // "SelfName" runs into the name with no "=", kept on purpose: syslog
        // filters already written against this datagram match it as it is.
        syslogRec.Msg = "EXCEPTION:Func=" + rec.Function + " Trace=" + std::to_string(rec.Trace) +
                        " File=\"" + written + "\" SelfName" + gGlobalSettings.SelfName +
                        " Version=" + gGlobalSettings.Version;
        PostSyslogMsg(syslogRec);
    } catch (const std::exception& e) {
        try {
            SaveExceptionRecAsXML(
                FillCaptureRec(rec, "yarv32.SaveExceptionRecAsXML", e, logRec.Trace));
        } catch (const std::exception&) {
            // Out of memory while building the record: nothing more can be said.
        }
    }
    return fileName;
}

}  // namespace Yarv32
