/*
 * Puts a scripted system layer under the program for tests. Clock, computer name, sound, console
 * and normally UDP are answered from gFake, while file calls go on to the native layer inside a
 * folder made for the test. MaybeFail lets a test make a call throw, and the file fault hook does
 * the like for single steps within a file operation. FakeOsTest resets the shared state in SetUp,
 * so a test must set its own values after that and before it calls the program.
 */
#include "fake_os.h"

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The seam's members have the names of the Win32 calls they stand for.
#undef GetComputerName
#undef ReplaceFile
#else
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "rtl.h"

namespace KavTest {

// Global because the layer is a table of plain functions with no context argument to carry it.
tFakeState gFake;

namespace {

// Bypasses the installed layer: going through Os() here would lead a fake back to itself.
const Yarv32::tOsLayer& Native()
{
    return Yarv32::NativeOs();
}

void MaybeFail(OsCall call)
{
    // Runs before the lookup, so the callback can still add or lift a failure for this very call.
    if (gFake.BeforeCall) gFake.BeforeCall(call);
    auto it = gFake.Failures.find(call);
    if (it == gFake.Failures.end()) return;
    tInjectedFailure& failure = it->second;
    // Count is the number of failures left: 2 makes two calls throw and lets the third through,
    // and a negative count never runs out.
    if (failure.Count == 0) return;
    if (failure.Count > 0) --failure.Count;
    failure.Throw();
}

bool FakeGetComputerName(char* buffer, std::uint32_t* size)
{
    MaybeFail(OsCall::GetComputerName);
    // Leaves *size as the caller set it, so the caller has to cope with a refusal that still shows
    // the old size.
    if (gFake.ComputerNameRefused) return false;
    const auto length = static_cast<std::uint32_t>(gFake.ComputerName.size());
    // On entry *size counts the closing zero, on success it does not. With 253, a name of 252
    // characters fits; one of 253 is refused and *size becomes 254.
    if (length + 1 > *size) {
        *size = length + 1;
        return false;
    }
    gFake.ComputerName.copy(buffer, length);
    buffer[length] = '\0';
    *size = length;
    return true;
}

std::uint64_t FakeGetTickCount64()
{
    MaybeFail(OsCall::GetTickCount64);
    return gFake.TickCount;
}

void FakeBeep(std::uint32_t frequency, std::uint32_t duration)
{
    MaybeFail(OsCall::Beep);
    gFake.Beeps.emplace_back(frequency, duration);
}

Yarv32::tLocalTime FakeLocalTime()
{
    MaybeFail(OsCall::LocalTime);
    if (gFake.Clock.empty()) return At(2024, 3, 5, 9, 7, 41, 250);
    // The last entry repeats once the list is used up: two entries are read as first, second,
    // second and so on. The fixed moment above does not count as a reading.
    const std::size_t i = std::min(gFake.ClockReadings, gFake.Clock.size() - 1);
    ++gFake.ClockReadings;
    return gFake.Clock[i];
}

std::string FakeShortDate(const Yarv32::tLocalTime& when)
{
    MaybeFail(OsCall::ShortDate);
    // For 5 March 2024 this gives "5/03/2024": one d does not pad the day, two m pad the month.
    return Yarv32::FormatDateTime("d/mm/yyyy", when, gFake.TimeSeparator);
}

std::string FakeLongTime(const Yarv32::tLocalTime& when)
{
    MaybeFail(OsCall::LongTime);
    return Yarv32::FormatDateTime("h:nn:ss", when, gFake.TimeSeparator);
}

std::string FakeTimeSeparator()
{
    MaybeFail(OsCall::TimeSeparator);
    return gFake.TimeSeparator;
}

std::string FakeTextToUtf8(const std::string& text, Yarv32::tTextSource source)
{
    MaybeFail(OsCall::TextToUtf8);
    // Keeps the text as it came in, before any conversion.
    gFake.Converted.emplace_back(source, text);
    const auto& convert = source == Yarv32::tTextSource::Dates ? gFake.DatesToUtf8 : gFake.TypedToUtf8;
    return convert ? convert(text) : text;
}

bool FakeFileExists(const std::string& name)
{
    // Noted before a failure can be thrown, so a test sees the name even when the call fails.
    gFake.ExistsAsked.push_back(name);
    MaybeFail(OsCall::FileExists);
    return Native().FileExists(name);
}

std::size_t FakeReplaceFiles(Yarv32::tFileReplacement* files, std::size_t count)
{
    MaybeFail(OsCall::ReplaceFiles);
    return Native().ReplaceFiles(files, count);
}

bool FakeAppendFile(const std::string& name, const std::string& text, std::string* reason)
{
    MaybeFail(OsCall::AppendFile);
    return Native().AppendFile(name, text, reason);
}

Yarv32::tCreateResult FakeCreateNewFile(const std::string& name, const std::string& text,
                                        std::string* reason)
{
    MaybeFail(OsCall::CreateNewFile);
    return Native().CreateNewFile(name, text, reason);
}

std::string FakeFileIdentity(const std::string& name)
{
    MaybeFail(OsCall::FileIdentity);
    return Native().FileIdentity(name);
}

bool FakeRemoveFile(const std::string& name, const std::string& identity, std::string* reason)
{
    MaybeFail(OsCall::RemoveFile);
    return Native().RemoveFile(name, identity, reason);
}

// Fake UDP clients are counted, not opened: an object of its own for each, so
// that a client freed twice or never shows under the sanitizers.
struct FakeClient {};

Yarv32::tUdpClient* FakeUdpCreate()
{
    MaybeFail(OsCall::UdpCreate);
    // Counted only after the failure point, so created and freed clients should match when
    // creation is made to fail.
    ++gFake.UdpCreated;
    if (gFake.RealUdp) return Native().UdpCreate();
    // The cast pointer is only a handle; FakeUdpFree must turn it back into a FakeClient before
    // deleting it.
    return reinterpret_cast<Yarv32::tUdpClient*>(new FakeClient);
}

void FakeUdpDeactivate(Yarv32::tUdpClient* client)
{
    MaybeFail(OsCall::UdpDeactivate);
    if (gFake.RealUdp) Native().UdpDeactivate(client);
}

void FakeUdpBroadcast(Yarv32::tUdpClient* client, const std::string& text, std::int32_t port)
{
    MaybeFail(OsCall::UdpBroadcast);
    if (gFake.RealUdp) {
        Native().UdpBroadcast(client, text, port);
        return;
    }
    // Both lists grow together, so the same index gives a datagram and its port.
    gFake.Datagrams.push_back(text);
    gFake.DatagramPorts.push_back(port);
}

void FakeUdpFree(Yarv32::tUdpClient* client) noexcept
{
    // There is no failure point here: an exception leaving a noexcept function would end the
    // program.
    ++gFake.UdpFreed;
    // RealUdp must not change between creating and freeing a client, or the wrong side would
    // release it.
    if (gFake.RealUdp) {
        Native().UdpFree(client);
        return;
    }
    delete reinterpret_cast<FakeClient*>(client);
}

void FakeConsoleWrite(const std::string& text)
{
    MaybeFail(OsCall::ConsoleWrite);
    ++gFake.ConsoleWrites;
    gFake.Console += text;
}

std::vector<std::string> FakeProgramArguments(int argc, char** argv)
{
    return Native().ProgramArguments(argc, argv);
}

int FakeFileFaultHook(Yarv32::tFilePoint point, const std::string& name, unsigned detail)
{
    // The event is recorded first, then the callback runs, and only then are the faults searched,
    // so a callback can still add one for this step.
    gFake.FileEvents.push_back({point, name, detail});
    if (gFake.AtFilePoint) gFake.AtFilePoint(point, name);
    for (auto& fault : gFake.FileFaults) {
        // The first fault that fits and is not used up wins. An empty NamePart fits every name;
        // returning 0 means that no fault is injected.
        if (fault.Point == point && fault.Count != 0 && name.find(fault.NamePart) != std::string::npos) {
            if (fault.Count > 0) --fault.Count;
            return fault.Error;
        }
    }
    return 0;
}

}  // namespace

void FailFileStep(Yarv32::tFilePoint point, const std::string& namePart, int error, int count)
{
    gFake.FileFaults.push_back({point, namePart, error, count});
}

int DiskError()
{
#ifdef _WIN32
    // DiskErrorText describes this same code, so the two must change together.
    return ERROR_WRITE_FAULT;
#else
    return EIO;
#endif
}

std::string DiskErrorText()
{
#ifdef _WIN32
    char* text = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to memory of its own, hence the cast of &text
    // and the LocalFree below.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, ERROR_WRITE_FAULT, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Copied before the buffer is freed; the loop then strips the line end and blanks from the
    // system's message.
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && static_cast<unsigned char>(message.back()) <= ' ') message.pop_back();
    return message;
#else
    return std::strerror(EIO);
#endif
}

// C++ requires designated initialisers in the order the members are declared, so a new call goes
// at the same place here as in tOsLayer.
const Yarv32::tOsLayer kFakeOs = {
    .GetComputerName = FakeGetComputerName,
    .GetTickCount64 = FakeGetTickCount64,
    .Beep = FakeBeep,
    .LocalTime = FakeLocalTime,
    .ShortDate = FakeShortDate,
    .LongTime = FakeLongTime,
    .TimeSeparator = FakeTimeSeparator,
    .TextToUtf8 = FakeTextToUtf8,
    .FileExists = FakeFileExists,
    .ReplaceFiles = FakeReplaceFiles,
    .AppendFile = FakeAppendFile,
    .CreateNewFile = FakeCreateNewFile,
    .FileIdentity = FakeFileIdentity,
    .RemoveFile = FakeRemoveFile,
    .UdpCreate = FakeUdpCreate,
    .UdpDeactivate = FakeUdpDeactivate,
    .UdpBroadcast = FakeUdpBroadcast,
    .UdpFree = FakeUdpFree,
    .ConsoleWrite = FakeConsoleWrite,
    .ProgramArguments = FakeProgramArguments,
};

Yarv32::tLocalTime At(int year, int month, int day, int hour, int minute, int second, int ms)
{
    Yarv32::tLocalTime t;
    t.Year = year;
    t.Month = month;
    t.Day = day;
    t.Hour = hour;
    t.Minute = minute;
    t.Second = second;
    t.Millisecond = ms;
    return t;
}

std::string Latin1ToUtf8(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 is negative and would pass for ASCII in the
        // test below.
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out += c;
        } else {
            // Two bytes are enough up to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 =
            // 0xA9.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as empty
    // text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> FilesStartingWith(const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Tells apart the folders of test programs that run at the same time.
const std::string& RunId()
{
    static const std::string id = std::to_string(std::random_device{}());
    return id;
}

void FakeOsTest::SetUp()
{
    gFake = tFakeState{};
    Yarv32::SetOs(&kFakeOs);
    Yarv32::SetFileFaultHook(FakeFileFaultHook);
    Yarv32::gGlobalSettings = Yarv32::tGlobalSettings{};
    Yarv32::gGlobalSettings.SelfName = "Generate_SendPageViaKAVIIMS";
    Yarv32::gGlobalSettings.Version = "2022.8.16.1833";
    Yarv32::gGlobalSettings.HostName = "PC-0117";

    // Remembered before the change of folder, since TearDown has to go back there.
    previousFolder_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        // Parameterised tests have a slash in their names, which would otherwise make nested
        // folders.
        if (c == '/' || c == '\\') c = '_';
    }
    folder_ = std::filesystem::temp_directory_path() /
              ("kavtest-" + RunId() + "-" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
}

void FakeOsTest::TearDown()
{
    Yarv32::SetOs(nullptr);
    Yarv32::SetFileFaultHook(nullptr);
    // Left before it is removed, as Windows does not delete a process's current folder.
    std::filesystem::current_path(previousFolder_);
    std::error_code ignored;
    // A test may have taken rights away from the folder, which would block its removal. The error
    // code keeps a failed clean-up from throwing.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(folder_, ignored);
}

bool InPrivateNetwork()
{
    const char* flag = std::getenv("KAV_TEST_PRIVATE_NETWORK");
    if (flag == nullptr || std::string(flag) != "1") return false;
#ifdef _WIN32
    return false;
#else
    // Only the loopback interface may be there. /proc/self/net shows the
    // namespace of this process (sysfs would show the one it was mounted in).
    std::ifstream devices("/proc/self/net/dev");
    std::string line;
    int interfaces = 0;
    while (std::getline(devices, line)) {
        const auto colon = line.find(':');
        // The heading lines of the table hold no colon and are skipped.
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != "lo") return false;
        ++interfaces;
    }
    // A table that cannot be read counts 0 interfaces and so gives false.
    return interfaces == 1;
#endif
}

#ifndef _WIN32
UdpListener::UdpListener(std::uint16_t port)
{
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Bound to every local address, so that broadcasts arrive as well.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A constructor has no result to return, so the test is marked as failed and goes on.
        ADD_FAILURE() << "cannot listen on UDP port " << port;
    }
}

UdpListener::~UdpListener()
{
    if (socket_ >= 0) close(socket_);
}

std::string UdpListener::Receive(int timeoutMs)
{
    pollfd waiting{socket_, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) <= 0) return "<timeout>";
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    char buffer[65536];
    const ssize_t size = recv(socket_, buffer, sizeof buffer, 0);
    if (size < 0) return "<error>";
    // The explicit length keeps zero bytes, and an empty datagram gives "", distinct from
    // "<timeout>".
    return std::string(buffer, static_cast<std::size_t>(size));
}
#endif

}  // namespace KavTest
