// Role 1001 as a host runs it: pelorin-host loads the real libpelorin.so, its COM port is mapped to
// the pseudo-terminal of the meter in tests/peers/meter102.py (through peer101.py --profile 1001),
// and a script reads and writes the meter's records, runs the REE requests and stops. The peer
// alone judges the frames; the log file (frame trace and IO dumps) must hold the password nowhere.

#include "morvel/morvel.h"
#include "tests/iec/CPeer102Run.h"
#include "tests/support/CPeerProcess.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/PeerLineText.h"
#include "tests/support/RunCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;


using CMeterRun = CPeer102Run;

std::string MeterSettings()
{
    // The password here has to equal the one a test hands to the meter with --password, otherwise
    // the activation is refused; one test below relies on exactly that. The text ends with a line
    // break, so a test can append further settings.
    return CPeer102Run::SerialSettings("1001") + "IEC.SlaveReactivate = 1\n"
                                                 "IEC.Ziv.Password = 1511506921\n";
}

bool SkipWithoutPython()
{
    // The skip itself is left to the caller, since GTEST_SKIP returns from the function it stands
    // in and would not end the test from here. Where the tool is mandatory, the failure added
    // first stays on record, so the test counts as failed although its body ends with a skip.
    bool mustFail = false;
    const std::string missing = CPeerProcess::MissingTool("python3", mustFail);
    if (missing.empty()) return false;
    if (mustFail) ADD_FAILURE() << missing;
    return true;
}

// The number after "key": in a JSON line, or -1.
double NumberAfter(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return -1;
    // The 4 covers the two quotes, the colon and the blank around the key. atof stops at the first
    // character that is not part of a number, so the rest of the JSON line does no harm.
    return std::atof(line.c_str() + at + key.size() + 4);
}

std::string TextAfter(const std::string& line, const std::string& key)
{
    // A missing key and an empty text both give an empty string. For the clock line below that is
    // enough, because sscanf then does not reach its seven fields and the assertion fails.
    std::string text;
    return PeerLineText(line, key, text) ? text : std::string();
}

void ExpectNoPassword(const std::string& text)
{
    // The same number is looked for in each form a trace might print: decimal, hexadecimal in both
    // cases, and its four octets with the low one first or the high one first, with blanks or
    // without. A new dump format with other separators would need its own entry here.
    for (const char* secret : {"1511506921", "5A17C3E9", "5a17c3e9", "E9 C3 17 5A", "5A 17 C3 E9", "E9C3175A"}) {
        EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
    }
}

// One long session covers reads, writes and the requests that run for a while, and is then judged
// from three sides: what the host printed, what the meter says it received, and what the driver
// logged. The meter must be running before the host starts, and its lines are complete only after
// Finish.
TEST(CSlave102_ZIVIntegrationTest, TheHostReadsAndWritesTheMeter)
{
    if (SkipWithoutPython()) GTEST_SKIP() << "python3 is missing";
    CMeterRun meter;
    std::string problem;
    ASSERT_TRUE(meter.Start({"--profile", "1001", "--password", "1511506921"}, problem)) << problem;
    std::string log;
    const SRun run = meter.RunHost(MeterSettings(),
                                   "start\n"
                                   "read 1.992.0.0\n"
                                   "sleep 1500\n"
                                   "read 1.1141.0.0[23]\n"
                                   "read 1.1204.5.1\n"
                                   "- read 1.1212.3.0\n"
                                   "write 1.1212.3.1[3] [1.15, 2.25, 3]\n"
                                   "read 1.1253.0.3[10]\n"
                                   "read 1.1253.0.210[6]\n"
                                   "write 1.1223.2.0 2\n"
                                   "write 1.1181.0.0 3600\n"
                                   "write 1.1183.0.0 1511506921\n"
                                   "write 1.1189.10.9[2] [1767222000, 1767308400]\n"
                                   "sleep 600\n"
                                   "read 1.4.139.9\n"
                                   "sleep 600\n"
                                   "read 1.4.139.9\n"
                                   "sleep 300\n"
                                   "read 1.4.189.9\n"
                                   "write 1.1102.10.0[2] [1767222000, 1767308400]\n"
                                   "sleep 600\n"
                                   "read 1.4.1.0\n"
                                   "sleep 300\n"
                                   "read 1.4.102.0\n"
                                   "stop\n",
                                   log);
    const std::vector<std::string> peer = meter.Finish();
    const std::string& out = run.output;
    // Only the IDMAE read fails (its request type is not sendable as the type table stands).
    EXPECT_EQ(run.exitCode, 0) << out;
    // The script line for this tag starts with "- ", and its error leaves the exit code at 0.
    EXPECT_THAT(out, HasSubstr("1.1212.3.0: ERROR"));
    // The values are those the meter served.
    EXPECT_THAT(out, HasSubstr("{1,258,3,123456,8,"));
    EXPECT_THAT(out, HasSubstr("'PEER-METER',38,39,40,41,230.5,50.1,1,0,58,59,60,61}"));
    EXPECT_THAT(out, HasSubstr(",230.25,49.75,74565,1,2,3,"));
    EXPECT_THAT(out, HasSubstr("array(10;HVAL) {230.5,231,229.5,300,258,772,1286,180.25,181,182.75}"));
    EXPECT_THAT(out, HasSubstr("array(6;HVAL) {0.5,1.5,2.5,3.5,4.5,5.5}"));
    EXPECT_THAT(out, HasSubstr("1.1212.3.1[3] <- "));
    // These are two different blocks, starting at 1000 and at 3000, so both are seen only if the
    // second read of the tag moves on instead of repeating the first.
    EXPECT_THAT(out, HasSubstr("array(16;I32) {1000,1001,1002,1003,1004,1005,1006,1007,32,0,"));
    EXPECT_THAT(out, HasSubstr("array(16;I32) {3000,3001,3002,3003,3004,3005,3006,3007,32,0,"));
    // The end marks, after the confirmation's and the termination's causes.
    const std::size_t blocksEnd = out.find("1.4.189.9 = ");
    ASSERT_NE(blocksEnd, std::string::npos) << out;
    // The search is cut to the one printed line, from the tag to the next line break; otherwise a
    // " -1 }" further down in the output could satisfy the check.
    EXPECT_THAT(out.substr(blocksEnd, out.find('\n', blocksEnd) - blocksEnd), HasSubstr(" 7, (") );
    EXPECT_THAT(out.substr(blocksEnd, out.find('\n', blocksEnd) - blocksEnd), HasSubstr(" -1 }"));
    EXPECT_THAT(out, HasSubstr("array(3;U8) {1,0,0}"));
    const std::size_t eventsEnd = out.find("1.4.102.0 = ");
    ASSERT_NE(eventsEnd, std::string::npos) << out;
    EXPECT_THAT(out.substr(eventsEnd, out.find('\n', eventsEnd) - eventsEnd), HasSubstr(" -1 }"));

    // What the meter got.
    int passwords = 0;
    // These flags only ever go from false to true while the lines are walked, so one matching line
    // anywhere is enough and their order does not matter.
    bool parameters = false, contract = false, clock = false;
    for (const std::string& line : peer) {
        if (line.find("\"what\": \"password\"") != std::string::npos) {
            ++passwords;
            EXPECT_THAT(line, HasSubstr("\"accepted\": true"));
        }
        // The script wrote 1.15, 2.25 and 3, and the meter reports them as whole hundredths: 115,
        // 225 and 300.
        parameters = parameters || line.find("\"hundredths\": [115, 225, 300]") != std::string::npos;
        // The comma and blank belong to the search text; without them a contract 20 would pass as
        // 2.
        contract = contract || line.find("\"contract\": 2, ") != std::string::npos;
        if (line.find("\"what\": \"clock\"") != std::string::npos) {
            clock = true;
            TIMEX x{};
            unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
            // All seven fields have to be read, because the conversion below would otherwise work
            // with zeros, for example a month 0.
            ASSERT_EQ(std::sscanf(TextAfter(line, "got").c_str(), "%u-%u-%u %u:%u:%u.%u", &year, &month, &day, &hour,
                                  &minute, &second, &ms), 7) << line;
            x.year = static_cast<std::uint16_t>(year);
            x.month = static_cast<std::uint8_t>(month);
            x.day = static_cast<std::uint8_t>(day);
            x.hour = static_cast<std::uint8_t>(hour);
            x.minute = static_cast<std::uint8_t>(minute);
            x.second = static_cast<std::uint8_t>(second);
            x.millisecond = static_cast<std::uint16_t>(ms);
            TIME got{};
            ASSERT_TRUE(hvXToTime(&x, &got));
            // The script wrote 3600 to 1.1181.0.0 before, so the clock the meter received must be
            // an hour ahead of its own time. If own_t is 1000, a received 4600.5 gives a gap of
            // 0.5 s, while a clock sent without the shift gives about -3600 and fails.
            const double gap = got.seconds + got.milliseconds / 1000.0 - (NumberAfter(line, "own_t") + 3600);
            EXPECT_LT(gap < 0 ? -gap : gap, 2.0) << line;
        }
    }
    // The requests without objects, as the meter decoded them: VSQ 0, their record addresses.
    const auto received = [&](const std::string& type, const std::string& ra) {
        for (const std::string& line : peer) {
            // All five fragments must be in the same line, so parts of different frames cannot add
            // up to a match. The closing brace and the commas end the numbers: record address 0
            // does not match a line with another address that merely starts with 0.
            if (line.find("\"dir\": \"rx\"") != std::string::npos && line.find("\"type\": " + type + "}") != std::string::npos &&
                line.find("\"count\": 0,") != std::string::npos && line.find("\"ra\": " + ra + ",") != std::string::npos &&
                line.find("\"objects\": []") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(received("141", "0"));
    EXPECT_TRUE(received("253", "223"));
    EXPECT_TRUE(received("253", "210"));
    // The count is exact: a further activation during the session would send the password again
    // and show up here as a third.
    EXPECT_EQ(passwords, 2);  // at the activation, and the host's write
    EXPECT_TRUE(parameters);
    EXPECT_TRUE(contract);
    EXPECT_TRUE(clock);

    // The password is in no log line, no trace and no dump; the trace names the element instead.
    ASSERT_FALSE(log.empty());
    // Looking for something absent also succeeds on an empty text, which is why the log is first
    // asserted to have content. The two checks after this one show that the password write was
    // really logged, with its value hidden.
    ExpectNoPassword(log);
    EXPECT_THAT(log, HasSubstr("PASSWORD"));
    EXPECT_THAT(log, HasSubstr("Tag(1.1183.0.0).WriteValue <hidden>"));
}

// A stop must end such a request at either of two points: while it waits for the termination, and
// after it, while the records still wait for the host to read them. The meter's actterm option
// picks the point, and the log line proves that the stop met the request there and not earlier or
// later.
TEST(CSlave102_ZIVIntegrationTest, StopEndsAREERequestInItsTerminationWaitAndInItsDrain)
{
    if (SkipWithoutPython()) GTEST_SKIP() << "python3 is missing";
    struct SCase {
        const char* what;
        const char* meter;  // the meter's answer option
        const char* line;   // what the driver logs at the stop
    };
    const SCase cases[] = {
        // The meter confirms, sends its blocks and never terminates.
        {"termination wait", "never", "Application command 'REEActivateBlockTotals' cancelled"},
        // It terminates, but nobody reads the blocks.
        {"drain", "apart", "'REEActivateBlockTotals' cancelled while the host read its records"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMeterRun meter;
        std::string problem;
        // The commands file holds one JSON line, for example {"cmd": "set", "actterm": "never"},
        // and is written before the meter starts, so the option is in force from the first request
        // on.
        ASSERT_TRUE(meter.Start({"--profile", "1001", "--password", "1511506921", "--commands",
                                 meter.WriteCommands(std::string("{\"cmd\": \"set\", \"actterm\": \"") + c.meter +
                                                     "\"}\n")},
                                problem))
            << problem;
        std::string log;
        // The clock starts after the meter is up and is read before Finish, so only the host's run
        // is measured. The limit is 6800 ms: 1500 and 300 for the sleeps, 2000 for the stop and
        // 3000 as margin.
        const auto started = std::chrono::steady_clock::now();
        // The 300 ms after the write let the request get as far as the wait under test. No read of
        // its records follows, and this is what keeps the drain open in the second case.
        const SRun run = meter.RunHost(MeterSettings(),
                                       "start\n"
                                       "read 1.992.0.0\n"
                                       "sleep 1500\n"
                                       "write 1.1190.10.9[2] [1767222000, 1767308400]\n"
                                       "sleep 300\n"
                                       "stop\n",
                                       log);
        const auto took = std::chrono::steady_clock::now() - started;
        (void)meter.Finish();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The write itself is reported as done although the request it began is cancelled later:
        // it does not wait for the blocks.
        EXPECT_THAT(run.output, HasSubstr("1.1190.10.9[2] <- "));
        EXPECT_THAT(run.output, HasSubstr("drvStopComm: OK"));
        // Start-up, the sleeps and a stop of at most 2 s, with a generous margin for a loaded machine.
        EXPECT_LT(took, std::chrono::milliseconds(1800 + 2000 + 3000)) << run.output;
        EXPECT_THAT(log, HasSubstr(c.line));
    }
}

// A refused password must neither end the driver nor block its stop. Reads fail for as long as the
// activation does, and the attempts go on in the background.
TEST(CSlave102_ZIVIntegrationTest, BadInputGetsItsLineAndTheDriverGoesOn)
{
    if (SkipWithoutPython()) GTEST_SKIP() << "python3 is missing";
    CMeterRun meter;
    std::string problem;
    // Another password is accepted by this meter: ours is refused at every activation, which is
    // retried after the reactivation time.
    ASSERT_TRUE(meter.Start({"--profile", "1001", "--password", "42"}, problem)) << problem;
    std::string log;
    // With a reactivation time of 1 the sleep of 2500 ms leaves room for a second attempt, which
    // the count of refusals below needs; a shorter sleep could end the run after the first.
    const SRun run = meter.RunHost(MeterSettings(),
                                   "start\n"
                                   "read 1.992.0.0\n"
                                   "sleep 2500\n"
                                   "- read 1.1141.0.0[23]\n"
                                   "stop\n",
                                   log);
    const std::vector<std::string> peer = meter.Finish();
    int refused = 0;
    for (const std::string& line : peer) {
        // Both fragments are needed, since the meter writes a password line for an accepted
        // password too.
        if (line.find("\"what\": \"password\"") != std::string::npos && line.find("\"accepted\": false") != std::string::npos) {
            ++refused;
        }
    }
    // One refusal would only show that the password was wrong; the second shows that the
    // activation was tried again. More are allowed, as their number depends on the timing.
    EXPECT_GE(refused, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("1.1141.0.0[23]: ERROR"));
    EXPECT_THAT(run.output, HasSubstr("drvStopComm: OK"));
    ExpectNoPassword(log);
}

}  // namespace

namespace {

// Faults at two levels are met in one session: a spoilt frame during the activation, which has to
// be overcome before any read can work, and then two bad records. The third read shows that
// neither leaves the driver in a state that spoils the next request.
TEST(CSlave102_ZIVIntegrationTest, BadRecordsAndABadChecksumGetTheirLinesAndTheDriverGoesOn)
{
    if (SkipWithoutPython()) GTEST_SKIP() << "python3 is missing";
    CMeterRun meter;
    std::string problem;
    // The first record comes with a month 13, the second cut short, the third right; the first
    // answer on the line (to the status request of the activation) has a bad checksum.
    ASSERT_TRUE(meter.Start({"--profile", "1001", "--password", "1511506921", "--commands",
                             meter.WriteCommands("{\"cmd\": \"set\", \"faults\": [\"month13\", \"cut\"]}\n"
                                                 "{\"cmd\": \"next\", \"do\": \"bad_checksum\"}\n")},
                            problem))
        << problem;
    std::string settings = MeterSettings();
    // The 18 is the length of the text searched for, so the line is replaced in place and not
    // given twice. The common settings must contain exactly this text: if it changes there, find
    // gives npos and replace throws std::out_of_range. The shorter timeout cuts the wait for the
    // answer that never becomes complete.
    settings.replace(settings.find("IEC.AppTimeout = 3"), 18, "IEC.AppTimeout = 1");
    settings += "IEC.LinkRetries = 1\n";
    std::string log;
    // The three reads are the same on purpose, because the meter uses up its list of faults record
    // by record. One read more or less before them would shift which read meets which fault.
    const SRun run = meter.RunHost(settings,
                                   "start\n"
                                   "read 1.992.0.0\n"
                                   "sleep 1500\n"
                                   "- read 1.1141.0.0[23]\n"
                                   "- read 1.1141.0.0[23]\n"
                                   "read 1.1141.0.0[23]\n"
                                   "stop\n",
                                   log);
    const std::vector<std::string> peer = meter.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::size_t first = run.output.find("1.1141.0.0[23]: ERROR");
    ASSERT_NE(first, std::string::npos) << run.output;
    // The search goes on one character after the first hit, so it needs a second error line for
    // the same tag and cannot find the first again.
    EXPECT_NE(run.output.find("1.1141.0.0[23]: ERROR", first + 1), std::string::npos) << run.output;
    EXPECT_THAT(run.output, HasSubstr("'PEER-METER'"));
    // The month appears in the log as it was received, so a maintainer can see from the log why
    // the record was turned down.
    EXPECT_THAT(log, HasSubstr("/13/"));
    EXPECT_THAT(log, HasSubstr("failed"));
    EXPECT_THAT(log, HasSubstr("Application timeout elapsed for command 'ZIVReadCfg'"));
    bool badChecksum = false;
    // The meter's own report confirms that the spoilt frame was really sent; without it the test
    // could pass with the fault never having happened.
    for (const std::string& line : peer) badChecksum = badChecksum || line.find("\"noise\": \"bad checksum\"") != std::string::npos;
    EXPECT_TRUE(badChecksum);
    ExpectNoPassword(log);
}

}  // namespace
