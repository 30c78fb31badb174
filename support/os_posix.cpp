// The operating-system seam on POSIX systems.
#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

#include "errors.h"
#include "os.h"

namespace Yarv32 {

struct tUdpClient {
    int Socket = -1;
};

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

[[noreturn]] void ThrowSocketError(int error)
{
    throw ESocketError(SocketErrorMessage(WinsockErrorNumber(error), ErrnoText(error)));
}

bool PosixGetComputerName(char* buffer, std::uint32_t* size)
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(name));
    if (length + 1 > *size) {
        *size = length + 1;
        return false;
    }
    std::memcpy(buffer, name, length + 1);
    *size = length;
    return true;
}

std::uint64_t PosixGetTickCount64()
{
    // The time since boot, suspended time included, as Windows counts it.
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Rings the bell of the controlling terminal when this process is in the
// terminal's foreground. A background job that writes to a terminal set to
// "stty tostop" would be stopped by the kernel, before its report is
// announced and before " Failed!"; such a run stays silent instead.
void RingTerminalBell()
{
    const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0) return;
    if (tcgetpgrp(tty) == getpgrp()) {
        // Should the job be moved to the background between the test and
        // the write, a blocked SIGTTOU lets the write through instead of
        // stopping the process.
        sigset_t ttou, previous;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        const bool blocked = sigprocmask(SIG_BLOCK, &ttou, &previous) == 0;
        const ssize_t ignored = write(tty, "\a", 1);
        (void)ignored;
        if (blocked) sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    close(tty);
}

void PosixBeep(std::uint32_t /*frequency: a terminal bell has one pitch*/, std::uint32_t durationMs)
{
    // The bell goes to the controlling terminal, never into standard output,
    // which may be a file or a pipe.
    RingTerminalBell();
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(durationMs / 1000u);
    pause.tv_nsec = static_cast<long>(durationMs % 1000u) * 1000000L;
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

tLocalTime PosixLocalTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) throw EOSError("The local time is not known");
    tLocalTime t;
    t.Year = local.tm_year + 1900;
    t.Month = local.tm_mon + 1;
    t.Day = local.tm_mday;
    t.Hour = local.tm_hour;
    t.Minute = local.tm_min;
    t.Second = local.tm_sec;
    t.Millisecond = static_cast<int>(now.tv_nsec / 1000000L);
    return t;
}

// The regional formats are the locale's, taken once from the environment;
// the name of the locale in force for them.
std::string TimeLocale()
{
    static const bool localeSet = std::setlocale(LC_TIME, "") != nullptr;
    (void)localeSet;
    const char* name = std::setlocale(LC_TIME, nullptr);
    return name != nullptr ? name : "C";
}

std::string Strftime(const char* format, const tLocalTime& when)
{
    TimeLocale();
    tm fields{};
    fields.tm_year = when.Year - 1900;
    fields.tm_mon = when.Month - 1;
    fields.tm_mday = when.Day;
    fields.tm_hour = when.Hour;
    fields.tm_min = when.Minute;
    fields.tm_sec = when.Second;
    fields.tm_isdst = -1;
    // Fills in the day of the week and of the year that some formats show.
    tm normalised = fields;
    if (mktime(&normalised) != static_cast<time_t>(-1)) {
        fields.tm_wday = normalised.tm_wday;
        fields.tm_yday = normalised.tm_yday;
    }
    char text[256];
    const std::size_t length = std::strftime(text, sizeof text, format, &fields);
    return std::string(text, length);
}

std::string PosixShortDate(const tLocalTime& when)
{
    return Strftime("%x", when);
}

std::string PosixLongTime(const tLocalTime& when)
{
    return Strftime("%X", when);
}

std::string TimeSeparatorOfLocale()
{
    // The separator is what stands before the minutes of a known time, when
    // that is one punctuation character (":" or "."). Locales that write
    // words after the hours (Japanese, Korean) have none: they get ":", and
    // no byte of another character set reaches the text.
    tLocalTime probe;
    probe.Year = 2000;
    probe.Month = 1;
    probe.Day = 1;
    probe.Hour = 13;
    probe.Minute = 47;
    probe.Second = 58;
    const std::string text = PosixLongTime(probe);
    const auto minutes = text.find("47");
    if (minutes == std::string::npos || minutes == 0) return ":";
    std::size_t start = minutes;
    while (start > 0 && (text[start - 1] < '0' || text[start - 1] > '9')) --start;
    if (start == minutes || start == 0) return ":";
    const std::string separator = text.substr(start, minutes - start);
    const auto c = static_cast<unsigned char>(separator[0]);
    if (separator.size() != 1 || c > 127 || !std::ispunct(c)) return ":";
    return separator;
}

std::string PosixTimeSeparator()
{
    // The locale is taken once, so is its separator.
    static const std::string separator = TimeSeparatorOfLocale();
    return separator;
}

// Closes an iconv converter on every way out.
struct tConverter {
    iconv_t Handle;
    ~tConverter() { iconv_close(Handle); }
};

// A character set's name without case, hyphens and underscores.
std::string PlainCharsetName(const std::string& charset)
{
    std::string plain;
    for (const char c : charset) {
        if (c != '-' && c != '_') plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return plain;
}

// True for the character sets whose texts go into the script as they come:
// UTF-8 is the script's own set; ASCII (the C and POSIX locales) has nothing
// above 127 to convert, so such bytes are kept as they come; no set at all
// leaves nothing to convert from.
bool ConvertsNothing(const std::string& charset)
{
    const std::string plain = PlainCharsetName(charset);
    return plain.empty() || plain == "UTF8" || plain == "ANSIX3.41968" || plain == "ASCII" ||
           plain == "USASCII";
}

// The character set of a locale, by name ("" names the one the environment
// selects for typed text: LC_ALL, LC_CTYPE, LANG). A locale that is not
// installed is the C locale: no character set.
std::string CharsetOfLocale(const std::string& name)
{
    const locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return std::string();
    const char* codeset = nl_langinfo_l(CODESET, locale);
    std::string charset = codeset != nullptr ? codeset : "";
    freelocale(locale);
    return charset;
}

// The character set of the regional formats: the one the time locale was
// made for. glibc keeps it with the time locale itself, so nothing more is
// loaded; elsewhere it is the character set of the locale of that name.
std::string CharsetOfTimeLocale()
{
    const std::string name = TimeLocale();
#ifdef __GLIBC__
    const char* codeset = nl_langinfo(_NL_TIME_CODESET);
    if (codeset != nullptr && codeset[0] != '\0') return codeset;
#endif
    return CharsetOfLocale(name);
}

// The character set of each source and whether its texts go into the
// script as they come, worked out once a run: the environment that selects
// the locales does not change while the program runs, and loading a locale
// costs more than the whole conversion of a short text.
struct tSourceCharset {
    std::string Name;
    bool AsItComes;
};

tSourceCharset Classified(std::string name)
{
    const bool asItComes = ConvertsNothing(name);
    return {std::move(name), asItComes};
}

// The name of the locale that the environment selects for typed text, as
// newlocale and setlocale take it from there: LC_ALL, then LC_CTYPE, then
// LANG, the first that is set and not empty; the C locale when none is.
std::string TypedLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return "C";
}

const tSourceCharset& CharsetOf(tTextSource source);

std::string CharsetOfTypedText()
{
    // Mostly one locale is named for both (LC_ALL or LANG alone): its
    // character set is then the one the regional formats were made in,
    // known without loading that locale a second time.
    if (TypedLocaleName() == TimeLocale()) return CharsetOf(tTextSource::Dates).Name;
    return CharsetOfLocale(std::string());
}

const tSourceCharset& CharsetOf(tTextSource source)
{
    if (source == tTextSource::Typed) {
        static const tSourceCharset typed = Classified(CharsetOfTypedText());
        return typed;
    }
    static const tSourceCharset dates = Classified(CharsetOfTimeLocale());
    return dates;
}

std::string PosixTextToUtf8(const std::string& text, tTextSource source)
{
    // The dates are in the character set of the locale that made them,
    // which may differ from the one of the command line (LC_TIME and
    // LC_CTYPE set apart). Under a UTF-8 or the C locale nothing is
    // converted and no converter is opened.
    const tSourceCharset& charset = CharsetOf(source);
    if (charset.AsItComes) return text;
    return CharsetToUtf8(text, charset.Name);
}

bool PosixFileExists(const std::string& name)
{
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A non-blocking pipe handed down by the parent is full for
                // the moment: wait until it takes more.
                pollfd ready{fd, POLLOUT, 0};
                if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
                return false;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A file that outgrows the size limit (ulimit -f) must fail its write with
// EFBIG, not end the process with a half-written file.
void IgnoreFileSizeSignal()
{
    static const bool ignored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)ignored;
}

constexpr const char* kNotRegular = "Not a regular file";

// Why the object at an output name cannot take a file's place.
std::string NotRegularReason(mode_t mode)
{
    return S_ISDIR(mode) ? ErrnoText(EISDIR) : std::string(kNotRegular);
}

void SetReason(std::string* reason, const std::string& text)
{
    if (reason != nullptr) *reason = text;
}

// A system call at a fault point: fails with the injected error, if any.
bool Injected(tFilePoint point, const std::string& name, unsigned detail = 0)
{
    const int error = FileFault(point, name, detail);
    if (error == 0) return false;
    errno = error;
    return true;
}

bool Write(int fd, const std::string& name, std::string_view text)
{
    return !Injected(tFilePoint::Write, name) && WriteAll(fd, text.data(), text.size());
}

bool Flush(int fd, const std::string& name)
{
    return !Injected(tFilePoint::Flush, name) && fsync(fd) == 0;
}

// Writes every byte, flushes it to disk (when asked) and closes fd; on
// failure the error text goes to *reason. fd is closed either way.
bool WriteFlushClose(int fd, const std::string& name, std::string_view text, bool flush,
                     std::string* reason)
{
    bool ok = Write(fd, name, text) && (!flush || Flush(fd, name));
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) SetReason(reason, ErrnoText(error));
    return ok;
}

// The folder part of a name, with its slash ("" for the working folder).
std::string FolderOf(const std::string& name)
{
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

void FlushFolder(const std::string& folder)
{
    if (Injected(tFilePoint::FlushFolder, folder)) return;
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems cannot; the renames have happened anyway
    close(fd);
}

// A new file of a replacement, while it is being made.
struct tTemporary {
    std::string Name;
    int Fd = -1;
};

// Creates a new file beside name: ".name.<pid>.<n>.tmp", never one that is
// there already (a file left by a killed run of the same process number is
// passed over, never written into).
bool CreateTemporary(const std::string& name, tTemporary* temporary, std::string* reason)
{
    const std::string folder = FolderOf(name);
    const std::string prefix = folder + "." + name.substr(folder.size()) + "." +
                               std::to_string(getpid()) + ".";
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary->Name = prefix + std::to_string(++counter) + ".tmp";
        if (Injected(tFilePoint::CreateTemporary, temporary->Name)) break;
        temporary->Fd = open(temporary->Name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (temporary->Fd >= 0) return true;
        if (errno != EEXIST) break;
    }
    SetReason(reason, ErrnoText(errno));
    return false;
}

// A symbolic link is replaced like a file; a folder, FIFO or device keeps
// its place.
bool MayReplace(const std::string& name, std::string* reason)
{
    struct stat info {};
    if (lstat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        SetReason(reason, NotRegularReason(info.st_mode));
        return false;
    }
    return true;
}

std::size_t PosixReplaceFiles(tFileReplacement* files, std::size_t count)
{
    IgnoreFileSizeSignal();
    // Every new file is written before any is flushed, and all are renamed
    // before the folder is flushed once: one wait for the disk per file and
    // one for the folder, rather than two per file.
    std::vector<tTemporary> temporaries(count);
    std::size_t ready = 0;  // files whose new file is whole on the disk
    while (ready < count) {
        tTemporary& temporary = temporaries[ready];
        if (!CreateTemporary(files[ready].Name, &temporary, &files[ready].Reason)) break;
        if (!Write(temporary.Fd, temporary.Name, files[ready].Text)) {
            SetReason(&files[ready].Reason, ErrnoText(errno));
            close(temporary.Fd);
            unlink(temporary.Name.c_str());
            break;
        }
        ++ready;
    }
#ifdef __linux__
    // The writing of every new file is started before the first flush waits
    // for its own: the system then commits them together, and the later
    // flushes find most of their work done.
    for (std::size_t i = 0; i < ready; ++i) {
        sync_file_range(temporaries[i].Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif
    // Flushed and closed; from the first file that cannot be flushed on,
    // nothing is renamed.
    std::size_t flushed = 0;
    for (std::size_t i = 0; i < ready; ++i) {
        bool ok = i == flushed && Flush(temporaries[i].Fd, temporaries[i].Name);
        int error = ok ? 0 : errno;
        if (close(temporaries[i].Fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (ok) {
            ++flushed;
        } else if (i == flushed) {
            SetReason(&files[i].Reason, ErrnoText(error));
        }
    }
    std::size_t renamed = 0;
    for (; renamed < flushed; ++renamed) {
        const std::string& name = files[renamed].Name;
        const std::string& temporary = temporaries[renamed].Name;
        if (!MayReplace(name, &files[renamed].Reason)) break;
        if (Injected(tFilePoint::Rename, name) || rename(temporary.c_str(), name.c_str()) != 0) {
            SetReason(&files[renamed].Reason, ErrnoText(errno));
            break;
        }
    }
    for (std::size_t i = renamed; i < ready; ++i) unlink(temporaries[i].Name.c_str());
    if (renamed > 0) FlushFolder(FolderOf(files[0].Name));
    return renamed;
}

bool PosixAppendFile(const std::string& name, const std::string& text, std::string* reason)
{
    IgnoreFileSizeSignal();
    // Non-blocking: a FIFO without a reader must not hold the run. A
    // symbolic link, dangling or not, is refused: it would put the log line
    // in a file outside the folder.
    const int fd = open(name.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        0666);
    if (fd < 0) {
        SetReason(reason, ErrnoText(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        SetReason(reason, NotRegularReason(info.st_mode));
        close(fd);
        return false;
    }
    return WriteFlushClose(fd, name, text, false, reason);
}

tCreateResult PosixCreateNewFile(const std::string& name, const std::string& text,
                                 std::string* reason)
{
    IgnoreFileSizeSignal();
    // O_EXCL neither follows a symbolic link nor opens a FIFO: whatever
    // stands at the name makes it taken.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return tCreateResult::Taken;
        SetReason(reason, ErrnoText(errno));
        return tCreateResult::Failed;
    }
    if (!WriteFlushClose(fd, name, text, true, reason)) {
        unlink(name.c_str());
        return tCreateResult::Failed;
    }
    return tCreateResult::Created;
}

std::string PosixFileIdentity(const std::string& name)
{
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0) return std::string();
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return std::string();
    // The inode alone may be used again for a later file; its times and size
    // tell the two apart.
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
}

bool PosixRemoveFile(const std::string& name, const std::string& identity, std::string* reason)
{
    if (identity.empty() || PosixFileIdentity(name) != identity) return false;
    if (!Injected(tFilePoint::Remove, name) && unlink(name.c_str()) == 0) return true;
    SetReason(reason, ErrnoText(errno));
    return false;
}

tUdpClient* PosixUdpCreate()
{
    return new tUdpClient;
}

void PosixUdpDeactivate(tUdpClient* client)
{
    if (client->Socket >= 0) {
        const int fd = client->Socket;
        client->Socket = -1;
        if (close(fd) != 0 && errno != EINTR) ThrowSocketError(errno);
    }
}

void SetBroadcast(int fd, int on)
{
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) ThrowSocketError(errno);
}

void PosixUdpBroadcast(tUdpClient* client, const std::string& text, std::int32_t port)
{
    if (port < 1 || port > 65535) {
        throw ESocketError(SocketErrorMessage(10049, "Port out of range"));
    }
    if (client->Socket < 0) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) ThrowSocketError(errno);
        client->Socket = fd;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    SetBroadcast(client->Socket, 1);
    const ssize_t sent = sendto(client->Socket, text.data(), text.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int sendError = errno;
    SetBroadcast(client->Socket, 0);
    if (sent < 0) ThrowSocketError(sendError);
    if (static_cast<std::size_t>(sent) != text.size()) {
        throw ESocketError(SocketErrorMessage(10040, "Datagram cut short"));
    }
}

void PosixUdpFree(tUdpClient* client) noexcept
{
    if (client == nullptr) return;
    if (client->Socket >= 0) close(client->Socket);
    delete client;
}

void PosixConsoleWrite(const std::string& text)
{
    // A reader that went away must show as a failed write, not end the
    // process silently.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    if (!WriteAll(STDOUT_FILENO, text.data(), text.size())) {
        const int error = errno;
        throw EInOutError("Console write failed: " + ErrnoText(error));
    }
}

std::vector<std::string> PosixProgramArguments(int argc, char** argv)
{
    // The counterpart of the Windows run time, which drops an argument
    // written as "": an empty argument is dropped and the rest move up.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] != '\0') arguments.emplace_back(argv[i]);
    }
    return arguments;
}

const tOsLayer kPosixOs = {
    .GetComputerName = PosixGetComputerName,
    .GetTickCount64 = PosixGetTickCount64,
    .Beep = PosixBeep,
    .LocalTime = PosixLocalTime,
    .ShortDate = PosixShortDate,
    .LongTime = PosixLongTime,
    .TimeSeparator = PosixTimeSeparator,
    .TextToUtf8 = PosixTextToUtf8,
    .FileExists = PosixFileExists,
    .ReplaceFiles = PosixReplaceFiles,
    .AppendFile = PosixAppendFile,
    .CreateNewFile = PosixCreateNewFile,
    .FileIdentity = PosixFileIdentity,
    .RemoveFile = PosixRemoveFile,
    .UdpCreate = PosixUdpCreate,
    .UdpDeactivate = PosixUdpDeactivate,
    .UdpBroadcast = PosixUdpBroadcast,
    .UdpFree = PosixUdpFree,
    .ConsoleWrite = PosixConsoleWrite,
    .ProgramArguments = PosixProgramArguments,
};

}  // namespace

std::string CharsetToUtf8(const std::string& text, const std::string& charset)
{
    if (ConvertsNothing(charset)) return text;
    const iconv_t handle = iconv_open("UTF-8", charset.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return text;
    const tConverter converter{handle};
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
    std::string converted;
    converted.reserve(text.size() + text.size() / 2);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter.Handle, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        converted.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        if (error != EILSEQ && error != EINVAL) {
            throw EOSError("Cannot convert the text from " + charset + ": " + ErrnoText(error));
        }
        // A byte that begins no character of the set (EILSEQ), or a
        // character cut short by the end of the text (EINVAL): the byte
        // becomes U+FFFD and the conversion goes on after it.
        converted.append(kReplacement, sizeof kReplacement - 1);
        ++in;
        --inLeft;
    }
    // A set with shift states ends in its first one.
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(converter.Handle, nullptr, nullptr, &out, &outLeft);
    converted.append(buffer, static_cast<std::size_t>(out - buffer));
    return converted;
}

const tOsLayer& NativeOs()
{
    return kPosixOs;
}

}  // namespace Yarv32

#endif  // !_WIN32
