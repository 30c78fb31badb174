// The program with one platform call made to fail, for tests of the failure
// path through the real executable: KAV_FAULT names the calls, separated by
// commas (FileExists, UdpCreate, GetTickCount; any other name stops the
// program with exit code 2, so that a misspelt one cannot pass unnoticed),
// KAV_FAULT_MESSAGE the exception's message. KAV_FIXED_CLOCK=1 stops the clock at
// 2024-03-05 09:07:41.250, so that runs at the same time share their report
// names. A test program only: the shipped one reads no environment variable.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "errors.h"
#include "frontend.h"
#include "os.h"

namespace {

struct InjectedFault : Yarv32::EYarvError {
    using EYarvError::EYarvError;
    const char* ClassName() const noexcept override { return "InjectedFault"; }
};

std::string gFault;
std::string gMessage;

[[noreturn]] void Fail()
{
    throw InjectedFault(gMessage);
}

Yarv32::tOsLayer gFaulty;

}  // namespace

int main(int argc, char** argv)
{
    const char* fault = std::getenv("KAV_FAULT");
    const char* message = std::getenv("KAV_FAULT_MESSAGE");
    gFault = fault != nullptr ? fault : "";
    gMessage = message != nullptr ? message : "injected fault";

    gFaulty = Yarv32::NativeOs();
    std::istringstream names(gFault);
    for (std::string name; std::getline(names, name, ',');) {
        if (name == "FileExists") {
            gFaulty.FileExists = [](const std::string&) -> bool { Fail(); };
        } else if (name == "UdpCreate") {
            gFaulty.UdpCreate = []() -> Yarv32::tUdpClient* { Fail(); };
        } else if (name == "GetTickCount") {
            gFaulty.GetTickCount64 = []() -> std::uint64_t { Fail(); };
        } else if (!name.empty()) {
            std::fprintf(stderr, "KAV_FAULT: no call named \"%s\" can be made to fail\n", name.c_str());
            return 2;
        }
    }
    if (const char* fixed = std::getenv("KAV_FIXED_CLOCK"); fixed != nullptr && std::string(fixed) == "1") {
        gFaulty.LocalTime = []() {
            Yarv32::tLocalTime t;
            t.Year = 2024;
            t.Month = 3;
            t.Day = 5;
            t.Hour = 9;
            t.Minute = 7;
            t.Second = 41;
            t.Millisecond = 250;
            return t;
        };
    }
    Yarv32::SetOs(&gFaulty);
    return Frontend::Main(argc, argv);
}
