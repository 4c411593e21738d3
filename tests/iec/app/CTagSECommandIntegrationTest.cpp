// Commands end to end: pelorin-host with the real driver on COM7, mapped to the pty of the
// independent 101 peer. As the controlling station (role 101) the host's select and execute reach
// the peer's controlled station, whose confirmation and termination end the writes; as the
// controlled station (1002, 1004) the peer's command is answered by the driver (mode 3) or by the
// host, which reads the command and writes its answer back (mode 2).
#include "tests/iec/Slave101PeerFixture.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// This is a macro because FAIL and GTEST_SKIP return from the function they stand in, so it
// belongs directly in a test body, ahead of the fixture. When Python is missing, mustFail chooses
// between a failure and a skip. The do/while makes the expansion a single statement that takes the
// semicolon.
#define REQUIRE_PYTHON()                                                                                               \
    do {                                                                                                               \
        bool mustFail = false;                                                                                         \
        const std::string missing = CSlave101PeerFixture::MissingPython(mustFail);                                     \
        if (!missing.empty()) {                                                                                        \
            if (mustFail) FAIL() << missing;                                                                           \
            GTEST_SKIP() << missing;                                                                                   \
        }                                                                                                              \
    } while (false)

// Plain substring search: the parts may stand in any order in the line, and an empty list matches
// every line. Each part has to repeat the peer's spacing, such as the blank after the colon in
// "cause": 6.
bool Has(const std::string& line, const std::vector<std::string>& parts)
{
    for (const std::string& part : parts) {
        if (line.find(part) == std::string::npos) return false;
    }
    return true;
}

// The peer's lines from mark on that hold every part.
std::vector<std::string> PeerLines(const CSlave101PeerFixture& f, const std::vector<std::string>& parts,
                                   std::size_t mark = 0)
{
    std::vector<std::string> lines;
    for (const std::string& line : f.PeerLinesSince(mark)) {
        if (Has(line, parts)) lines.push_back(line);
    }
    return lines;
}

// Two host runs share one peer. In the first, the select and execute are both confirmed; before
// the second, the peer is told to answer negatively, so the same select must fail.
TEST(CTagSECommandIntegrationTest, TheHostProgramSelectsAndExecutesAndANegativeConfirmationFails)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1"})) << f.Problem();
    f.SetCallbacks(false);
    const std::string settings = f.WriteSettings(101, {1}, {"IEC.SlaveReactivate = 2", "IEC.AppTimeout = 2"});
    std::string output;
    // The sleep gives the link time to come up before the first write. In the tag the second
    // number holds the action: 10 selects and 11 executes, both with QU 0, on type 45 and IOA 100.
    int code = f.RunHostProgram(settings, "start\nsleep 1500\nwrite 1.10.45.100 1\nwrite 1.11.45.100 1\nstop\n", output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("1.10.45.100 <- "), std::string::npos) << output;
    EXPECT_NE(output.find(": OK"), std::string::npos) << output;
    // The host prints "tag <- " for a write it carried out and "tag: " for one that failed, so the
    // absence of the second form is what proves success.
    EXPECT_EQ(output.find("1.10.45.100: "), std::string::npos) << "the select succeeded\n" << output;
    EXPECT_EQ(output.find("1.11.45.100: "), std::string::npos) << "the execute succeeded\n" << output;
    // The peer saw a select, then an execute, both activations of C_SC_NA_1 at IOA 100.
    const std::vector<std::string> commands = PeerLines(f, {"\"event\": \"command\"", "\"type\": 45"});
    // An ASSERT, because the next lines index both entries. The order counts as well: the select
    // has to arrive before the execute.
    ASSERT_EQ(commands.size(), 2u) << f.Log();
    EXPECT_TRUE(Has(commands[0], {"\"cause\": 6", "\"ioa\": 100", "\"se\": 1"})) << commands[0];
    EXPECT_TRUE(Has(commands[1], {"\"cause\": 6", "\"ioa\": 100", "\"se\": 0"})) << commands[1];
    EXPECT_EQ(f.Log().find("Select/Execute command: received invalid cause-of-transmission"), std::string::npos);

    // Answered with 0x47, the select fails and says why.
    const std::size_t mark = f.PeerMark();
    f.Peer(R"({"cmd": "set", "address": 1, "answer": "neg"})");
    // The peer must have taken the new answer before the host starts; otherwise the select could
    // still be confirmed positively.
    ASSERT_TRUE(f.Sync());
    code = f.RunHostProgram(settings, "start\nsleep 1500\nwrite 1.10.45.100 1\nstop\n", output);
    EXPECT_NE(output.find("1.10.45.100: "), std::string::npos) << "the write failed\n" << output;
    // The peer's log still holds the two commands of the first run, so only lines after the mark
    // are counted. One command also shows that the refused select was not sent again.
    EXPECT_EQ(PeerLines(f, {"\"event\": \"command\"", "\"type\": 45"}, mark).size(), 1u);
    // The log gives the whole cause octet in decimal: 0x47 is the negative bit 0x40 plus 7, which
    // makes 71.
    EXPECT_NE(f.Log().find("Select/Execute command: received invalid cause-of-transmission 71(negative actcon), expected 7(actcon)"), std::string::npos)
        << f.Log();
}

// ACD is the link-layer bit with which a station asks to be polled for class 1 data. Here it never
// clears, and the write must still get its confirmation and termination instead of being starved
// by the polling.
TEST(CTagSECommandIntegrationTest, ACommandCompletesWhileAcdStaysSet)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1"})) << f.Problem();
    f.Peer(R"({"cmd": "set", "address": 1, "acd_always": 1})");
    ASSERT_TRUE(f.StartDriver(101, {1}, {"IEC.AppTimeout = 3"})) << f.Problem();
    // A write to a station that is not yet active ends at once with an error, so the test waits
    // for the state line first.
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    CValueHolder value;
    hvSetI32(value, 1);
    // N2 21 is an execute with QU 1. No select goes before it, so the peer sees a single command
    // with S/E 0.
    const SIOResult result = f.Session().Write(CSlave101PeerFixture::Tag("1.21.45.7"), value);
    EXPECT_EQ(result.hr, S_OK) << f.Log();
    const std::vector<std::string> commands = PeerLines(f, {"\"event\": \"command\"", "\"type\": 45", "\"ioa\": 7"});
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(Has(commands[0], {"\"se\": 0"}));
}

// Pairs the driver's protocol number with the link mode the peer must run in; the two sides have
// to agree or no link comes up.
struct SControlledRole {
    std::int32_t protocol;
    const char* mode;
};

class CTagSECommandSlaveIntegrationTest : public testing::TestWithParam<SControlledRole> {};

// Each block has a fixture of its own, so the second one starts with a new peer, new settings and
// an empty log, and answers from mode 3 cannot satisfy the checks for mode 2.
TEST_P(CTagSECommandSlaveIntegrationTest, TheDriverAnswersInModeThreeAndTheHostInModeTwo)
{
    REQUIRE_PYTHON();
    const SControlledRole role = GetParam();
    const std::string actCon = "\"cause\": 7";
    const std::string actTerm = "\"cause\": 10";
    // Asking for "pn": 0 keeps negative answers out: the peer reports the negative bit apart from
    // the cause, so a refusal would also show cause 7.
    const std::vector<std::string> answer = {"\"name\": \"C_SC_NA_1\"", "\"pn\": 0"};
    {
        // Mode 3: an execute gets ACTCON and ACTTERM from the driver; a command with cause 3 gets
        // 0x6D (unknown cause, negative).
        CSlave101PeerFixture f;
        ASSERT_TRUE(f.StartPeer({"--role", "controlling", "--mode", role.mode, "--addresses", "1", "--timeout", "0.5",
                                 "--poll-interval", "0.05"}))
            << f.Problem();
        f.SetCallbacks(false);
        // Both commands are handed to the peer before the host starts, because RunHostProgram
        // returns only when its script has ended.
        f.Peer(R"({"cmd": "sc", "address": 1, "ioa": 100, "value": 1, "select": 0})");
        f.Peer(R"({"cmd": "sc", "address": 1, "ioa": 101, "value": 1, "select": 0, "cause": 3})");
        const std::string settings = f.WriteSettings(role.protocol, {}, {"IEC.CommandHandleMode.SelectExecute = 3"});
        std::string output;
        // The script neither reads nor writes, so every answer the peer gets here comes from the
        // driver itself.
        EXPECT_EQ(f.RunHostProgram(settings, "start\nsleep 3000\nstop\n", output), 0) << output;
        std::vector<std::string> con = answer;
        con.push_back(actCon);
        std::vector<std::string> term = answer;
        term.push_back(actTerm);
        EXPECT_FALSE(PeerLines(f, con).empty()) << f.Log();
        EXPECT_FALSE(PeerLines(f, term).empty()) << f.Log();
        // 0x6D is the negative bit 0x40 plus 45, which the peer shows as cause 45 with pn 1.
        EXPECT_FALSE(PeerLines(f, {"\"name\": \"C_SC_NA_1\"", "\"cause\": 45", "\"pn\": 1", "\"ioa\": 101"}).empty())
            << f.Log();
    }
    {
        // Mode 2: the host reads [value, 6, S/E, QU] and answers a select with [value, 7, 1, QU].
        CSlave101PeerFixture f;
        ASSERT_TRUE(f.StartPeer({"--role", "controlling", "--mode", role.mode, "--addresses", "1", "--timeout", "0.5",
                                 "--poll-interval", "0.05"}))
            << f.Problem();
        f.SetCallbacks(false);
        f.Peer(R"({"cmd": "sc", "address": 1, "ioa": 100, "value": 1, "select": 1, "qu": 1})");
        const std::string settings = f.WriteSettings(role.protocol, {}, {"IEC.CommandHandleMode.SelectExecute = 2"});
        std::string output;
        // The first sleep lets the select arrive before the read. The one after the write leaves
        // time for the answer to be fetched, since stopping at once could end the link with the
        // answer still queued.
        EXPECT_EQ(f.RunHostProgram(settings,
                                   "start\nsleep 2500\nread 1.4.45.100\nwrite 1.4.45.100 [1, 7, 1, 1]\nsleep 1500\nstop\n",
                                   output),
                  0)
            << output;
        EXPECT_NE(output.find("1.4.45.100 = "), std::string::npos) << output;
        // Value 1, cause 6, S/E 1 and QU 1: the four elements mirror what the peer was told to
        // send. The host's answer changes only the cause, from 6 to 7.
        EXPECT_NE(output.find("{1,6,1,1}"), std::string::npos) << "the command as the host reads it\n" << output;
        EXPECT_NE(output.find("1.4.45.100 <- "), std::string::npos) << output;
        std::vector<std::string> con = answer;
        con.push_back(actCon);
        EXPECT_FALSE(PeerLines(f, con).empty()) << f.Log();
        std::vector<std::string> term = answer;
        term.push_back(actTerm);
        // In mode 2 the driver adds nothing of its own, so the peer sees the one answer the host
        // wrote.
        EXPECT_TRUE(PeerLines(f, term).empty()) << "the host sent no termination";
    }
}

// The protocol number becomes the test name suffix, 1002 or 1004. Suffixes must be unique and may
// hold only letters, digits and underscores, so the mode text is not needed there.
INSTANTIATE_TEST_SUITE_P(Roles, CTagSECommandSlaveIntegrationTest,
                         testing::Values(SControlledRole{1002, "unbalanced"}, SControlledRole{1004, "balanced"}),
                         [](const testing::TestParamInfo<SControlledRole>& role) {
                             return std::to_string(role.param.protocol);
                         });

// The same select and execute as in the serial test, but with the peer listening on TCP and the
// driver run through the fixture's session instead of the host program.
TEST(CTagSECommandIntegrationTest, OverTcpAsASerialDeviceServerCarriesTheCommand)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--listen", "0", "--addresses", "1"})) << f.Problem();
    ASSERT_TRUE(f.StartDriver(101, {1}, {"IEC.AppTimeout = 2"})) << f.Problem();
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    CValueHolder value;
    // The order of the tags matters: the select goes first, and the checks below expect it as
    // commands[0].
    for (const char* tag : {"1.10.45.100", "1.11.45.100"}) {
        SCOPED_TRACE(tag);
        hvSetI32(value, 1);
        EXPECT_EQ(f.Session().Write(CSlave101PeerFixture::Tag(tag), value).hr, S_OK) << f.Log();
    }
    const std::vector<std::string> commands = PeerLines(f, {"\"event\": \"command\"", "\"type\": 45"});
    ASSERT_EQ(commands.size(), 2u) << f.Log();
    EXPECT_TRUE(Has(commands[0], {"\"cause\": 6", "\"ioa\": 100", "\"se\": 1"})) << commands[0];
    EXPECT_TRUE(Has(commands[1], {"\"cause\": 6", "\"ioa\": 100", "\"se\": 0"})) << commands[1];
}

} // namespace
