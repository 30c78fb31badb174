/*
 * Turns failures into stable text for reports: a type name for a caught exception, and a Windows
 * Sockets number and message for a socket failure. FillCaptureRec puts the type name in the
 * exception record. ReportCaptured searches the message text for 10051, so the number's decimal
 * form matters beyond display. The functions share no state and can be called in any order.
 */
#include "errors.h"

#include <cerrno>
#include <functional>
#include <future>
#include <ios>
#include <new>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <variant>

namespace Yarv32 {

std::string ExceptionClassName(const std::exception& e)
{
    // Must precede the standard types: the program's own exceptions derive from std::runtime_error
    // and would otherwise be reported under that name.
    if (const auto* own = dynamic_cast<const EYarvError*>(&e)) return own->ClassName();

    // Most derived first.
    if (dynamic_cast<const std::bad_array_new_length*>(&e)) return "std::bad_array_new_length";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "std::bad_alloc";
    // Since C++11 this derives from std::system_error, itself a std::runtime_error, so these three
    // tests must keep this order.
    if (dynamic_cast<const std::ios_base::failure*>(&e)) return "std::ios_base::failure";
    if (dynamic_cast<const std::future_error*>(&e)) return "std::future_error";
    if (dynamic_cast<const std::system_error*>(&e)) return "std::system_error";
    if (dynamic_cast<const std::range_error*>(&e)) return "std::range_error";
    if (dynamic_cast<const std::overflow_error*>(&e)) return "std::overflow_error";
    if (dynamic_cast<const std::underflow_error*>(&e)) return "std::underflow_error";
    if (dynamic_cast<const std::runtime_error*>(&e)) return "std::runtime_error";
    if (dynamic_cast<const std::length_error*>(&e)) return "std::length_error";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "std::out_of_range";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "std::invalid_argument";
    if (dynamic_cast<const std::domain_error*>(&e)) return "std::domain_error";
    if (dynamic_cast<const std::logic_error*>(&e)) return "std::logic_error";
    if (dynamic_cast<const std::bad_optional_access*>(&e)) return "std::bad_optional_access";
    if (dynamic_cast<const std::bad_variant_access*>(&e)) return "std::bad_variant_access";
    if (dynamic_cast<const std::bad_function_call*>(&e)) return "std::bad_function_call";
    if (dynamic_cast<const std::bad_cast*>(&e)) return "std::bad_cast";
    if (dynamic_cast<const std::bad_typeid*>(&e)) return "std::bad_typeid";
    if (dynamic_cast<const std::bad_exception*>(&e)) return "std::bad_exception";
    // Reached only when no listed type matches; an unlisted type derived from a listed one gets
    // that base's name, so std::regex_error reads std::runtime_error.
    return "std::exception";
}

int WinsockErrorNumber(int posixErrno)
{
    // Case labels must differ in value on each platform: EAGAIN, for instance, equals EWOULDBLOCK
    // on Linux and would not compile beside it.
    switch (posixErrno) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case ENFILE: return 10024;
    case EWOULDBLOCK: return 10035;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENOBUFS: return 10055;
    case ENOMEM: return 10055;
    case EHOSTUNREACH: return 10065;
    case EPERM: return 10013;
    default: return 0;
    }
}

std::string SocketErrorMessage(int winsockError, const std::string& description)
{
    // With 10051 and the description "unreachable" the result is "Socket Error # 10051
    // unreachable"; an empty description leaves no trailing blank.
    std::string message = "Socket Error # " + std::to_string(winsockError);
    if (!description.empty()) message.append(" ").append(description);
    return message;
}

}  // namespace Yarv32
