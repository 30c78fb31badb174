// The exception-capture convention, written once.
//
// A routine runs its work inside RunCaptured. An exception of the base type
// (std::exception and everything derived from it) that reaches it becomes one
// exception report under the routine's report name and with the step the
// routine had reached; the routine then goes on to return its failure result.
// Exceptions of other types pass to the caller.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "yarv32.h"

namespace Yarv32 {

enum class tReportPolicy {
    Always,
    Unless10051,  // PostUDPMessage: an unreachable network is not reported
};

// Fills the capture fields of rec from the caught exception; SQL,
// CallingFunction, Notes and Count keep what rec holds.
tExceptionRec FillCaptureRec(tExceptionRec rec, std::string_view function,
                             const std::exception& e, std::int32_t trace);

// Makes the report for a caught exception, as the policy says.
void ReportCaptured(std::string_view function, const std::exception& e, std::int32_t trace,
                    tReportPolicy policy = tReportPolicy::Always);

// Runs work(); true when it finished, false when an exception was captured
// and reported. logRec is read at the moment of the failure.
template <typename Work>
bool RunCaptured(std::string_view function, const tLogRec& logRec, Work&& work,
                 tReportPolicy policy = tReportPolicy::Always)
{
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::exception& e) {
        try {
            ReportCaptured(function, e, logRec.Trace, policy);
        } catch (const std::exception&) {
            // Not even the record could be built (memory): the failure
            // result is all that is left to give.
        }
        return false;
    }
}

}  // namespace Yarv32
