// The machine's own seam, on the calls that a test can observe safely.
#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(NativeOsTest, WriteFileReplacesAppendsAndFails)
{
    const tOsLayer& os = NativeOs();
    EXPECT_TRUE(os.WriteFile("f", "abc", false));
    EXPECT_TRUE(os.WriteFile("f", "de", true));
    EXPECT_EQ(ReadFile("f"), "abcde");
    EXPECT_TRUE(os.WriteFile("f", "x", false));
    EXPECT_EQ(ReadFile("f"), "x");
    EXPECT_FALSE(os.WriteFile("missing/f", "x", false));
    fs::create_directory("dir");
    EXPECT_FALSE(os.WriteFile("dir", "x", false));
#ifndef _WIN32
    EXPECT_FALSE(os.WriteFile("/dev/full", "x", false));
#endif
}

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
