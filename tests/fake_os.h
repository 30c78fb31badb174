// A scriptable operating-system seam for the tests: chosen names, clocks and
// tick counts, recorded tones, console and datagrams, and any call made to
// fail on demand. Files are real, inside a fresh temporary working folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "errors.h"
#include "os.h"
#include "yarv32.h"

namespace KavTest {

// The exception that injected failures throw.
struct ExampleError : Yarv32::EYarvError {
    using EYarvError::EYarvError;
    const char* ClassName() const noexcept override { return "ExampleError"; }
};

// The seam's calls that a test can make fail: one for each member of
// tOsLayer that can fail (UdpFree cannot, ProgramArguments is the real one).
enum class OsCall {
    GetComputerName,
    GetTickCount64,
    Beep,
    LocalTime,
    ShortDate,
    LongTime,
    TimeSeparator,
    TextToUtf8,
    FileExists,
    ReplaceFiles,
    AppendFile,
    CreateNewFile,
    FileIdentity,
    RemoveFile,
    UdpCreate,
    UdpDeactivate,
    UdpBroadcast,
    ConsoleWrite,
};

// A failure injected into one call: how many more calls fail (-1: all) and
// what they throw.
struct tInjectedFailure {
    int Count = -1;
    std::function<void()> Throw;
};

struct tFakeState {
    std::string ComputerName = "PC-0117";
    bool ComputerNameRefused = false;
    std::uint64_t TickCount = 190387123;

    // Successive clock readings; the last one repeats.
    std::vector<Yarv32::tLocalTime> Clock;
    std::size_t ClockReadings = 0;
    std::string TimeSeparator = ":";

    // The locale's character sets: how TextToUtf8 converts a text of each
    // source (unchanged when not set, as under a UTF-8 locale), and the
    // texts it was given, in order.
    std::function<std::string(const std::string&)> TypedToUtf8;
    std::function<std::string(const std::string&)> DatesToUtf8;
    std::vector<std::pair<Yarv32::tTextSource, std::string>> Converted;

    std::vector<std::string> ExistsAsked;  // names given to FileExists
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Beeps;
    std::string Console;
    std::size_t ConsoleWrites = 0;
    std::vector<std::string> Datagrams;  // (port) text, when UDP is faked
    std::vector<std::int32_t> DatagramPorts;
    int UdpCreated = 0;
    int UdpFreed = 0;
    bool RealUdp = false;  // use the machine's UDP client (network namespace only)

    // Called as each faked call begins, before any failure is injected:
    // another run's doings.
    std::function<void(OsCall)> BeforeCall;

    std::map<OsCall, tInjectedFailure> Failures;

    // The platform layer's file steps as they were reached (the fault
    // point's hook records every one), and failures injected there: the
    // first Count steps of that kind whose file name contains NamePart fail
    // with Error (errno, GetLastError).
    struct tFileEvent {
        Yarv32::tFilePoint Point;
        std::string Name;
        unsigned Detail;
    };
    std::vector<tFileEvent> FileEvents;
    struct tFileFault {
        Yarv32::tFilePoint Point;
        std::string NamePart;
        int Error;
        int Count;
    };
    std::vector<tFileFault> FileFaults;
    // Called at each step before any failure is injected (another run's
    // doings at that moment).
    std::function<void(Yarv32::tFilePoint, const std::string&)> AtFilePoint;
};

extern tFakeState gFake;
extern const Yarv32::tOsLayer kFakeOs;

// Makes call fail count times, or always when count is -1, by throwing an
// Exception: one made from message when it takes a text, a default one
// otherwise (std::bad_alloc, or int for "anything at all").
template <typename Exception = ExampleError>
void FailCall(OsCall call, const std::string& message, int count = -1)
{
    gFake.Failures[call] = {count, [message] {
                                if constexpr (std::is_constructible_v<Exception, std::string>) {
                                    throw Exception(message);
                                } else {
                                    throw Exception();
                                }
                            }};
}

// Makes the platform's file step fail with the system error number error,
// count times, for files whose name contains namePart.
void FailFileStep(Yarv32::tFilePoint point, const std::string& namePart, int error, int count = 1);

// A system error number that a disk gives (EIO, ERROR_WRITE_FAULT) and the
// system's description of it, as the platform layer gives it.
int DiskError();
std::string DiskErrorText();

Yarv32::tLocalTime At(int year, int month, int day, int hour, int minute, int second, int ms);

// ISO-8859-1 to UTF-8, as the seam converts typed text under such a locale.
std::string Latin1ToUtf8(const std::string& text);

// Reads a whole file as bytes; empty when missing.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

// The files of the working folder whose names start with prefix, sorted.
std::vector<std::string> FilesStartingWith(const std::string& prefix);

// Base fixture: the fake seam installed, a clean settings record with the
// program's identity and host name, and a fresh temporary working folder.
class FakeOsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path previousFolder_;
    std::filesystem::path folder_;
};

// True when the test runs inside the private network namespace that the test
// wrapper makes; tests that send real datagrams skip otherwise.
bool InPrivateNetwork();

// A UDP listener on 0.0.0.0:port (inside the namespace).
class UdpListener {
public:
    explicit UdpListener(std::uint16_t port);
    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;
    // The next datagram, or "<timeout>" after timeoutMs.
    std::string Receive(int timeoutMs = 2000);

private:
    int socket_ = -1;
};

}  // namespace KavTest
