// The program's one seam to the operating system.
//
// Every call that depends on the platform goes through the record returned by
// Os(): the computer name, the tick count, the speaker, the clock and the
// regional formats, files, the UDP client and the console. os_posix.cpp and
// os_win32.cpp each fill the record; nothing else includes a system header.
// Tests install a record of their own (SetOs) to hand back chosen values
// or to make any call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local_time.h"

namespace Yarv32 {

// Outcome of creating a file that must be new.
enum class tCreateResult { Created, Taken, Failed };

// An opaque UDP client: one per datagram, created and freed by the seam.
struct tUdpClient;

// One file of a batch given to ReplaceFiles: its name and new content in,
// the system's reason out when it was the file that could not be replaced.
struct tFileReplacement {
    std::string Name;
    std::string_view Text;
    std::string Reason;
};

// Where a text that the program writes into the script came from, which
// decides the character set it is in.
enum class tTextSource {
    Typed,  // the command line and the computer name (on POSIX: LC_CTYPE)
    Dates,  // the regional date and time formats (on POSIX: LC_TIME)
};

struct tOsLayer {
    // GetComputerNameA: fills buffer with the name and a terminating zero and
    // sets *size to the name's length; when the buffer is too small it fails
    // and sets *size to the size needed.
    bool (*GetComputerName)(char* buffer, std::uint32_t* size);

    // Milliseconds since the system started (GetTickCount64: 64 bits, no
    // wrapping after 49.7 days).
    std::uint64_t (*GetTickCount64)();

    // A tone of the given frequency; returns when the tone has ended.
    void (*Beep)(std::uint32_t frequency, std::uint32_t durationMs);

    // The local clock.
    tLocalTime (*LocalTime)();
    // The regional short date, the regional long time and the time separator.
    std::string (*ShortDate)(const tLocalTime& when);
    std::string (*LongTime)(const tLocalTime& when);
    std::string (*TimeSeparator)();

    // The text in UTF-8, the character set of the script that Node reads.
    // On POSIX the text is in the character set of the locale that source
    // names: UTF-8 and the C locale's ASCII are taken as they come (bytes
    // above 127 under C have no character set to convert from), any other
    // is converted, and every byte that does not convert becomes U+FFFD.
    // Each source's character set is worked out once a run, and a locale
    // that the regional formats loaded is not loaded again for it.
    // On Windows they come back unchanged: the program's code page is
    // UTF-8 (its manifest).
    std::string (*TextToUtf8)(const std::string& text, tTextSource source);

    // True when a regular file (not a directory) of that name exists.
    bool (*FileExists)(const std::string& name);

    // The file calls below never block on what stands at a name and never
    // write into anything but a regular file. On failure they set *reason
    // to the system's own description of it (strerror, FormatMessage).

    // Replaces each file of the batch, in order, by a file holding exactly
    // its text: every text goes to a new file in the same folder, all of them
    // are flushed to disk, then each is renamed over its name and the folder
    // is flushed once. Each name holds its old content or the whole new one,
    // never a part. A symbolic link at a name is replaced, not followed; a
    // folder, FIFO or device there is left alone and that file fails.
    // Returns how many files, from the first, were replaced; the file after
    // them (if any) failed and carries the system's reason, and the ones
    // after that were not touched. No new file of a failed or untouched
    // entry is left behind.
    std::size_t (*ReplaceFiles)(tFileReplacement* files, std::size_t count);
    // Appends text to name with one open that creates a missing file and one
    // write (as the system allows). Fails when name is not a regular file; a
    // symbolic link (on Windows a reparse point) at name is refused, never
    // followed.
    bool (*AppendFile)(const std::string& name, const std::string& text, std::string* reason);
    // Creates name, which must not exist yet, with exactly text, flushed to
    // disk. Taken: something already stands at name (nothing was changed).
    // Failed: nothing of the new file is left.
    tCreateResult (*CreateNewFile)(const std::string& name, const std::string& text,
                                   std::string* reason);
    // What tells the file at name apart from any file put there later: a
    // text that changes when name is replaced; empty when name is missing or
    // is neither a regular file nor a symbolic link.
    std::string (*FileIdentity)(const std::string& name);
    // Removes name when its FileIdentity is still identity (not empty):
    // a file that another run has put there since is left. True when
    // something was removed; when the file was still there but could not be
    // removed, *reason says why (it stays empty when there was nothing to do).
    bool (*RemoveFile)(const std::string& name, const std::string& identity, std::string* reason);

    // The UDP client: create (no socket yet), make inactive (close the socket
    // if there is one), broadcast text as one datagram to 255.255.255.255 on
    // port, free. Failures are thrown as ESocketError.
    tUdpClient* (*UdpCreate)();
    void (*UdpDeactivate)(tUdpClient* client);
    void (*UdpBroadcast)(tUdpClient* client, const std::string& text, std::int32_t port);
    void (*UdpFree)(tUdpClient* client) noexcept;

    // Writes text to standard output unbuffered, waiting while a
    // non-blocking pipe is full; throws EInOutError when the write fails.
    void (*ConsoleWrite)(const std::string& text);

    // The program's arguments after its own name, as the platform hands them
    // over (argc and argv are main's).
    std::vector<std::string> (*ProgramArguments)(int argc, char** argv);
};

// Replaces one file as ReplaceFiles does: true when it was replaced.
bool ReplaceFile(const std::string& name, std::string_view text, std::string* reason);

// The steps of the platform's file calls where a test can make the system
// refuse (the tests' fault point, the same on every platform).
enum class tFilePoint {
    CreateTemporary,  // creating the new file of a replacement
    Write,            // writing it
    Flush,            // flushing it to disk
    Rename,           // renaming it over the name (detail: the system's move flags)
    FlushFolder,      // flushing the folder after the renames
    Remove,           // removing a file that an earlier run left
};

// A test's hook, called as each point is reached with the file's name: a
// system error number (errno, GetLastError) makes the call there fail with
// it, 0 lets it go on. Without a hook nothing is injected.
using tFileFaultHook = int (*)(tFilePoint point, const std::string& name, unsigned detail);
void SetFileFaultHook(tFileFaultHook hook);
// Used by the platform layers.
int FileFault(tFilePoint point, const std::string& name, unsigned detail = 0);

#ifndef _WIN32
// The conversion of TextToUtf8 from a named character set (as
// nl_langinfo(CODESET) names it): unchanged for UTF-8, for ASCII and for a
// set that the system cannot convert from; otherwise converted, each byte
// that does not begin a character of the set written as U+FFFD and the
// conversion going on at the byte after it.
std::string CharsetToUtf8(const std::string& text, const std::string& charset);
#endif

// The platform's own record.
const tOsLayer& NativeOs();

// The record in force: the native one unless a test installed another.
const tOsLayer& Os();

// Installs a replacement record (tests) and returns the one it replaces;
// nullptr puts the native record back.
const tOsLayer* SetOs(const tOsLayer* replacement);

}  // namespace Yarv32
