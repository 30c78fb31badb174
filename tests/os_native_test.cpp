// The machine's own seam, on the calls that a test can observe safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "errors.h"
#include "fake_os.h"
#include "os.h"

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
    EXPECT_TRUE(os.ReplaceFile("f", "abc", &reason));
    EXPECT_TRUE(os.AppendFile("f", "de", &reason));
    EXPECT_EQ(ReadFile("f"), "abcde");
    EXPECT_TRUE(os.ReplaceFile("f", "x", &reason));
    EXPECT_EQ(ReadFile("f"), "x");
    EXPECT_TRUE(os.AppendFile("new", "1", &reason));  // created by the same open
    EXPECT_TRUE(os.AppendFile("new", "2", &reason));
    EXPECT_EQ(ReadFile("new"), "12");
    fs::create_directory("dir");
    // Each failure names the system's reason and leaves no new file behind.
    for (const auto& [what, call] : std::vector<std::pair<std::string, std::function<bool(std::string*)>>>{
             {"replace in a missing folder", [&](std::string* r) { return os.ReplaceFile("missing/f", "x", r); }},
             {"append in a missing folder", [&](std::string* r) { return os.AppendFile("missing/f", "x", r); }},
             {"replace a folder", [&](std::string* r) { return os.ReplaceFile("dir", "x", r); }},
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
    EXPECT_FALSE(os.ReplaceFile("dir", "x", &why));
    EXPECT_EQ(why, "Is a directory");
    EXPECT_FALSE(os.ReplaceFile("missing/f", "x", &why));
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
    ASSERT_TRUE(os.ReplaceFile("f", "earlier", &reason));
    const std::string earlier = os.FileIdentity("f");
    EXPECT_FALSE(earlier.empty());
    EXPECT_EQ(os.FileIdentity("f"), earlier);
    // Another run puts its own file there: it is not removed.
    ASSERT_TRUE(os.ReplaceFile("f", "later!", &reason));
    EXPECT_NE(os.FileIdentity("f"), earlier);
    EXPECT_FALSE(os.RemoveFile("f", earlier));
    EXPECT_EQ(ReadFile("f"), "later!");
    EXPECT_TRUE(os.RemoveFile("f", os.FileIdentity("f")));
    EXPECT_FALSE(fs::exists("f"));
    EXPECT_EQ(os.FileIdentity("f"), "");
    EXPECT_FALSE(os.RemoveFile("f", earlier));
    EXPECT_FALSE(os.RemoveFile("f", ""));
    fs::create_directory("dir");
    EXPECT_EQ(os.FileIdentity("dir"), "");
    EXPECT_FALSE(os.RemoveFile("dir", ""));
    EXPECT_TRUE(fs::is_directory("dir"));
}

#ifndef _WIN32
TEST_F(NativeOsTest, SymbolicLinkIsReplacedNotFollowed)
{
    const tOsLayer& os = NativeOs();
    WriteFile("target", "keep");
    fs::create_symlink("target", "link");
    std::string reason;
    EXPECT_TRUE(os.ReplaceFile("link", "new", &reason));
    EXPECT_FALSE(fs::is_symlink("link"));
    EXPECT_EQ(ReadFile("link"), "new");
    EXPECT_EQ(ReadFile("target"), "keep");
    // A dangling link is replaced too, and a report never goes through one.
    fs::create_symlink("nowhere", "dangling");
    EXPECT_TRUE(os.ReplaceFile("dangling", "d", &reason));
    EXPECT_EQ(ReadFile("dangling"), "d");
    EXPECT_FALSE(fs::exists("nowhere"));
    fs::create_symlink("elsewhere", "report");
    EXPECT_EQ(os.CreateNewFile("report", "x", &reason), tCreateResult::Taken);
    EXPECT_FALSE(fs::exists("elsewhere"));
    // Removing a link leaves its target.
    fs::create_symlink("target", "link2");
    EXPECT_TRUE(os.RemoveFile("link2", os.FileIdentity("link2")));
    EXPECT_EQ(ReadFile("target"), "keep");
}

// A FIFO or a device at an output name neither holds the call nor receives a
// byte: the calls return at once (the test would hang otherwise).
TEST_F(NativeOsTest, FifoAndDeviceAreNeitherWaitedForNorWritten)
{
    const tOsLayer& os = NativeOs();
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    std::string reason;
    EXPECT_FALSE(os.ReplaceFile("fifo", "x", &reason));
    EXPECT_EQ(reason, "Not a regular file");
    EXPECT_FALSE(os.AppendFile("fifo", "x", &reason));  // no reader
    EXPECT_EQ(os.CreateNewFile("fifo", "x", &reason), tCreateResult::Taken);
    EXPECT_EQ(os.FileIdentity("fifo"), "");
    EXPECT_FALSE(os.RemoveFile("fifo", ""));
    // With a reader, opening for writing would succeed: the type check stops it.
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(os.AppendFile("fifo", "x", &reason));
    EXPECT_EQ(reason, "Not a regular file");
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    EXPECT_TRUE(fs::is_fifo("fifo"));

    fs::create_symlink("/dev/null", "device");
    EXPECT_FALSE(os.AppendFile("device", "x", &reason));
    EXPECT_EQ(reason, "Not a regular file");
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"device", "fifo"}));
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
    const bool replaced = os.ReplaceFile("big", std::string(10000, 'x'), &reason);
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
    const std::uint32_t t1 = os.GetTickCount();
    const std::uint32_t t2 = os.GetTickCount();
    EXPECT_LE(static_cast<std::uint32_t>(t2 - t1), 1000u);
    EXPECT_FALSE(os.TimeSeparator().empty());
    const tLocalTime when{2026, 12, 17, 14, 5, 9, 0};
    EXPECT_NE(os.ShortDate(when).find("12"), std::string::npos);
    EXPECT_NE(os.LongTime(when).find("05"), std::string::npos);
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
