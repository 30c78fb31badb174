// The support library: the settings record, the diagnostic records, the
// step-trace and exception-capture convention and the basic routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Yarv32 {

struct tGlobalSettings {
    std::string SelfName;
    std::string Version;
    std::string HostName;
    std::string ExceptionFileName;  // empty: the default report name pattern
    std::string LogDir;             // prefix of the generator log file's name
    std::int16_t SyslogCounter = 0;
};

struct tExceptionRec {
    std::string Function;
    std::string ClassName;
    std::string Message;
    std::int32_t Trace = 0;
    std::string SQL;
    std::string CallingFunction;
    std::string Notes;
    std::string FileName;
    bool Beep = false;
    std::int32_t Count = 0;
};

struct tLogRec {
    std::int32_t Code = 0;
    std::int32_t Trace = 0;
};

struct tSyslogRec {
    std::int32_t ID = 0;
    std::string Msg;
};

struct tMachineUpTime {
    std::string Text;
    std::int64_t TickCount = 0;
    double Days = 0.0;
};

extern tGlobalSettings gGlobalSettings;

// Writes text to fileName in one call: 0 written, -1 empty text (nothing
// touched), -5 a file error. bAppend adds the text at the end of the file,
// creating it when missing; otherwise the file is replaced as a whole (it
// holds the old content or the new text, never a part of it). Only regular
// files are written: a folder, FIFO or device at the name gives -5.
int SaveStringToFile(const std::string& text, const std::string& fileName, bool bAppend,
                     const std::string& CallingFunction);
// The same; after -5, *reason holds the system's description of the error.
int SaveStringToFile(const std::string& text, const std::string& fileName, bool bAppend,
                     const std::string& CallingFunction, std::string* reason);

// Replaces several files as SaveStringToFile does, as one batch that waits
// for the disk once per file and once for the folder: files holds (name,
// text) pairs, in order. Returns how many were written, from the first; the
// file after them failed (*reason holds the system's description) and the
// ones after that were not touched.
std::size_t SaveStringsToFiles(const std::vector<std::pair<std::string, std::string_view>>& files,
                               std::string* reason);

std::string BooleanTStr(bool value, const std::string& trueText, const std::string& falseText);

// The computer name; also kept in gGlobalSettings.HostName.
std::string GetHostName();

// hh:nn:ss.zzz of a date-time value (days since 1899-12-30); -1.0 is "now".
std::string FormattedTime(double dateTime);

tMachineUpTime MachineUpTime();

void PostSyslogMsg(tSyslogRec rec);

// 0 sent (or port below 1), -1 the broadcast failed, -2 another failure.
int PostUDPMessage(const std::string& text, std::int32_t port);

// Writes the report, sounds the alarm, announces it by syslog; returns the
// report's file name. A report never replaces another: when the name is
// taken, the report goes to the next free name with a suffix (-1, -2, ...)
// before its extension, and that is the name announced and returned. When
// no report could be written the announcement names no file (File="").
std::string SaveExceptionRecAsXML(tExceptionRec rec);

}  // namespace Yarv32
