// The program's one seam to the operating system.
//
// Every call that depends on the platform goes through the record returned by
// Os(): the computer name, the tick count, the speaker, the clock and the
// regional formats, files, the UDP client and the console. os_posix.cpp and
// os_win32.cpp each fill the record; nothing else includes a system header.
// Tests install a record of their own (SetOs) to hand back chosen values
// or to make any call fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "local_time.h"

namespace Yarv32 {

// An opaque UDP client: one per datagram, created and freed by the seam.
struct tUdpClient;

struct tOsLayer {
    // GetComputerNameA: fills buffer with the name and a terminating zero and
    // sets *size to the name's length; when the buffer is too small it fails
    // and sets *size to the size needed.
    bool (*GetComputerName)(char* buffer, std::uint32_t* size);

    // Milliseconds since the system started, wrapping at 2^32.
    std::uint32_t (*GetTickCount)();

    // A tone of the given frequency; returns when the tone has ended.
    void (*Beep)(std::uint32_t frequency, std::uint32_t durationMs);

    // The local clock.
    tLocalTime (*LocalTime)();
    // The regional short date, the regional long time and the time separator.
    std::string (*ShortDate)(const tLocalTime& when);
    std::string (*LongTime)(const tLocalTime& when);
    std::string (*TimeSeparator)();

    // True when a regular file (not a directory) of that name exists.
    bool (*FileExists)(const std::string& name);
    // Creates or truncates (append false) or appends to (append true) the
    // file, writes every byte of text, flushes and closes it. False on any
    // failure.
    bool (*WriteFile)(const std::string& name, const std::string& text, bool append);

    // The UDP client: create (no socket yet), make inactive (close the socket
    // if there is one), broadcast text as one datagram to 255.255.255.255 on
    // port, free. Failures are thrown as ESocketError.
    tUdpClient* (*UdpCreate)();
    void (*UdpDeactivate)(tUdpClient* client);
    void (*UdpBroadcast)(tUdpClient* client, const std::string& text, std::int32_t port);
    void (*UdpFree)(tUdpClient* client) noexcept;

    // Writes text to standard output unbuffered; throws EInOutError when the
    // write fails or is short.
    void (*ConsoleWrite)(const std::string& text);

    // The program's arguments after its own name, as the platform hands them
    // over (argc and argv are main's).
    std::vector<std::string> (*ProgramArguments)(int argc, char** argv);
};

// The platform's own record.
const tOsLayer& NativeOs();

// The record in force: the native one unless a test installed another.
const tOsLayer& Os();

// Installs a replacement record (tests) and returns the one it replaces;
// nullptr puts the native record back.
const tOsLayer* SetOs(const tOsLayer* replacement);

}  // namespace Yarv32
