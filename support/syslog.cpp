/*
 * Numbers a message, formats it as a syslog line and broadcasts it as one UDP datagram through the
 * replaceable system layer. PostSyslogMsg advances the counter shared in gGlobalSettings and hands
 * the text to PostUDPMessage, whose result it drops, so a lost message is silent to its caller.
 */
#include <cstdio>
#include <memory>

#include "capture.h"
#include "os.h"
#include "yarv32.h"

namespace Yarv32 {

namespace {

std::string FiveDigits(std::int32_t value)
{
    // The precision pads with zeros and never cuts: 42 gives "00042", -7 gives "-00007" and
    // 1340007 keeps its seven digits.
    char text[24];
    std::snprintf(text, sizeof text, "%.*d", 5, static_cast<int>(value));
    return text;
}

struct UdpClientFree {
    void operator()(tUdpClient* client) const noexcept { Os().UdpFree(client); }
};

}  // namespace

void PostSyslogMsg(tSyslogRec rec)
{
    tLogRec logRec;
    RunCaptured("yarv32.PostSyslogMsg", logRec, [&] {
        logRec.Trace = 100;
        // The counter is 16 bits wide, so it restarts at 0 after 32767 instead of overflowing.
        if (gGlobalSettings.SyslogCounter == 32767) {
            gGlobalSettings.SyslogCounter = 0;
        } else {
            ++gGlobalSettings.SyslogCounter;
        }

        logRec.Trace = 200;
        // The division drops the last four digits of the ID: 1340007 gives "<134>", while the tail
        // still shows the full ID.
        const std::string text = "<" + std::to_string(rec.ID / 10000) + ">" +
                                 gGlobalSettings.SelfName + ":" +
                                 FiveDigits(gGlobalSettings.SyslogCounter) + " " + rec.Msg +
                                 " H=" + gGlobalSettings.HostName + " (ID=" + FiveDigits(rec.ID) +
                                 ")";
        PostUDPMessage(text, 514);

        logRec.Trace = 400;
    });
}

int PostUDPMessage(const std::string& text, std::int32_t port)
{
    int result = 0;
    tLogRec logRec;
    const bool finished = RunCaptured(
        "yarv32.PostUDPMessage", logRec,
        [&] {
            logRec.Trace = 100;
            std::unique_ptr<tUdpClient, UdpClientFree> client(Os().UdpCreate());
            logRec.Trace = 200;
            Os().UdpDeactivate(client.get());

            logRec.Trace = 300;
            if (port >= 1) {
                logRec.Trace = 400;
                try {
                    logRec.Trace = 410;
                    Os().UdpBroadcast(client.get(), text, port);
                } catch (...) {
                    // A failed broadcast is only a result, never a report.
                    result = -1;
                }
            }

            // 600 is overwritten at once, kept on purpose: the step numbers are the
            // checkpoints that reports name, and 700 must keep meaning what it did.
            logRec.Trace = 600;
            logRec.Trace = 700;
            Os().UdpDeactivate(client.get());
            logRec.Trace = 800;
        },
        tReportPolicy::Unless10051);
    // An unfinished run gives -2 whatever result holds, even when a failed broadcast had already
    // set it to -1.
    return finished ? result : -2;
}

}  // namespace Yarv32
