// The operating-system seam on Windows (Win32 and Windows Sockets).
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "os.h"
#include "rtl.h"

namespace Yarv32 {

struct tUdpClient {
    SOCKET Socket = INVALID_SOCKET;
};

namespace {

std::string SystemMessage(DWORD error)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && static_cast<unsigned char>(message.back()) <= ' ') message.pop_back();
    return message;
}

[[noreturn]] void ThrowSocketError(int error)
{
    throw ESocketError(SocketErrorMessage(error, SystemMessage(static_cast<DWORD>(error))));
}

bool Win32GetComputerName(char* buffer, std::uint32_t* size)
{
    DWORD length = *size;
    const BOOL ok = GetComputerNameA(buffer, &length);
    *size = length;
    return ok != FALSE;
}

std::uint32_t Win32GetTickCount()
{
    return GetTickCount();
}

void Win32Beep(std::uint32_t frequency, std::uint32_t durationMs)
{
    Beep(frequency, durationMs);
}

SYSTEMTIME ToSystemTime(const tLocalTime& when)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(when.Year);
    st.wMonth = static_cast<WORD>(when.Month);
    st.wDay = static_cast<WORD>(when.Day);
    st.wHour = static_cast<WORD>(when.Hour);
    st.wMinute = static_cast<WORD>(when.Minute);
    st.wSecond = static_cast<WORD>(when.Second);
    st.wMilliseconds = static_cast<WORD>(when.Millisecond);
    return st;
}

tLocalTime Win32LocalTime()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    tLocalTime t;
    t.Year = st.wYear;
    t.Month = st.wMonth;
    t.Day = st.wDay;
    t.Hour = st.wHour;
    t.Minute = st.wMinute;
    t.Second = st.wSecond;
    t.Millisecond = st.wMilliseconds;
    return t;
}

std::string Win32ShortDate(const tLocalTime& when)
{
    const SYSTEMTIME st = ToSystemTime(when);
    char text[256];
    const int length = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text,
                                      static_cast<int>(sizeof text));
    if (length <= 0) throw EOSError("GetDateFormat: " + SystemMessage(GetLastError()));
    return std::string(text, static_cast<std::size_t>(length - 1));
}

std::string Win32LongTime(const tLocalTime& when)
{
    const SYSTEMTIME st = ToSystemTime(when);
    char text[256];
    const int length =
        GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, text, static_cast<int>(sizeof text));
    if (length <= 0) throw EOSError("GetTimeFormat: " + SystemMessage(GetLastError()));
    return std::string(text, static_cast<std::size_t>(length - 1));
}

std::string Win32TimeSeparator()
{
    char text[16];
    const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, text, static_cast<int>(sizeof text));
    if (length <= 1) return ":";
    return std::string(text, static_cast<std::size_t>(length - 1));
}

bool Win32FileExists(const std::string& name)
{
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void SetReason(std::string* reason, DWORD error)
{
    if (reason != nullptr) *reason = SystemMessage(error);
}

// Writes every byte, flushes it to disk (when asked) and closes the handle;
// on failure the system's message goes to *reason. The handle is closed
// either way.
bool WriteFlushClose(HANDLE file, const std::string& text, bool flush, std::string* reason)
{
    bool ok = true;
    DWORD error = 0;
    const char* data = text.data();
    std::size_t left = text.size();
    while (ok && left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) {
            ok = false;
            error = GetLastError();
        } else if (written == 0) {
            ok = false;
            error = ERROR_WRITE_FAULT;
        } else {
            data += written;
            left -= written;
        }
    }
    if (ok && flush && !FlushFileBuffers(file)) {
        ok = false;
        error = GetLastError();
    }
    if (!CloseHandle(file) && ok) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) SetReason(reason, error);
    return ok;
}

// The folder part of a name, with its separator ("" for the working folder).
std::string FolderOf(const std::string& name)
{
    const auto separator = name.find_last_of("\\/:");
    return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

constexpr DWORD kMoveAttempts = 8;   // about a second in all
constexpr DWORD kMovePauseMs = 25;   // growing by as much each time

bool Win32ReplaceFile(const std::string& name, const std::string& text, std::string* reason)
{
    const std::string folder = FolderOf(name);
    const std::string base = name.substr(folder.size());
    static unsigned counter = 0;
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        temporary = folder + "." + base + "." + std::to_string(GetCurrentProcessId()) + "." +
                    std::to_string(++counter) + ".tmp";
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        SetReason(reason, error);
        return false;
    }
    if (!WriteFlushClose(file, text, true, reason)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    // A folder keeps its place; a file or a symbolic link is replaced.
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        SetReason(reason, ERROR_ACCESS_DENIED);
        DeleteFileA(temporary.c_str());
        return false;
    }
    // Another run replacing the same name at this moment, or a virus scanner
    // or indexer reading the old file, refuses the move for a short while:
    // it is tried again before the write counts as failed.
    for (DWORD attempt = 0;; ++attempt) {
        if (MoveFileExA(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD moveError = GetLastError();
        const bool passing = moveError == ERROR_ACCESS_DENIED || moveError == ERROR_SHARING_VIOLATION ||
                             moveError == ERROR_LOCK_VIOLATION;
        if (!passing || attempt >= kMoveAttempts) {
            SetReason(reason, moveError);
            DeleteFileA(temporary.c_str());
            return false;
        }
        Sleep(kMovePauseMs * (attempt + 1));
    }
}

// True when the open handle is a file on a disk, not a device, pipe or
// folder.
bool IsDiskFile(HANDLE file)
{
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32AppendFile(const std::string& name, const std::string& text, std::string* reason)
{
    // Other runs may append to the same log at the same time.
    const HANDLE file = CreateFileA(name.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetReason(reason, GetLastError());
        return false;
    }
    if (!IsDiskFile(file)) {
        CloseHandle(file);
        SetReason(reason, ERROR_ACCESS_DENIED);
        return false;
    }
    return WriteFlushClose(file, text, false, reason);
}

tCreateResult Win32CreateNewFile(const std::string& name, const std::string& text,
                                 std::string* reason)
{
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return tCreateResult::Taken;
        // A folder of that name refuses access rather than saying it exists.
        const DWORD attributes = GetFileAttributesA(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return tCreateResult::Taken;
        SetReason(reason, error);
        return tCreateResult::Failed;
    }
    if (!WriteFlushClose(file, text, true, reason)) {
        DeleteFileA(name.c_str());
        return tCreateResult::Failed;
    }
    return tCreateResult::Created;
}

std::string Win32FileIdentity(const std::string& name)
{
    // Read from the folder entry: nothing is opened.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return std::string();
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string();
    const auto number = [](DWORD high, DWORD low) {
        return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
    };
    return number(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime) + ":" +
           number(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime) + ":" +
           number(data.nFileSizeHigh, data.nFileSizeLow);
}

bool Win32RemoveFile(const std::string& name, const std::string& identity)
{
    if (identity.empty() || Win32FileIdentity(name) != identity) return false;
    return DeleteFileA(name.c_str()) != FALSE;
}

// Windows Sockets is started once for the process, the first time a client
// is created.
void StartWinsock()
{
    static const int startup = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startup != 0) ThrowSocketError(startup);
}

tUdpClient* Win32UdpCreate()
{
    StartWinsock();
    return new tUdpClient;
}

void Win32UdpDeactivate(tUdpClient* client)
{
    if (client->Socket != INVALID_SOCKET) {
        const SOCKET s = client->Socket;
        client->Socket = INVALID_SOCKET;
        if (closesocket(s) != 0) ThrowSocketError(WSAGetLastError());
    }
}

void SetBroadcast(SOCKET s, BOOL on)
{
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        ThrowSocketError(WSAGetLastError());
    }
}

void Win32UdpBroadcast(tUdpClient* client, const std::string& text, std::int32_t port)
{
    if (port < 1 || port > 65535) throw ESocketError(SocketErrorMessage(10049, "Port out of range"));
    if (text.size() > 65507) throw ESocketError(SocketErrorMessage(10040, "Message too long"));
    if (client->Socket == INVALID_SOCKET) {
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s == INVALID_SOCKET) ThrowSocketError(WSAGetLastError());
        client->Socket = s;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    SetBroadcast(client->Socket, TRUE);
    const int sent = sendto(client->Socket, text.data(), static_cast<int>(text.size()), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int sendError = WSAGetLastError();
    SetBroadcast(client->Socket, FALSE);
    if (sent == SOCKET_ERROR) ThrowSocketError(sendError);
    if (static_cast<std::size_t>(sent) != text.size()) {
        throw ESocketError(SocketErrorMessage(10040, "Datagram cut short"));
    }
}

void Win32UdpFree(tUdpClient* client) noexcept
{
    if (client == nullptr) return;
    if (client->Socket != INVALID_SOCKET) closesocket(client->Socket);
    delete client;
}

// When the manifest has made the program's code page UTF-8, the console shows
// its output as UTF-8 for the run, and gets its own code page back at exit.
UINT gConsoleCodePage = 0;

void RestoreConsoleCodePage()
{
    if (gConsoleCodePage != 0) SetConsoleOutputCP(gConsoleCodePage);
}

void PrepareConsole()
{
    // Binary mode: the program writes its own CR LF, which a text-mode
    // stream would turn into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    if (GetACP() == CP_UTF8) {
        const UINT previous = GetConsoleOutputCP();
        if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            gConsoleCodePage = previous;
            std::atexit(RestoreConsoleCodePage);
        }
    }
}

void Win32ConsoleWrite(const std::string& text)
{
    static const bool prepared = (PrepareConsole(), true);
    (void)prepared;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const unsigned chunk = left > 0x10000u ? 0x10000u : static_cast<unsigned>(left);
        const int written = _write(_fileno(stdout), data, chunk);
        if (written <= 0) {
            throw EInOutError(std::string("Console write failed: ") + std::strerror(errno));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::vector<std::string> Win32ProgramArguments(int /*argc*/, char** /*argv*/)
{
    // The command line as the run time splits it; the program's name is the
    // first token.
    std::vector<std::string> arguments = SplitCommandLine(GetCommandLineA());
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

const tOsLayer kWin32Os = {
    .GetComputerName = Win32GetComputerName,
    .GetTickCount = Win32GetTickCount,
    .Beep = Win32Beep,
    .LocalTime = Win32LocalTime,
    .ShortDate = Win32ShortDate,
    .LongTime = Win32LongTime,
    .TimeSeparator = Win32TimeSeparator,
    .FileExists = Win32FileExists,
    .ReplaceFile = Win32ReplaceFile,
    .AppendFile = Win32AppendFile,
    .CreateNewFile = Win32CreateNewFile,
    .FileIdentity = Win32FileIdentity,
    .RemoveFile = Win32RemoveFile,
    .UdpCreate = Win32UdpCreate,
    .UdpDeactivate = Win32UdpDeactivate,
    .UdpBroadcast = Win32UdpBroadcast,
    .UdpFree = Win32UdpFree,
    .ConsoleWrite = Win32ConsoleWrite,
    .ProgramArguments = Win32ProgramArguments,
};

}  // namespace

const tOsLayer& NativeOs()
{
    return kWin32Os;
}

}  // namespace Yarv32

#endif  // _WIN32
