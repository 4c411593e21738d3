// The ping's steps and lines on scripted echoes (no ICMP socket is opened).
#include "kit/channels/CPinger.h"

#include "kit/CIOGlobals.h"
#include "tests/kit/CRecordingLogger.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Overrides the ICMP steps of CPinger with answers taken from public fields: a test sets the
// fields, calls Ping, and then reads what the overrides recorded.
class CScriptedPinger : public CPinger {
public:
    using CPinger::CPinger;

    bool available = true;
    bool opens = true;
    std::int32_t openError = 0;
    std::deque<HRESULT> echoes;  // once used up: kIOErrTimeout
    std::uint32_t echoCount = 0;
    std::uint32_t lastTimeout = 0;
    bool closed = false;

protected:
    bool LoadIcmp() override { return available; }
    bool OpenIcmp(std::int32_t& error) override
    {
        error = openError;
        return opens;
    }
    void CloseIcmp() override { closed = true; }
    HRESULT SendEcho(const platform::CSocketAddress&, std::uint32_t timeoutMs, platform::CEvent*) override
    {
        // Counted before the script is looked at, so echoes answered by the default time-out count
        // as well.
        ++echoCount;
        lastTimeout = timeoutMs;
        if (echoes.empty()) return kIOErrTimeout;
        const HRESULT hr = echoes.front();
        echoes.pop_front();
        return hr;
    }
};

class CPingerTest : public testing::Test {
protected:
    CPingerTest()
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger)),
          m_globals(CIOGlobalsPtr::Attach(new CIOGlobals(nullptr, m_logger.Get()))),
          m_owner(m_globals.Get()),
          m_pinger(m_owner)
    {
    }

    // Returns the logged texts in order. The category check only records a failure and goes on, so
    // the caller's comparison of the texts still runs.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> texts;
        for (const auto& line : m_logger->Lines()) {
            EXPECT_EQ(line.category, ELogCategory::Socket) << line.text;
            texts.push_back(line.text);
        }
        return texts;
    }

    // Declaration order is build order: the globals take the logger, the owner takes the globals
    // and the pinger takes the owner.
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    TIOApi<CIOGlobals> m_owner;
    CScriptedPinger m_pinger;
};

TEST_F(CPingerTest, EmptyHostOrZeroTimeoutIsInvalid)
{
    EXPECT_EQ(m_pinger.Ping("", 1000, 0), E_INVALIDARG);
    EXPECT_EQ(m_pinger.Ping(nullptr, 1000, 0), E_INVALIDARG);
    EXPECT_EQ(m_pinger.Ping("127.0.0.1", 0, 3), E_INVALIDARG);
    EXPECT_EQ(m_pinger.echoCount, 0u);
    EXPECT_EQ(Lines(), std::vector<std::string>(3, "PING: invalid arguments"));
}

TEST_F(CPingerTest, WithoutIcmpEveryPingFails)
{
    m_pinger.available = false;
    EXPECT_EQ(m_pinger.Ping("127.0.0.1", 1000, 0), E_FAIL);
    EXPECT_EQ(Lines(), std::vector<std::string>{"PING: error, ICMP not available!"});
}

TEST_F(CPingerTest, AnEchoSocketThatDoesNotOpenFails)
{
    m_pinger.opens = false;
    // The code leaves OpenIcmp through its reference parameter and must appear in the parentheses
    // of the logged line.
    m_pinger.openError = 10013;
    EXPECT_EQ(m_pinger.Ping("127.0.0.1", 1000, 0), E_FAIL);
    EXPECT_EQ(Lines(), std::vector<std::string>{"PING: Error on ICMPCreateFile (10013)"});
}

TEST_F(CPingerTest, ASilentHostGetsOneEchoMoreThanTheTries)
{
    // The empty script lets each echo time out. A count of 2 gives the first echo plus two
    // repeats, 1 + 2 = 3, with one FAILED line for each.
    EXPECT_EQ(m_pinger.Ping("10.1.2.3", 250, 2), E_FAIL);
    EXPECT_EQ(m_pinger.echoCount, 3u);
    EXPECT_EQ(m_pinger.lastTimeout, 250u);
    EXPECT_TRUE(m_pinger.closed);
    EXPECT_EQ(Lines(), std::vector<std::string>(3, "PING '10.1.2.3' (IP 10.1.2.3) FAILED (0 msec)"));
}

TEST_F(CPingerTest, TheFirstReplyEndsThePing)
{
    // One time-out, then a reply: the ping ends at echo 2, and the third entry stays in the
    // script.
    m_pinger.echoes = {kIOErrTimeout, S_OK, S_OK};
    EXPECT_EQ(m_pinger.Ping("10.1.2.3", 250, 5), S_OK);
    EXPECT_EQ(m_pinger.echoCount, 2u);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"PING '10.1.2.3' (IP 10.1.2.3) FAILED (0 msec)",
                                                 "PING '10.1.2.3' (IP 10.1.2.3) SUCCEEDED (0 msec)"}));
}

TEST_F(CPingerTest, AnAbortEndsTheTries)
{
    // If the abort were retried like a time-out, 1 + 5 = 6 echoes would go out. The caller gets
    // E_FAIL, not E_ABORT.
    m_pinger.echoes = {E_ABORT};
    EXPECT_EQ(m_pinger.Ping("10.1.2.3", 250, 5), E_FAIL);
    EXPECT_EQ(m_pinger.echoCount, 1u);
}

TEST_F(CPingerTest, AnAddressThatDoesNotResolveFailsWithItsLine)
{
    // An IPv6 text never resolves as an IPv4 address, and no name server is asked for it.
    EXPECT_EQ(m_pinger.Ping("::1", 250, 0), E_FAIL);
    // No echo goes out, yet CloseIcmp still runs on this failure path.
    EXPECT_EQ(m_pinger.echoCount, 0u);
    EXPECT_TRUE(m_pinger.closed);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // A search from position 0 can match only at the start, so this compares the prefix and leaves
    // the error number open.
    EXPECT_EQ(lines[0].rfind("PING: DNS error resolving address '::1' (error = ", 0), 0u) << lines[0];
}

}  // namespace
