// Role 102 as a host runs it: pelorin-host with the real libpelorin.so on a COM port mapped to the
// pseudo-terminal of the 102 peer (tests/peers/peer101.py --profile 102), which alone judges the
// frames: the product information, the current time and record requests with and without objects.

#include "tests/iec/CPeer102Run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

TEST(CSlave102IntegrationTest, TheHostReadsTheStationAndRequestsRecords)
{
    bool mustFail = false;
    const std::string missing = CPeerProcess::MissingTool("python3", mustFail);
    if (!missing.empty()) {
        if (mustFail) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    CPeer102Run peer;
    std::string problem;
    ASSERT_TRUE(peer.Start({"--profile", "102", "--link", "1"}, problem)) << problem;
    std::string log;
    const SRun run = peer.RunHost(CPeer102Run::SerialSettings("102"),
                                  "start\n"
                                  "read 1.992.0.0\n"
                                  "sleep 1000\n"
                                  "read 1.201.0.0[4]\n"
                                  "read 1.202.0.0\n"
                                  "write 1.203.104.0 11\n"
                                  "write 1.203.120.0[5] [5, 1, 10, 1767222000, 1767308400]\n"
                                  "- write 1.203.103.0 1\n"
                                  "- read 1.201.0.0\n"
                                  "sleep 500\n"
                                  "read 1.4.2.1\n"
                                  "stop\n",
                                  log);
    const std::vector<std::string> lines = peer.Finish();
    const std::string& out = run.output;
    EXPECT_EQ(run.exitCode, 0) << out;
    // The peer's product information: manufacturer 1, product 0x01020304 (elements 2 and 3).
    EXPECT_THAT(out, HasSubstr("array(4;U32) {0,0,1,16909060}"));
    EXPECT_THAT(out, HasSubstr("1.202.0.0 = "));
    EXPECT_THAT(out, HasSubstr("1.203.104.0 <- "));
    EXPECT_THAT(out, HasSubstr("1.203.120.0[5] <- "));
    EXPECT_THAT(out, HasSubstr("1.203.103.0: ERROR"));
    EXPECT_THAT(out, HasSubstr("1.201.0.0: ERROR"));
    // The integrated total the record request brought (1234 at IOA 1).
    EXPECT_THAT(out, HasSubstr("1234"));
    // The requests as the peer decoded them: C_CI_NA_2 without object for record 11, C_CI_NR_2 with
    // its object for record 5; 103 never went out.
    bool na = false, nr = false, ti = false;
    for (const std::string& line : lines) {
        if (line.find("\"event\": \"command\"") == std::string::npos) continue;
        na = na || (line.find("\"type\": 104") != std::string::npos && line.find("\"ra\": 11") != std::string::npos &&
                    line.find("\"objects\": []") != std::string::npos);
        nr = nr || (line.find("\"type\": 120") != std::string::npos && line.find("\"ra\": 5") != std::string::npos &&
                    line.find("\"first\": 1") != std::string::npos && line.find("\"last\": 10") != std::string::npos);
        ti = ti || line.find("\"type\": 103}") != std::string::npos || line.find("\"type\": 103,") != std::string::npos;
    }
    EXPECT_TRUE(na);
    EXPECT_TRUE(nr);
    EXPECT_TRUE(ti);  // the read of the time (202) was C_TI_NA_2
    EXPECT_THAT(log, HasSubstr("ExecuteOnThread - Execution finished(1)"));
}

}  // namespace
