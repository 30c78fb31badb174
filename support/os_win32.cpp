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
#include <vector>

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

std::uint64_t Win32GetTickCount64()
{
    return GetTickCount64();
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

// The manifest makes UTF-8 the program's code page (Windows 10 version 1903
// and later), so the command line and the regional formats come as UTF-8
// already: texts pass unchanged.
std::string Win32TextToUtf8(const std::string& text, tTextSource /*source*/)
{
    return text;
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

// A system call at a fault point: true when the test's hook makes it fail,
// with the error it chose as the last error.
bool Injected(tFilePoint point, const std::string& name, unsigned detail = 0)
{
    const int error = FileFault(point, name, detail);
    if (error == 0) return false;
    SetLastError(static_cast<DWORD>(error));
    return true;
}

// Writes every byte; false with the error in *error.
bool WriteAll(HANDLE file, const std::string& name, std::string_view text, DWORD* error)
{
    if (Injected(tFilePoint::Write, name)) {
        *error = GetLastError();
        return false;
    }
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) {
            *error = GetLastError();
            return false;
        }
        if (written == 0) {
            *error = ERROR_WRITE_FAULT;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool Flush(HANDLE file, const std::string& name, DWORD* error)
{
    if (Injected(tFilePoint::Flush, name) || !FlushFileBuffers(file)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

// Writes every byte, flushes it to disk (when asked) and closes the handle;
// on failure the system's message goes to *reason. The handle is closed
// either way.
bool WriteFlushClose(HANDLE file, const std::string& name, std::string_view text, bool flush,
                     std::string* reason)
{
    DWORD error = 0;
    bool ok = WriteAll(file, name, text, &error) && (!flush || Flush(file, name, &error));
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
// The move waits until it is on the disk, folder entry included: on Windows
// this is the folder's flush.
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// A read-only file at an output name refuses to be replaced or removed; the
// program's own output is replaced on every run, as on POSIX systems, where
// only the folder's permissions count. Clears the attribute of a read-only
// regular file and says whether it did.
bool ClearReadOnly(const std::string& name)
{
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    return SetFileAttributesA(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != FALSE;
}

// Moves temporary over name; false with the error in *error.
bool MoveOver(const std::string& temporary, const std::string& name, DWORD* error)
{
    // Another run replacing the same name at this moment, or a virus scanner
    // or indexer reading the old file, refuses the move for a short while:
    // it is tried again before the write counts as failed.
    bool readOnlyCleared = false;
    for (DWORD attempt = 0;; ++attempt) {
        if (Injected(tFilePoint::Rename, name, kMoveFlags)) {
            *error = GetLastError();
            return false;
        }
        if (MoveFileExA(temporary.c_str(), name.c_str(), kMoveFlags)) {
            // The write-through move has flushed the folder (a test's hook
            // sees the flags; the move has happened whatever it answers).
            if ((kMoveFlags & MOVEFILE_WRITE_THROUGH) != 0) {
                FileFault(tFilePoint::FlushFolder, FolderOf(name), kMoveFlags);
            }
            return true;
        }
        *error = GetLastError();
        if (*error == ERROR_ACCESS_DENIED && !readOnlyCleared && ClearReadOnly(name)) {
            readOnlyCleared = true;
            continue;
        }
        const bool passing = *error == ERROR_ACCESS_DENIED || *error == ERROR_SHARING_VIOLATION ||
                             *error == ERROR_LOCK_VIOLATION;
        if (!passing || attempt >= kMoveAttempts) return false;
        Sleep(kMovePauseMs * (attempt + 1));
    }
}

struct tTemporary {
    std::string Name;
    HANDLE File = INVALID_HANDLE_VALUE;
};

// Creates a new file beside name, never one that is there already (a file
// left by a killed run of the same process number is passed over).
bool CreateTemporary(const std::string& name, tTemporary* temporary, DWORD* error)
{
    const std::string folder = FolderOf(name);
    const std::string prefix = folder + "." + name.substr(folder.size()) + "." +
                               std::to_string(GetCurrentProcessId()) + ".";
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary->Name = prefix + std::to_string(++counter) + ".tmp";
        if (Injected(tFilePoint::CreateTemporary, temporary->Name)) {
            *error = GetLastError();
            return false;
        }
        temporary->File = CreateFileA(temporary->Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temporary->File != INVALID_HANDLE_VALUE) return true;
        *error = GetLastError();
        if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

std::size_t Win32ReplaceFiles(tFileReplacement* files, std::size_t count)
{
    // Every new file is written before any is flushed, then each is moved
    // over its name.
    std::vector<tTemporary> temporaries(count);
    std::size_t ready = 0;
    DWORD error = 0;
    while (ready < count) {
        tTemporary& temporary = temporaries[ready];
        if (!CreateTemporary(files[ready].Name, &temporary, &error)) {
            SetReason(&files[ready].Reason, error);
            break;
        }
        if (!WriteAll(temporary.File, temporary.Name, files[ready].Text, &error)) {
            SetReason(&files[ready].Reason, error);
            CloseHandle(temporary.File);
            DeleteFileA(temporary.Name.c_str());
            break;
        }
        ++ready;
    }
    std::size_t flushed = 0;
    for (std::size_t i = 0; i < ready; ++i) {
        bool ok = i == flushed && Flush(temporaries[i].File, temporaries[i].Name, &error);
        if (!CloseHandle(temporaries[i].File) && ok) {
            ok = false;
            error = GetLastError();
        }
        if (ok) {
            ++flushed;
        } else if (i == flushed) {
            SetReason(&files[i].Reason, error);
        }
    }
    std::size_t renamed = 0;
    for (; renamed < flushed; ++renamed) {
        const std::string& name = files[renamed].Name;
        // A folder keeps its place; a file or a symbolic link is replaced.
        const DWORD attributes = GetFileAttributesA(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            SetReason(&files[renamed].Reason, ERROR_ACCESS_DENIED);
            break;
        }
        if (!MoveOver(temporaries[renamed].Name, name, &error)) {
            SetReason(&files[renamed].Reason, error);
            break;
        }
    }
    for (std::size_t i = renamed; i < ready; ++i) DeleteFileA(temporaries[i].Name.c_str());
    return renamed;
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
    // Other runs may append to the same log at the same time. A symbolic
    // link or junction at the name is opened as itself, never followed, and
    // refused: it would put the log line in a file outside the folder.
    const HANDLE file = CreateFileA(name.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetReason(reason, GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsDiskFile(file) || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        SetReason(reason, ERROR_ACCESS_DENIED);
        return false;
    }
    return WriteFlushClose(file, name, text, false, reason);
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
    if (!WriteFlushClose(file, name, text, true, reason)) {
        DeleteFileA(name.c_str());
        return tCreateResult::Failed;
    }
    return tCreateResult::Created;
}

std::string Win32FileIdentity(const std::string& name)
{
    // The volume and the file's number tell a file apart from a later one
    // even where times are coarse (FAT keeps the last write to 2 seconds)
    // or carried over to a new file of the same name (creation-time
    // tunnelling); the times and size cover a number used again. The file is
    // opened for its attributes only, as itself when it is a link.
    const HANDLE file = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != FALSE;
    CloseHandle(file);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string();
    const auto number = [](DWORD high, DWORD low) {
        return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
    };
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           number(info.nFileIndexHigh, info.nFileIndexLow) + ":" +
           number(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime) + ":" +
           number(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) + ":" +
           number(info.nFileSizeHigh, info.nFileSizeLow);
}

bool Win32RemoveFile(const std::string& name, const std::string& identity, std::string* reason)
{
    if (identity.empty() || Win32FileIdentity(name) != identity) return false;
    if (!Injected(tFilePoint::Remove, name)) {
        if (DeleteFileA(name.c_str())) return true;
        // A read-only earlier script is removed as on POSIX systems.
        if (GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnly(name) && DeleteFileA(name.c_str())) {
            return true;
        }
    }
    SetReason(reason, GetLastError());
    return false;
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

// A run ended by Ctrl+C or Ctrl+Break, or by its console window closing,
// does not reach the exit handlers: the code page is put back here, and the
// event goes on to the default handler, which ends the process.
BOOL WINAPI RestoreOnConsoleEvent(DWORD /*event*/)
{
    RestoreConsoleCodePage();
    return FALSE;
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
            SetConsoleCtrlHandler(RestoreOnConsoleEvent, TRUE);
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
    .GetTickCount64 = Win32GetTickCount64,
    .Beep = Win32Beep,
    .LocalTime = Win32LocalTime,
    .ShortDate = Win32ShortDate,
    .LongTime = Win32LongTime,
    .TimeSeparator = Win32TimeSeparator,
    .TextToUtf8 = Win32TextToUtf8,
    .FileExists = Win32FileExists,
    .ReplaceFiles = Win32ReplaceFiles,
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
