#include "capture.h"

#include "errors.h"

namespace Yarv32 {

tExceptionRec FillCaptureRec(tExceptionRec rec, std::string_view function,
                             const std::exception& e, std::int32_t trace)
{
    rec.Function = std::string(function);
    rec.ClassName = ExceptionClassName(e);
    rec.Message = e.what();
    rec.Trace = trace;
    rec.FileName = gGlobalSettings.ExceptionFileName;
    rec.Beep = true;
    return rec;
}

void ReportCaptured(std::string_view function, const std::exception& e, std::int32_t trace,
                    tReportPolicy policy)
{
    tExceptionRec rec = FillCaptureRec(tExceptionRec{}, function, e, trace);
    // Matched as text in the message, kept on purpose: Winsock's "network is
    // unreachable" (10051, and ENETUNREACH mapped to it) arrives only as text
    // in "Socket Error # N", and no network to broadcast on is not worth a report.
    if (policy == tReportPolicy::Unless10051 && rec.Message.find("10051") != std::string::npos) {
        return;
    }
    SaveExceptionRecAsXML(rec);
}

}  // namespace Yarv32
