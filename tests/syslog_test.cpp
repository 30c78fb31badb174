/*
 * Checks the syslog text built by PostSyslogMsg and the sending below it in PostUDPMessage, whose
 * result is 0, -1 for a failed broadcast or -2 for a failure elsewhere. Most tests run against the
 * fake client in gFake, which records datagrams and counts clients created and freed; the last two
 * switch to real UDP. A failure may also leave an exception report, and that report sends a syslog
 * message of its own, so file, tone and counter checks show whether one was made.
 */
#include <gtest/gtest.h>

#include "fake_os.h"
#include "yarv32.h"

using namespace Yarv32;
using namespace KavTest;

class SyslogTest : public FakeOsTest {};

TEST_F(SyslogTest, MessageLayout)
{
    struct Case {
        std::int32_t ID;
        const char* Msg;
        const char* Expected;
    };
    // The number in front is the ID divided by 10000 and cut towards zero: 123456 gives 12, -10001
    // gives -1 and -9 gives 0. The ID is padded to five digits behind its sign. The counter runs
    // on from row to row, so the rows depend on their order.
    const Case cases[] = {
        {1, "Hello", "<0>Generate_SendPageViaKAVIIMS:00001 Hello H=PC-0117 (ID=00001)"},
        {123456, "x", "<12>Generate_SendPageViaKAVIIMS:00002 x H=PC-0117 (ID=123456)"},
        {50007, "", "<5>Generate_SendPageViaKAVIIMS:00003  H=PC-0117 (ID=50007)"},
        {-10001, "neg", "<-1>Generate_SendPageViaKAVIIMS:00004 neg H=PC-0117 (ID=-10001)"},
        {-9, "neg", "<0>Generate_SendPageViaKAVIIMS:00005 neg H=PC-0117 (ID=-00009)"},
    };
    for (const auto& c : cases) {
        PostSyslogMsg(tSyslogRec{c.ID, c.Msg});
        ASSERT_FALSE(gFake.Datagrams.empty());
        EXPECT_EQ(gFake.Datagrams.back(), c.Expected);
    }
    EXPECT_EQ(gFake.DatagramPorts, std::vector<std::int32_t>(5, 514));
}

TEST_F(SyslogTest, CounterWrapsAfter32767)
{
    // One below the top, so the three messages show the last value, the wrap to 0 and the step to
    // 1.
    gGlobalSettings.SyslogCounter = 32766;
    for (int i = 0; i < 3; ++i) PostSyslogMsg(tSyslogRec{1, "m"});
    ASSERT_EQ(gFake.Datagrams.size(), 3u);
    EXPECT_NE(gFake.Datagrams[0].find(":32767 m"), std::string::npos);
    EXPECT_NE(gFake.Datagrams[1].find(":00000 m"), std::string::npos);
    EXPECT_NE(gFake.Datagrams[2].find(":00001 m"), std::string::npos);
}

TEST_F(SyslogTest, PortBelowOneSendsNothing)
{
    // A result of 0 does not prove that something was sent: a port below 1 gives it too. The
    // client is still created and freed on this path.
    EXPECT_EQ(PostUDPMessage("x", 0), 0);
    EXPECT_EQ(PostUDPMessage("x", -5), 0);
    EXPECT_TRUE(gFake.Datagrams.empty());
    EXPECT_EQ(gFake.UdpCreated, 2);
    EXPECT_EQ(gFake.UdpFreed, 2);
}

TEST_F(SyslogTest, FailedBroadcastIsMinusOneWithoutReport)
{
    FailCall(OsCall::UdpBroadcast, "Socket Error # 10065 No route to host");
    EXPECT_EQ(PostUDPMessage("x", 514), -1);
    // Throws a plain int, which a handler for std::exception alone would let through.
    FailCall<int>(OsCall::UdpBroadcast, "");  // any exception whatever
    EXPECT_EQ(PostUDPMessage("x", 514), -1);
    EXPECT_TRUE(FilesStartingWith("E!").empty());
    EXPECT_EQ(gFake.UdpFreed, 2);
}

TEST_F(SyslogTest, FailureOutsideTheBroadcast)
{
    struct Case {
        OsCall Call;
        const char* Message;
        bool Reported;
        std::int32_t Trace;
    };
    // The text decides whether a failure is reported: 10051 anywhere in it keeps it silent, even
    // without the usual wording. Trace tells where the call failed, 100 for creating the client
    // and 200 for deactivating it.
    const Case cases[] = {
        {OsCall::UdpCreate, "Socket Error # 10051 Network is unreachable", false, 0},
        {OsCall::UdpDeactivate, "network 10051 down", false, 0},
        {OsCall::UdpCreate, "Socket Error # 10091 Not ready", true, 100},
        {OsCall::UdpDeactivate, "Socket Error # 10038 Not a socket", true, 200},
    };
    int ms = 0;
    for (const auto& c : cases) {
        gFake.Clock = {At(2024, 3, 5, 9, 7, 41, ms), At(2024, 3, 5, 9, 7, 41, ms + 1)};
        // Restarts reading at the front of the new list. Each row has two milliseconds of its own,
        // so the third row reads 4 and 5 and its report ends in 005; later reports sort last,
        // which reports.back() relies on.
        gFake.ClockReadings = 0;
        ms += 2;
        const auto before = FilesStartingWith("E!").size();
        // Once only, so that the announcement of the resulting report gets through and does not
        // add a second report.
        FailCall(c.Call, c.Message, 1);
        EXPECT_EQ(PostUDPMessage("x", 514), -2) << c.Message;
        const auto reports = FilesStartingWith("E!");
        if (!c.Reported) {
            EXPECT_EQ(reports.size(), before) << c.Message;
            continue;
        }
        ASSERT_EQ(reports.size(), before + 1) << c.Message;
        const std::string report = ReadFile(reports.back());
        EXPECT_NE(report.find("<Function>yarv32.PostUDPMessage</Function>"), std::string::npos);
        EXPECT_NE(report.find("<Trace>" + std::to_string(c.Trace) + "</Trace>"), std::string::npos);
        EXPECT_NE(report.find(std::string("<e.Message>") + c.Message + "</e.Message>"),
                  std::string::npos);
    }
    EXPECT_EQ(gFake.UdpCreated, gFake.UdpFreed);
}

TEST_F(SyslogTest, Unreachable10051IsSilent)
{
    FailCall(OsCall::UdpCreate, "Socket Error # 10051 Network is unreachable");
    EXPECT_EQ(PostUDPMessage("x", 514), -2);
    EXPECT_TRUE(FilesStartingWith("E!").empty());
    EXPECT_TRUE(gFake.Beeps.empty());
    // PostUDPMessage does not touch the counter itself; a value above 0 would mean that a report
    // had been made and announced.
    EXPECT_EQ(gGlobalSettings.SyslogCounter, 0);
}

TEST_F(SyslogTest, PostSyslogMsgFailureIsReported)
{
    // Checked by class name, as the standard std::bad_alloc takes no message text.
    FailCall<std::bad_alloc>(OsCall::UdpCreate, "boom", 1);
    PostSyslogMsg(tSyslogRec{1, "m"});
    const auto reports = FilesStartingWith("E!");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadFile(reports[0]).find("<ClassName>std::bad_alloc</ClassName>"), std::string::npos);
}

#ifndef _WIN32
// The real UDP client, inside the private network namespace that the test
// wrapper makes: the exact bytes arrive at a listener on port 514.
TEST_F(SyslogTest, RealBroadcastArrivesExactly)
{
    // Tested before RealUdp is set, so that outside the namespace nothing reaches a real network.
    if (!InPrivateNetwork()) GTEST_SKIP() << "needs the private network namespace of the test wrapper";
    gFake.RealUdp = true;
    // Has to be listening before the message goes out, since UDP does not keep a datagram for a
    // later listener.
    UdpListener listener(514);
    PostSyslogMsg(tSyslogRec{1, "Hello"});
    EXPECT_EQ(listener.Receive(), "<0>Generate_SendPageViaKAVIIMS:00001 Hello H=PC-0117 (ID=00001)");

    // The length 25 keeps the text behind the NUL. Control bytes, bytes above 127 and the line
    // break must arrive unchanged.
    const std::string bytes("\x01\x7f\x80\xff with \r\n and \0 inside", 25);
    EXPECT_EQ(PostUDPMessage(bytes, 514), 0);
    EXPECT_EQ(listener.Receive(), bytes);
}

TEST_F(SyslogTest, RealBroadcastWithoutRouteFailsQuietly)
{
    if (!InPrivateNetwork()) GTEST_SKIP() << "needs the private network namespace of the test wrapper";
    if (std::system("ip route del default dev lo 2>/dev/null") != 0) GTEST_SKIP() << "no default route to take away";
    gFake.RealUdp = true;
    EXPECT_EQ(PostUDPMessage("x", 514), -1);
    EXPECT_TRUE(FilesStartingWith("E!").empty());
    // Puts the route back for tests that follow. The checks above are EXPECT and not ASSERT, so a
    // failed one does not skip this line.
    EXPECT_EQ(std::system("ip route add default dev lo"), 0);
}
#endif
