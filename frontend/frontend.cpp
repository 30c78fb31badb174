#include "frontend.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "errors.h"
#include "kavlib.h"
#include "os.h"
#include "program_identity.h"
#include "rtl.h"
#include "yarv32.h"

namespace Frontend {

using Yarv32::gGlobalSettings;
using Yarv32::Os;

namespace {

constexpr std::int32_t kDefaultPagerNo = 501689;

void Write(const std::string& text)
{
    Os().ConsoleWrite(text);
}

void WriteLine(const std::string& text)
{
    Os().ConsoleWrite(text + "\r\n");
}

std::string ClockTime()
{
    return Yarv32::FormatDateTime("hh:nn:ss", Os().LocalTime(), Os().TimeSeparator());
}

const std::string& Argument(const std::vector<std::string>& arguments, std::size_t index)
{
    static const std::string kAbsent;
    return index < arguments.size() ? arguments[index] : kAbsent;
}

// --probe [SYSLOG-SERVER]: the probe's script, ProbeKAVIIMS.js, with the
// same console lines as a page's where they apply.
int RunProbe(const std::vector<std::string>& arguments)
{
    const std::string sSyslogSrv = Argument(arguments, 1);
    WriteLine(" Probe: the portal's sign-in and paging board; nothing is typed, nothing is saved");
    WriteLine(" sSyslogSrv=" + sSyslogSrv);
    WriteLine("");
    if (arguments.size() > 2) {
        WriteLine(" --probe takes at most a syslog server");
        WriteLine(" Failed!");
        return 0;
    }
    std::string notice;
    if (KAVLib::Generate_ProbeScript(sSyslogSrv, "Main()", &notice)) {
        WriteLine(" Done! Run:- node " + std::string(KAVLib::kProbeFileName));
    } else {
        if (!notice.empty()) WriteLine(" " + notice);
        WriteLine(" Failed!");
    }
    return 0;
}

}  // namespace

int Run(const std::vector<std::string>& arguments)
{
    // The program's name and version, for the banner, the log and the report.
    gGlobalSettings.SelfName = kProgramName;
    gGlobalSettings.Version = kProgramVersion;

    // The banner, in two writes.
    Write(" " + gGlobalSettings.SelfName + " v" + gGlobalSettings.Version);
    WriteLine(" *");

    // The computer's name and the default message, which names it.
    const std::string hostName = Yarv32::GetHostName();
    std::string sMsg = "NODEJS TEST PAGE SENT FROM " + hostName + " AT " + ClockTime();

    // The portal probe: --probe [SYSLOG-SERVER] writes the probe's script
    // instead of a page's (the usual arguments keep their places and
    // meaning; a pager is never "--probe").
    if (Argument(arguments, 0) == "--probe") return RunProbe(arguments);

    // --list PAGERS [MESSAGE] [SYSLOG-SERVER]: the list script whatever the
    // number of pagers, with its job file (PagerJob.json) beside it; the
    // arguments after the option keep the meaning of the usual three.
    const bool withJob = Argument(arguments, 0) == "--list";
    const std::vector<std::string> given(arguments.begin() + (withJob ? 1 : 0), arguments.end());

    // The default pager, and no syslog server.
    std::int32_t iPagerNo = kDefaultPagerNo;
    std::string sSyslogSrv;

    // The arguments: pager number (a first argument with a comma is a pager
    // list), message, syslog server; an empty one keeps the default.
    // With --list the pagers are a list even without a comma, and a list
    // must be given.
    const std::string& pagerArgument = Argument(given, 0);
    const bool isList = withJob || pagerArgument.find(',') != std::string::npos;
    std::vector<std::int32_t> pagers;
    std::string listProblem;
    if (isList) {
        KAVLib::ParsePagerList(pagerArgument, &pagers, &listProblem);
    } else if (!pagerArgument.empty()) {
        iPagerNo = Yarv32::StrToIntDef(pagerArgument, 0);
    }
    if (!Argument(given, 1).empty()) sMsg = Argument(given, 1);
    if (!Argument(given, 2).empty()) sSyslogSrv = Argument(given, 2);

    // The usage text, when no pager number was given.
    if (pagerArgument.empty() && !withJob) {
        WriteLine(" Param 1=Pager No,2=\"Message to be sent\" 3=\"syslog_srvr\"");
        WriteLine(" Param 1 may be a list: 501689,501690,4711 (one sign-in for them all)");
        WriteLine(" Eg:-");
        WriteLine(" " + gGlobalSettings.SelfName + " 501689 \"TEST PAGE AT " + ClockTime() +
                  "\" 192.168.0.1");
        WriteLine("");
        WriteLine(" To run the output Javascript file you will need to have installed NodeJS and "
                  "downloaded the Puppeteer JS library.");
        WriteLine(" Ie:-");
        WriteLine("   npm i puppeteer");
        WriteLine("   npm i puppeteer-core");
        WriteLine("");
    }

    // The values in force.
    // A list is shown as used; one that cannot be used, as given.
    if (!isList) {
        WriteLine(" iPagerNo=" + std::to_string(iPagerNo));
    } else {
        WriteLine(" iPagerNo=" + (listProblem.empty() ? KAVLib::JoinPagers(pagers) : pagerArgument));
    }
    WriteLine(" sMsg=" + sMsg);
    WriteLine(" sSyslogSrv=" + sSyslogSrv);
    WriteLine("");

    // Writes the script and says how it went.
    // After a failure, a line about a script left by an earlier run comes
    // before " Failed!", which stays the last line.
    // A list that cannot be used writes nothing at all.
    if (!listProblem.empty()) {
        WriteLine(" The pager list cannot be used: " + listProblem);
        WriteLine(" Failed!");
        return 0;
    }
    std::string notice;
    const bool done = withJob  ? KAVLib::Generate_ListWithJob(sMsg, pagers, sSyslogSrv, "Main()", &notice)
                      : isList ? KAVLib::Generate_SendPageViaKAVIIMS(sMsg, pagers, sSyslogSrv, "Main()", &notice)
                               : KAVLib::Generate_SendPageViaKAVIIMS(sMsg, iPagerNo, sSyslogSrv, "Main()", &notice);
    if (done) {
        WriteLine(" Done! Run:- node SendPageViaKAVIIMS.js");
    } else {
        if (!notice.empty()) WriteLine(" " + notice);
        WriteLine(" Failed!");
    }

    // The exit code is 0 whatever the outcome: the console's last line says it.
    return 0;
}

int Main(int argc, char** argv)
{
    try {
        return Run(Os().ProgramArguments(argc, argv));
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: unhandled exception %s: %s\n",
                     gGlobalSettings.SelfName.empty() ? kProgramName : gGlobalSettings.SelfName.c_str(),
                     Yarv32::ExceptionClassName(e).c_str(), e.what());
        std::fflush(stderr);
        return 1;
    }
}

}  // namespace Frontend
