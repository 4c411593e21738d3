// The statistics tags through the real driver (libpelorin.so in the host library of pelorin-host)
// as a 101 controlling station against the independent peer: a station's frame count follows what
// the peer received, a silent station counts its time-outs and reads as not active, and a host
// command, the I/O thread and the host's counter reads meet at the counters.

#include "tests/iec/Slave101PeerFixture.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

#define REQUIRE_PYTHON()                                                                                               \
    do {                                                                                                               \
        bool mustFail = false;                                                                                         \
        const std::string missing = CSlave101PeerFixture::MissingPython(mustFail);                                     \
        if (!missing.empty()) {                                                                                        \
            if (mustFail) FAIL() << missing;                                                                           \
            GTEST_SKIP() << missing;                                                                                   \
        }                                                                                                              \
    } while (false)

// A statistics tag as a number; -1 when the read failed or gave no number.
std::int64_t ReadNumber(CSlave101PeerFixture& f, const std::string& tag)
{
    const SIOResult result = f.Session().Read(CSlave101PeerFixture::Tag(tag));
    if (!result.Succeeded()) return -1;
    std::uint32_t unsignedNumber = 0;
    std::int32_t number = 0;
    if (hvGetType(result.value.Get()) == MORVEL_TYPE_U32 && hvGetU32(result.value.Get(), &unsignedNumber)) {
        return unsignedNumber;
    }
    if (hvGetI32(result.value.Get(), &number)) return number;
    return -1;
}

// Frames the peer received for a link address.
std::size_t FramesReceivedFor(const CSlave101PeerFixture& f, unsigned address)
{
    const std::string key = "\"address\": " + std::to_string(address);
    std::size_t count = 0;
    for (const std::string& line : f.PeerLinesSince(0)) {
        if (line.find("\"dir\": \"rx\"") == std::string::npos) continue;
        const std::size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const char next = at + key.size() < line.size() ? line[at + key.size()] : '}';
        if (next == ',' || next == '}') ++count;
    }
    return count;
}

TEST(CTagStationStatsIntegrationTest, FrameCountTimeOutsAndTheActiveFlagFollowTheLine)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    f.SetCallbacks(false);
    ASSERT_TRUE(f.StartPeer({"--addresses", "1,2"})) << f.Problem();
    ASSERT_TRUE(f.StartDriver(101, {1, 2}, {"IEC.SlaveReactivate = 2"})) << f.Problem();
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    ASSERT_TRUE(f.WaitForLog("Station 2: [alwaysactive,*ACTIVE,")) << f.Log();
    EXPECT_EQ(ReadNumber(f, "1.992.0.0"), 1);
    EXPECT_EQ(ReadNumber(f, "2.992.0.0"), 1);

    // Station 1's frame count follows what the peer received for address 1: behind it by at most the
    // request in flight, and ahead by no more than the frames on their way (one request and its retry).
    const std::int64_t before = ReadNumber(f, "1.998.0.1");
    ASSERT_TRUE(f.Sync());
    ASSERT_TRUE(CSlave101PeerFixture::WaitUntil([&] { return FramesReceivedFor(f, 1) >= 5; }, 10000));
    const std::size_t seen = FramesReceivedFor(f, 1);
    const std::int64_t after = ReadNumber(f, "1.998.0.1");
    EXPECT_GT(before, 0);
    // A transaction adds its counts when it ends: the request the peer has just seen may still wait
    // for its reply, uncounted.
    EXPECT_LE(static_cast<std::int64_t>(seen), after + 1);
    EXPECT_LE(before, static_cast<std::int64_t>(seen) + 2);
    EXPECT_GT(after, before) << "the count goes on with the polls";
    EXPECT_EQ(ReadNumber(f, "1.998.0.2"), 0) << "no time-out while it answers";
    EXPECT_EQ(ReadNumber(f, "1.998.0.6"), -1) << "no sixth counter";

    // Station 2 falls silent: each poll of it waits out its reply time twice (one link retry).
    const std::int64_t timeouts = ReadNumber(f, "2.998.0.2");
    const std::size_t mark = f.LogMark();
    f.Peer(R"({"cmd": "set", "address": 2, "silent": true})");
    ASSERT_TRUE(f.WaitForLog("Station 2: [alwaysactive,*active,", mark)) << f.LogSince(mark);
    EXPECT_EQ(ReadNumber(f, "2.992.0.0"), 0);
    EXPECT_EQ(ReadNumber(f, "1.992.0.0"), 1) << "station 1 goes on";
    EXPECT_GE(ReadNumber(f, "2.998.0.2"), timeouts + 2);
    EXPECT_EQ(ReadNumber(f, "1.998.0.2"), 0);

    // It answers again and is active again.
    const std::size_t back = f.LogMark();
    f.Peer(R"({"cmd": "set", "address": 2, "silent": false})");
    ASSERT_TRUE(f.WaitForLog("Station 2: [alwaysactive,*ACTIVE,", back, 8000)) << f.LogSince(back);
    EXPECT_EQ(ReadNumber(f, "2.992.0.0"), 1);
}

TEST(CTagStationStatsIntegrationTest, ACommandThePollsAndCounterReadsMeet)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    f.SetCallbacks(false);
    ASSERT_TRUE(f.StartPeer({"--addresses", "1"})) << f.Problem();
    ASSERT_TRUE(f.StartDriver(101, {1})) << f.Problem();
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();

    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> reads{0};
    std::atomic<bool> monotonic{true};
    std::thread reader([&] {
        std::int64_t last = 0;
        while (!done.load()) {
            const std::int64_t now = ReadNumber(f, "1.998.0.1");
            if (now < last) monotonic.store(false);
            if (now >= 0) last = now;
            reads.fetch_add(1);
        }
    });
    // Select and execute of a single command, each a SEND/CONFIRM transaction on this thread while
    // the I/O thread polls and the reader reads.
    for (int i = 0; i < 3; ++i) {
        CValueHolder on;
        ASSERT_TRUE(hvSetI32(on, 1));
        EXPECT_TRUE(f.Session().Write(CSlave101PeerFixture::Tag("1.10.45.100"), on).Succeeded()) << f.Log();
        EXPECT_TRUE(f.Session().Write(CSlave101PeerFixture::Tag("1.11.45.100"), on).Succeeded()) << f.Log();
    }
    done.store(true);
    reader.join();
    EXPECT_TRUE(monotonic.load());
    EXPECT_GT(reads.load(), 0u);
    // The polls go on: what the peer has seen by now was counted before the read that follows.
    ASSERT_TRUE(f.Sync());
    const std::size_t seen = FramesReceivedFor(f, 1);
    const std::int64_t sent = ReadNumber(f, "1.998.0.1");
    EXPECT_LE(static_cast<std::int64_t>(seen), sent);
    EXPECT_EQ(ReadNumber(f, "1.998.0.3"), 0) << "no reply error";
}

TEST(CTagStationStatsIntegrationTest, ThePelorinHostProgramReadsTheStatistics)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1"})) << f.Problem();
    f.SetCallbacks(false);
    const std::string settings = f.WriteSettings(101, {1});
    f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 1, "delay": 1.0})");
    std::string output;
    const int code = f.RunHostProgram(
        settings, "start\nsleep 2000\nread 1.998.0.1\nread 1.992.0.0\nread 1.99.0.0[8]\nread 1.999.0.0[17]\nstop\n",
        output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("1.998.0.1 = "), std::string::npos) << output;
    EXPECT_NE(output.find("1.992.0.0 = "), std::string::npos) << output;
    EXPECT_NE(output.find("M_SP_NA_1"), std::string::npos) << "the history row names the type\n" << output;
    EXPECT_NE(output.find("array(17;"), std::string::npos) << output;
}

} // namespace
