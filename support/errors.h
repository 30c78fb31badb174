// The program's own exception types. Each names itself, so that a report's
// ClassName reads the same on every build and compiler.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace Yarv32 {

// Base of the program's own exceptions.
struct EYarvError : std::runtime_error {
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const noexcept = 0;
};

#define YARV32_ERROR_TYPE(Name)                                              \
    struct Name : EYarvError {                                               \
        using EYarvError::EYarvError;                                        \
        const char* ClassName() const noexcept override { return #Name; }    \
    }

// A failure of the UDP client; the message carries the Windows Sockets error
// number ("Socket Error # 10051 ...").
YARV32_ERROR_TYPE(ESocketError);
// A failed write to the console or another device.
YARV32_ERROR_TYPE(EInOutError);
// A value that cannot be converted (a date-time that is not a number).
YARV32_ERROR_TYPE(EConvertError);
// Any other refusal of the operating system.
YARV32_ERROR_TYPE(EOSError);

#undef YARV32_ERROR_TYPE

// The name of the caught exception's type: the program's own types name
// themselves, the standard library's are named with their std:: prefix.
std::string ExceptionClassName(const std::exception& e);

// The Windows Sockets number for a POSIX errno value (0 when there is none),
// and the message that a socket failure carries on every build.
int WinsockErrorNumber(int posixErrno);
std::string SocketErrorMessage(int winsockError, const std::string& description);

}  // namespace Yarv32
