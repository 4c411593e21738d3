// The controlled station's own answers end to end: pelorin-host with the real driver as 1002 on
// COM7, mapped to the pty of the independent 101 peer as the controlling station, which sends test,
// delay acquisition and reset process commands, right and wrong, and polls for the answers.
#include "tests/iec/Slave101PeerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

bool Has(const std::string& line, const std::vector<std::string>& parts)
{
    for (const std::string& part : parts) {
        if (line.find(part) == std::string::npos) return false;
    }
    return true;
}

std::size_t CountLines(const CSlave101PeerFixture& f, const std::vector<std::string>& parts)
{
    std::size_t count = 0;
    for (const std::string& line : f.PeerLinesSince(0)) count += Has(line, parts) ? 1 : 0;
    return count;
}

TEST(CTagTestCommandSlaveIntegrationTest, TestDelayAndResetCommandsAreAnsweredByTheDriver)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--role", "controlling", "--mode", "unbalanced", "--addresses", "1", "--timeout", "0.5",
                             "--poll-interval", "0.05"}))
        << f.Problem();
    f.SetCallbacks(false);
    // In order: a good test, a test with a wrong pattern, a delay acquisition with cause 3, a reset
    // process, a reset process with cause 3.
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_TS_NA_1", "cause": 6, "objects": [{"ioa": 0, "FBP": 21930}]}})");
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_TS_NA_1", "cause": 6, "objects": [{"ioa": 0, "FBP": 4660}]}})");
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_CD_NA_1", "cause": 3, "objects": [{"ioa": 0, "CP16Time2a": 1234}]}})");
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_RP_NA_1", "cause": 6, "objects": [{"ioa": 0, "QRP": 1}]}})");
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_RP_NA_1", "cause": 3, "objects": [{"ioa": 0, "QRP": 1}]}})");
    // The link answer of a SEND/CONFIRM an IEC 60870-5-2 master accepts: ACK (with the default the
    // unbalanced role answers with class 2 data, function 8).
    const std::string settings = f.WriteSettings(1002, {}, {"IEC.RespondAckOrData = 1"});
    std::string output;
    EXPECT_EQ(f.RunHostProgram(settings, "start\nsleep 3500\nstop\n", output), 0) << output;

    // Every command frame got its link answer, a positive one.
    EXPECT_EQ(CountLines(f, {"\"event\": \"check\"", "\"request\": \"USER_DATA_CONFIRM\"", "\"ok\": true"}), 5u)
        << f.Log();
    const std::string event = "\"event\": \"asdu\"";
    EXPECT_EQ(CountLines(f, {event, "\"name\": \"C_TS_NA_1\"", "\"cause\": 7", "\"pn\": 0", "\"FBP\": 21930"}), 1u);
    EXPECT_EQ(CountLines(f, {event, "\"name\": \"C_TS_NA_1\"", "\"cause\": 7", "\"pn\": 1", "\"FBP\": 4660"}), 1u)
        << "the wrong pattern gets a negative answer";
    EXPECT_EQ(CountLines(f, {event, "\"name\": \"C_CD_NA_1\"", "\"cause\": 45", "\"pn\": 0", "1234"}), 1u);
    EXPECT_EQ(CountLines(f, {event, "\"name\": \"C_RP_NA_1\"", "\"cause\": 7", "\"pn\": 0"}), 1u);
    EXPECT_EQ(CountLines(f, {event, "\"name\": \"C_RP_NA_1\"", "\"cause\": 45", "\"pn\": 1"}), 1u);
    const std::string log = f.Log();
    EXPECT_NE(log.find("TestCommand: failed, invalid value for the fixed test pattern (1234h), expected 55AAh"),
              std::string::npos);
    EXPECT_NE(log.find("ResetProcess:  cannot execute command, received invalid cause-of-transmission"),
              std::string::npos);
}

// A frame with a broken checksum from the controlling station, to the real driver as 1002 (loaded
// through the host library): logged, not answered, and the station keeps answering what follows.
TEST(CTagTestCommandSlaveIntegrationTest, ABrokenChecksumIsLoggedAndTheStationKeepsAnswering)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--role", "controlling", "--mode", "unbalanced", "--addresses", "1", "--timeout", "0.5",
                             "--poll-interval", "0.05"}))
        << f.Problem();
    f.SetCallbacks(false);
    ASSERT_TRUE(f.StartDriver(1002, {}, {"IEC.RespondAckOrData = 1"})) << f.Problem();
    ASSERT_TRUE(f.WaitForPeer([](const std::string& line) { return Has(line, {"\"event\": \"link ready\""}); }))
        << f.Log();

    // REQUEST STATUS OF LINK to address 1, its checksum 0x00 in place of 0x4A: a whole frame.
    const std::size_t logMark = f.LogMark();
    f.Peer(R"({"cmd": "garbage", "hex": "10 49 01 00 16"})");
    ASSERT_TRUE(f.Sync());
    EXPECT_TRUE(f.WaitForLog("Frame dropped, invalid frame", logMark)) << f.LogSince(logMark);

    const std::size_t peerMark = f.PeerMark();
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_TS_NA_1", "cause": 6, "objects": [{"ioa": 0, "FBP": 21930}]}})");
    EXPECT_TRUE(f.WaitForPeer(
        [](const std::string& line) {
            return Has(line, {"\"event\": \"asdu\"", "\"name\": \"C_TS_NA_1\"", "\"cause\": 7", "\"pn\": 0"});
        },
        peerMark))
        << f.Log();
    for (const std::string& line : f.PeerLinesSince(0)) {
        EXPECT_FALSE(Has(line, {"\"event\": \"check\"", "\"ok\": false"})) << line;
    }
}

} // namespace
