// The machine's own seam, on the calls that a test can observe safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The seam's members have the names of the Win32 calls they stand for.
#undef GetComputerName
#undef ReplaceFile
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "errors.h"
#include "fake_os.h"
#include "os.h"
#include "yarv32.h"

using namespace Yarv32;
using namespace KavTest;
namespace fs = std::filesystem;

class NativeOsTest : public FakeOsTest {};

TEST_F(NativeOsTest, FileExistsCountsFilesOnly)
{
    const tOsLayer& os = NativeOs();
    WriteFile("file.txt", "");
    fs::create_directory("dir");
    EXPECT_TRUE(os.FileExists("file.txt"));
    EXPECT_FALSE(os.FileExists("dir"));
    EXPECT_FALSE(os.FileExists("missing"));
#ifndef _WIN32
    // A Windows path is an ordinary file name here.
    WriteFile("C:\\Program Files (x86)\\x.exe", "");
    EXPECT_TRUE(os.FileExists("C:\\Program Files (x86)\\x.exe"));
#endif
}

// The names in the working folder, sorted.
std::vector<std::string> FolderNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(NativeOsTest, ReplaceAppendAndFail)
{
    const tOsLayer& os = NativeOs();
    std::string reason;
    EXPECT_TRUE(ReplaceFile("f", "abc", &reason));
    EXPECT_TRUE(os.AppendFile("f", "de", &reason));
    EXPECT_EQ(ReadFile("f"), "abcde");
    EXPECT_TRUE(ReplaceFile("f", "x", &reason));
    EXPECT_EQ(ReadFile("f"), "x");
    EXPECT_TRUE(os.AppendFile("new", "1", &reason));  // created by the same open
    EXPECT_TRUE(os.AppendFile("new", "2", &reason));
    EXPECT_EQ(ReadFile("new"), "12");
    fs::create_directory("dir");
    // Each failure names the system's reason and leaves no new file behind.
    for (const auto& [what, call] : std::vector<std::pair<std::string, std::function<bool(std::string*)>>>{
             {"replace in a missing folder", [&](std::string* r) { return ReplaceFile("missing/f", "x", r); }},
             {"append in a missing folder", [&](std::string* r) { return os.AppendFile("missing/f", "x", r); }},
             {"replace a folder", [&](std::string* r) { return ReplaceFile("dir", "x", r); }},
             {"append to a folder", [&](std::string* r) { return os.AppendFile("dir", "x", r); }},
         }) {
        std::string why;
        EXPECT_FALSE(call(&why)) << what;
        EXPECT_FALSE(why.empty()) << what;
    }
    EXPECT_TRUE(fs::is_directory("dir"));
    EXPECT_TRUE(fs::is_empty("dir"));
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"dir", "f", "new"}));
#ifndef _WIN32
    std::string why;
    EXPECT_FALSE(ReplaceFile("dir", "x", &why));
    EXPECT_EQ(why, "Is a directory");
    EXPECT_FALSE(ReplaceFile("missing/f", "x", &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(os.AppendFile("/dev/full", "x", &why));
#endif
}

TEST_F(NativeOsTest, CreateNewFileNeverReplaces)
{
    const tOsLayer& os = NativeOs();
    std::string reason;
    EXPECT_EQ(os.CreateNewFile("r.xml", "first", &reason), tCreateResult::Created);
    EXPECT_EQ(os.CreateNewFile("r.xml", "second", &reason), tCreateResult::Taken);
    EXPECT_EQ(ReadFile("r.xml"), "first");
    fs::create_directory("dir");
    EXPECT_EQ(os.CreateNewFile("dir", "x", &reason), tCreateResult::Taken);
    EXPECT_EQ(os.CreateNewFile("missing/r.xml", "x", &reason), tCreateResult::Failed);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"dir", "r.xml"}));
}

TEST_F(NativeOsTest, RemoveFileTakesOnlyTheFileItKnew)
{
    const tOsLayer& os = NativeOs();
    std::string reason;
    ASSERT_TRUE(ReplaceFile("f", "earlier", &reason));
    const std::string earlier = os.FileIdentity("f");
    EXPECT_FALSE(earlier.empty());
    EXPECT_EQ(os.FileIdentity("f"), earlier);
    // Another run puts its own file there: it is not removed.
    ASSERT_TRUE(ReplaceFile("f", "later!", &reason));
    EXPECT_NE(os.FileIdentity("f"), earlier);
    EXPECT_FALSE(os.RemoveFile("f", earlier, nullptr));
    EXPECT_EQ(ReadFile("f"), "later!");
    EXPECT_TRUE(os.RemoveFile("f", os.FileIdentity("f"), nullptr));
    EXPECT_FALSE(fs::exists("f"));
    EXPECT_EQ(os.FileIdentity("f"), "");
    EXPECT_FALSE(os.RemoveFile("f", earlier, nullptr));
    EXPECT_FALSE(os.RemoveFile("f", "", nullptr));
    fs::create_directory("dir");
    EXPECT_EQ(os.FileIdentity("dir"), "");
    EXPECT_FALSE(os.RemoveFile("dir", "", nullptr));
    EXPECT_TRUE(fs::is_directory("dir"));
}

#ifndef _WIN32
TEST_F(NativeOsTest, SymbolicLinkIsReplacedNotFollowed)
{
    const tOsLayer& os = NativeOs();
    WriteFile("target", "keep");
    fs::create_symlink("target", "link");
    std::string reason;
    EXPECT_TRUE(ReplaceFile("link", "new", &reason));
    EXPECT_FALSE(fs::is_symlink("link"));
    EXPECT_EQ(ReadFile("link"), "new");
    EXPECT_EQ(ReadFile("target"), "keep");
    // A dangling link is replaced too, and a report never goes through one.
    fs::create_symlink("nowhere", "dangling");
    EXPECT_TRUE(ReplaceFile("dangling", "d", &reason));
    EXPECT_EQ(ReadFile("dangling"), "d");
    EXPECT_FALSE(fs::exists("nowhere"));
    fs::create_symlink("elsewhere", "report");
    EXPECT_EQ(os.CreateNewFile("report", "x", &reason), tCreateResult::Taken);
    EXPECT_FALSE(fs::exists("elsewhere"));
    // Removing a link leaves its target.
    fs::create_symlink("target", "link2");
    EXPECT_TRUE(os.RemoveFile("link2", os.FileIdentity("link2"), nullptr));
    EXPECT_EQ(ReadFile("target"), "keep");
}

// A FIFO or a device at an output name neither holds the call nor receives a
// byte: the calls return at once (the test would hang otherwise).
TEST_F(NativeOsTest, FifoAndDeviceAreNeitherWaitedForNorWritten)
{
    const tOsLayer& os = NativeOs();
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    std::string reason;
    EXPECT_FALSE(ReplaceFile("fifo", "x", &reason));
    EXPECT_EQ(reason, "Not a regular file");
    EXPECT_FALSE(os.AppendFile("fifo", "x", &reason));  // no reader
    EXPECT_EQ(os.CreateNewFile("fifo", "x", &reason), tCreateResult::Taken);
    EXPECT_EQ(os.FileIdentity("fifo"), "");
    EXPECT_FALSE(os.RemoveFile("fifo", "", nullptr));
    // With a reader, opening for writing would succeed: the type check stops it.
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(os.AppendFile("fifo", "x", &reason));
    EXPECT_EQ(reason, "Not a regular file");
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    EXPECT_TRUE(fs::is_fifo("fifo"));

    EXPECT_FALSE(os.AppendFile("/dev/null", "x", &reason));
    EXPECT_EQ(reason, "Not a regular file");
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"fifo"}));
}

// Past the file size limit a write fails with the system's reason, the
// process goes on, and the file keeps its old content.
TEST_F(NativeOsTest, SizeLimitFailsTheWholeReplacement)
{
    const tOsLayer& os = NativeOs();
    WriteFile("big", "old");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string reason;
    const bool replaced = ReplaceFile("big", std::string(10000, 'x'), &reason);
    std::string why;
    const auto created = os.CreateNewFile("big.xml", std::string(10000, 'x'), &why);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(reason, "File too large");
    EXPECT_EQ(created, tCreateResult::Failed);
    EXPECT_EQ(why, "File too large");
    EXPECT_EQ(ReadFile("big"), "old");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"big"});
}
#endif

TEST_F(NativeOsTest, ComputerNameFollowsTheBufferContract)
{
    const tOsLayer& os = NativeOs();
    char buffer[254] = {};
    std::uint32_t size = 253;
    ASSERT_TRUE(os.GetComputerName(buffer, &size));
    EXPECT_GT(size, 0u);
    EXPECT_EQ(std::string(buffer).size(), size);
    char tiny[2] = {};
    std::uint32_t tinySize = 1;
    EXPECT_FALSE(os.GetComputerName(tiny, &tinySize));
    EXPECT_EQ(tinySize, size + 1);
}

TEST_F(NativeOsTest, ClockAndFormats)
{
    const tOsLayer& os = NativeOs();
    const tLocalTime now = os.LocalTime();
    EXPECT_GE(now.Year, 2020);
    EXPECT_GE(now.Millisecond, 0);
    EXPECT_LE(now.Millisecond, 999);
    const std::uint64_t t1 = os.GetTickCount64();
    const std::uint64_t t2 = os.GetTickCount64();
    EXPECT_LE(t1, t2);
    EXPECT_LE(t2 - t1, 1000u);
    EXPECT_FALSE(os.TimeSeparator().empty());
    const tLocalTime when{2026, 12, 17, 14, 5, 9, 0};
    EXPECT_NE(os.ShortDate(when).find("12"), std::string::npos);
    EXPECT_NE(os.LongTime(when).find("05"), std::string::npos);
}

// Under the C locale (CTest's LC_ALL=C) bytes above 127 have no character
// set to convert from; on Windows texts are UTF-8 already. Either way they
// come back as they are, the date texts as the command line.
TEST_F(NativeOsTest, TextsOfTheCLocaleComeBackUnchanged)
{
#ifndef _WIN32
    const char* lang = std::getenv("LC_ALL");
    if (lang == nullptr || std::string(lang) != "C") GTEST_SKIP() << "needs LC_ALL=C";
#endif
    const tOsLayer& os = NativeOs();
    const std::string text = "Caf\xE9 \xC3\xA9 \xFF\x01";
    EXPECT_EQ(os.TextToUtf8(text, tTextSource::Typed), text);
    EXPECT_EQ(os.TextToUtf8(text, tTextSource::Dates), text);
}

#ifndef _WIN32
TEST_F(NativeOsTest, CLocaleFormats)
{
    // CTest runs this program with LC_ALL=C, whose formats are known.
    const tOsLayer& os = NativeOs();
    const char* lang = std::getenv("LC_ALL");
    if (lang == nullptr || std::string(lang) != "C") GTEST_SKIP() << "needs LC_ALL=C";
    const tLocalTime when{2026, 12, 17, 14, 5, 9, 0};
    EXPECT_EQ(os.ShortDate(when), "12/17/26");
    EXPECT_EQ(os.LongTime(when), "14:05:09");
    EXPECT_EQ(os.TimeSeparator(), ":");
}

// From a locale's character set to UTF-8, by the set's name as
// nl_langinfo(CODESET) gives it. U+FFFD is EF BF BD.
TEST(CharsetToUtf8, ConvertsFromTheLocalesSet)
{
    struct Case {
        const char* Name;
        const char* Charset;
        std::string In;
        std::string Out;
    };
    // 洪水警報 ("flood warning") in EUC-JP and in UTF-8.
    const std::string eucJp = "\xB9\xBF\xBF\xE5\xB7\xD9\xCA\xF3";
    const std::string utf8 = "\xE6\xB4\xAA\xE6\xB0\xB4\xE8\xAD\xA6\xE5\xA0\xB1";
    std::string everyHighByte;
    for (int b = 0x80; b <= 0xFF; ++b) everyHighByte += static_cast<char>(b);
    std::string everyHighByteInUtf8;
    for (int b = 0x80; b <= 0xFF; ++b) {
        everyHighByteInUtf8 += static_cast<char>(0xC0 | (b >> 6));
        everyHighByteInUtf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
    std::string longEucJp, longUtf8;  // more than one round of the converter's buffer
    for (int i = 0; i < 2000; ++i) {
        longEucJp += eucJp;
        longUtf8 += utf8;
    }
    const Case cases[] = {
        {"EUC-JP", "EUC-JP", "A " + eucJp + " Z", "A " + utf8 + " Z"},
        {"EUC-JP, long", "EUC-JP", longEucJp, longUtf8},
        {"ISO-8859-1: E9", "ISO-8859-1", "Caf\xE9", "Caf\xC3\xA9"},
        {"ISO-8859-1: every byte above 127", "ISO-8859-1", everyHighByte, everyHighByteInUtf8},
        {"C locale: kept as they come", "ANSI_X3.4-1968", "Caf\xE9 \xFF", "Caf\xE9 \xFF"},
        {"UTF-8: unchanged", "UTF-8", "Caf\xC3\xA9 " + utf8, "Caf\xC3\xA9 " + utf8},
        {"UTF-8: not UTF-8 kept as it comes", "UTF-8", "\xFF\xC3", "\xFF\xC3"},
        {"utf8 in another spelling", "utf8", "\xE9", "\xE9"},
        {"no character set", "", "\xE9", "\xE9"},
        {"a set the system does not know", "NO-SUCH-SET-0815", "Caf\xE9", "Caf\xE9"},
        {"empty text", "EUC-JP", "", ""},
        {"EUC-JP: a byte that begins no character", "EUC-JP", "A\xFFZ", "A\xEF\xBF\xBDZ"},
        {"EUC-JP: a first byte without its second", "EUC-JP", "\xB9Z", "\xEF\xBF\xBDZ"},
        {"EUC-JP: cut short at the end", "EUC-JP", "Z\xB9", "Z\xEF\xBF\xBD"},
        {"EUC-JP: one U+FFFD per byte", "EUC-JP", "\xFF\xFF" + eucJp,
         "\xEF\xBF\xBD\xEF\xBF\xBD" + utf8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CharsetToUtf8(c.In, c.Charset), c.Out) << c.Name;
    }
}

// True when text is UTF-8 as Node's strict decoder takes it: no stray or
// missing continuation byte, no overlong form, no surrogate, nothing past
// U+10FFFF.
static bool IsUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            code = (code << 6) | (c & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Whatever the bytes, what comes out of a conversion is UTF-8: every pair of
// bytes, and a long stream of random ones, in each set that converts.
TEST(CharsetToUtf8, AnyBytesGiveUtf8)
{
    std::string pairs;
    for (int first = 1; first <= 0xFF; ++first) {
        for (int second = 1; second <= 0xFF; ++second) {
            pairs += static_cast<char>(first);
            pairs += static_cast<char>(second);
        }
    }
    std::string random;
    std::uint32_t state = 20;
    for (int i = 0; i < 65536; ++i) {
        state = state * 1664525u + 1013904223u;
        random += static_cast<char>(state >> 24);
    }
    ASSERT_FALSE(IsUtf8("\xFF")) << "the checker itself";
    for (const char* charset : {"EUC-JP", "EUC-KR", "ISO-8859-1", "GB18030", "BIG5", "SHIFT_JIS"}) {
        for (const std::string* bytes : {&pairs, &random}) {
            const std::string converted = CharsetToUtf8(*bytes, charset);
            EXPECT_TRUE(IsUtf8(converted)) << charset;
            EXPECT_GE(converted.size(), bytes->size() / 2) << charset;
        }
    }
}

TEST_F(NativeOsTest, UdpClientLifecycle)
{
    if (!InPrivateNetwork()) GTEST_SKIP() << "needs the private network namespace of the test wrapper";
    const tOsLayer& os = NativeOs();
    UdpListener listener(5140);
    tUdpClient* client = os.UdpCreate();
    os.UdpDeactivate(client);  // no socket yet: nothing to close
    os.UdpBroadcast(client, "one", 5140);
    os.UdpBroadcast(client, "two", 5140);
    EXPECT_EQ(listener.Receive(), "one");
    EXPECT_EQ(listener.Receive(), "two");
    EXPECT_THROW(os.UdpBroadcast(client, "x", 70000), ESocketError);
    os.UdpDeactivate(client);
    os.UdpFree(client);
}

TEST_F(NativeOsTest, UnreachableNetworkCarries10051)
{
    if (!InPrivateNetwork()) GTEST_SKIP() << "needs the private network namespace of the test wrapper";
    if (std::system("ip route del default dev lo 2>/dev/null") != 0) GTEST_SKIP();
    const tOsLayer& os = NativeOs();
    tUdpClient* client = os.UdpCreate();
    try {
        os.UdpBroadcast(client, "x", 514);
        ADD_FAILURE() << "a broadcast without a route was sent";
    } catch (const ESocketError& e) {
        EXPECT_NE(std::string(e.what()).find("Socket Error # 10051"), std::string::npos) << e.what();
    }
    os.UdpFree(client);
    EXPECT_EQ(std::system("ip route add default dev lo"), 0);
}
#endif

// The durable replacement, step by step through the platform's fault point.
// Two files as the generator writes them: each name holds its old content or
// the whole new one; a step that fails fails its file and the files after
// it, is reported with the system's reason, and leaves no new file behind.
TEST_F(NativeOsTest, ReplacementFailsWholeAtEveryStep)
{
    const tOsLayer& os = NativeOs();
    struct Case {
        tFilePoint point;
        const char* file;       // the name part the failure is injected for
        std::size_t replaced;   // files replaced, from the first
    };
    const Case cases[] = {
        {tFilePoint::CreateTemporary, ".first.", 0}, {tFilePoint::CreateTemporary, ".second.", 1},
        {tFilePoint::Write, ".first.", 0},           {tFilePoint::Write, ".second.", 1},
        {tFilePoint::Flush, ".first.", 0},           {tFilePoint::Flush, ".second.", 1},
        {tFilePoint::Rename, "first", 0},            {tFilePoint::Rename, "second", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("step ") + std::to_string(static_cast<int>(c.point)) + " of " + c.file);
        WriteFile("first", "old first");
        WriteFile("second", "old second");
        gFake.FileFaults.clear();
        FailFileStep(c.point, c.file, DiskError());
        tFileReplacement files[] = {{"first", "new first, longer", ""}, {"second", "new second", ""}};
        EXPECT_EQ(os.ReplaceFiles(files, 2), c.replaced);
        EXPECT_EQ(files[c.replaced].Reason, DiskErrorText());
        EXPECT_EQ(ReadFile("first"), c.replaced >= 1 ? "new first, longer" : "old first");
        EXPECT_EQ(ReadFile("second"), "old second");
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"first", "second"}));
    }
}

// The folder is flushed after the renames, once they have all been made (on
// Windows each move is made write-through, which flushes the folder).
TEST_F(NativeOsTest, FolderIsFlushedAfterTheRenames)
{
    const tOsLayer& os = NativeOs();
    tFileReplacement files[] = {{"first", "1", ""}, {"second", "2", ""}};
    ASSERT_EQ(os.ReplaceFiles(files, 2), 2u);
    std::vector<std::string> steps;
    for (const auto& event : gFake.FileEvents) {
        switch (event.Point) {
        case tFilePoint::Flush: steps.push_back("flush"); break;
        case tFilePoint::Rename:
            steps.push_back("rename " + event.Name);
#ifdef _WIN32
            EXPECT_NE(event.Detail & MOVEFILE_WRITE_THROUGH, 0u) << "a move that returns before it is on the disk";
#endif
            break;
        case tFilePoint::FlushFolder: steps.push_back("flush folder"); break;
        default: break;
        }
    }
#ifdef _WIN32
    const std::vector<std::string> expected = {"flush", "flush", "rename first", "flush folder",
                                               "rename second", "flush folder"};
#else
    const std::vector<std::string> expected = {"flush", "flush", "rename first", "rename second",
                                               "flush folder"};
#endif
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(ReadFile("first"), "1");
    EXPECT_EQ(ReadFile("second"), "2");
}

// A new file left by a killed run whose process number this run has again
// stands exactly where this run would make its own: it is passed over, never
// written into, so none of its bytes can end up in the output.
TEST_F(NativeOsTest, LeftoverTemporaryNeverEndsUpInTheFile)
{
    const tOsLayer& os = NativeOs();
    const std::string leftover(5000, 'L');
    std::vector<std::string> planted;
    gFake.AtFilePoint = [&](tFilePoint point, const std::string& name) {
        if (point == tFilePoint::CreateTemporary && planted.size() < 2) {
            WriteFile(name, leftover);
            planted.push_back(name);
        }
    };
    WriteFile("script", "old");
    tFileReplacement files[] = {{"script", "the new script", ""}};
    EXPECT_EQ(os.ReplaceFiles(files, 1), 1u);
    gFake.AtFilePoint = nullptr;
    EXPECT_EQ(ReadFile("script"), "the new script");
    ASSERT_EQ(planted.size(), 2u);  // the first name was taken, and the second
    for (const auto& name : planted) EXPECT_EQ(ReadFile(name), leftover) << name;
}

// A file written at the name meanwhile is not the file that was known, even
// where it has the same number and size: the system may reuse a number, and
// another run may have rewritten the file in place.
TEST_F(NativeOsTest, RemoveFileLeavesAFileOfTheSameNumberWrittenLater)
{
    const tOsLayer& os = NativeOs();
    WriteFile("script", "earlier run");
    const std::string earlier = os.FileIdentity("script");
    ASSERT_FALSE(earlier.empty());
    // Past the file system's clock step, then the same file number and size
    // with other content.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::fstream rewrite("script", std::ios::in | std::ios::out | std::ios::binary);
        rewrite << "later run!!";
    }
    ASSERT_EQ(ReadFile("script"), "later run!!");
    EXPECT_NE(os.FileIdentity("script"), earlier);
    std::string reason;
    EXPECT_FALSE(os.RemoveFile("script", earlier, &reason));
    EXPECT_EQ(reason, "");
    EXPECT_EQ(ReadFile("script"), "later run!!");
}

// A read-only file at an output name is replaced and removed as any other:
// the folder's permission is what counts, as on POSIX systems.
TEST_F(NativeOsTest, ReadOnlyFileIsReplacedAndRemoved)
{
    const tOsLayer& os = NativeOs();
    const auto readOnly = [](const char* name) {
        fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    };
    WriteFile("script", "earlier");
    readOnly("script");
    std::string reason;
    EXPECT_TRUE(ReplaceFile("script", "replaced", &reason)) << reason;
    EXPECT_EQ(ReadFile("script"), "replaced");
    readOnly("script");
    EXPECT_TRUE(os.RemoveFile("script", os.FileIdentity("script"), &reason)) << reason;
    EXPECT_FALSE(fs::exists("script"));
    EXPECT_TRUE(FilesStartingWith(".").empty());
}

// A file that cannot be removed says why.
TEST_F(NativeOsTest, RemoveFileGivesTheReason)
{
    const tOsLayer& os = NativeOs();
    WriteFile("script", "earlier");
    FailFileStep(tFilePoint::Remove, "script", DiskError());
    std::string reason;
    EXPECT_FALSE(os.RemoveFile("script", os.FileIdentity("script"), &reason));
    EXPECT_EQ(reason, DiskErrorText());
    EXPECT_TRUE(fs::exists("script"));
}

// A symbolic link at the log's name, dangling or not, is refused: nothing is
// created or appended where it points.
TEST_F(NativeOsTest, AppendRefusesSymbolicLinks)
{
    const tOsLayer& os = NativeOs();
    fs::create_directory("elsewhere");
    WriteFile("elsewhere/log.txt", "kept\n");
    std::error_code error;
    fs::create_symlink("elsewhere/log.txt", "log", error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    fs::create_symlink("elsewhere/new.txt", "dangling");
    std::string reason;
    EXPECT_FALSE(os.AppendFile("log", "line\n", &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(os.AppendFile("dangling", "line\n", &reason));
    EXPECT_EQ(ReadFile("elsewhere/log.txt"), "kept\n");
    EXPECT_FALSE(fs::exists("elsewhere/new.txt"));
    EXPECT_TRUE(fs::is_symlink("log"));
    EXPECT_TRUE(fs::is_symlink("dangling"));
}

// The up-time is the system's own, read through the native seam: between
// the system's readings just before and just after, to the second.
TEST_F(NativeOsTest, UpTimeIsTheSystemsOwn)
{
    const auto systemSeconds = [] {
#ifdef _WIN32
        ULONGLONG unbiased = 0;  // 100-ns units since the start, not counting sleep
        QueryUnbiasedInterruptTime(&unbiased);
        return static_cast<long long>(unbiased / 10000000u);
#else
        std::ifstream uptime("/proc/uptime");
        double seconds = -1;
        uptime >> seconds;
        return static_cast<long long>(seconds);
#endif
    };
    const long long before = systemSeconds();
    Yarv32::SetOs(nullptr);
    const tMachineUpTime up = MachineUpTime();
    Yarv32::SetOs(&kFakeOs);
    const long long after = systemSeconds();
    long long weeks = -1, days = -1, hours = -1, minutes = -1, seconds = -1;
    ASSERT_EQ(std::sscanf(up.Text.c_str(), "%lldw%lldd%lldh%lldm%llds", &weeks, &days, &hours, &minutes,
                          &seconds),
              5)
        << up.Text;
    const long long total = (((weeks * 7 + days) * 24 + hours) * 60 + minutes) * 60 + seconds;
    EXPECT_GE(total, before) << up.Text;
    EXPECT_LE(total, after + 1) << up.Text;
    EXPECT_EQ(up.TickCount / 1000, total);
}
