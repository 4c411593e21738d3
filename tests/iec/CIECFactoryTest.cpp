/*
 * Runs the host factory with different configuration settings and checks the protocol host, result
 * code and log text that come out. A test writes settings through the fixture's Configure and asks
 * for a host with MakeHost, which reads what was configured, so Configure has to come first. The
 * fixture also holds the logger, the factory and the host in m_host, which tests that loop over
 * cases reset or clear between rows. The remaining tests cover a refused start, the default
 * settings and a host without a station class.
 */
#include "iec/CIEC.h"
#include "iec/CIEC102.h"
#include "iec/CIECFactory.h"
#include "iec/CreateDriverFactory.h"
#include "iec/GetProtocolName.h"
#include "kit/CConfigData.h"
#include "tests/iec/IECHostFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using CIECFactoryTest = CIECHostFixture;

// Every role has its station class now: a host that lacks one, for the branch that remains.
class CNoStationClassHost : public CIEC102 {
public:
    using CIEC102::CIEC102;
    // Goes straight to MakeStationOrLog, so with the fixture's station maker emptied there is
    // nothing left to build a station from and the logging branch is reached.
    CStation* NewStationObject(const SStationDataFields& record) override { return MakeStationOrLog(record); }

protected:
    // Protected, so test code can neither put this host on the stack nor delete it through a
    // pointer to this class.
    ~CNoStationClassHost() override = default;
};

// One row per role. setting and code differ only where a role runs under another role's code, as
// 1001 does with 102.
struct SRoleCase {
    std::int32_t setting; // "IEC.Protocol"
    std::int32_t code;    // the host's protocol code
    bool slave;
    bool balanced;
    bool iec102;
    const char* name; // of the host's code
};

// Makes one host per row, compares its role flags, then destroys it and looks for the matching log
// line. The row's name is the text expected in both lifetime lines, so a wrong name fails here
// too.
TEST_F(CIECFactoryTest, EachRoleMakesItsHostClassAndLogsItsLifetime)
{
    const SRoleCase cases[] = {
        {101, 101, false, false, false, "IEC 870-5-101 MASTER (unbalanced)"},
        {1003, 1003, false, true, false, "IEC 870-5-101 MASTER (balanced)"},
        {1002, 1002, true, false, false, "IEC 870-5-101 SLAVE (unbalanced)"},
        {1004, 1004, true, true, false, "IEC 870-5-101 SLAVE (balanced)"},
        {104, 104, false, true, false, "IEC 870-5-104 MASTER"},
        {1005, 1005, true, true, false, "IEC 870-5-104 SLAVE"},
        {102, 102, false, false, true, "IEC 870-5-102 MASTER (unbalanced)"},
        // The meter extension runs as 102.
        {1001, 102, false, false, true, "IEC 870-5-102 MASTER (unbalanced)"},
    };
    for (const SRoleCase& role : cases) {
        SCOPED_TRACE(role.setting);
        Configure({{"IEC.Protocol", static_cast<std::uint32_t>(role.setting)}});
        // Starts as a failure, so the S_OK expected below must have been written by MakeHost.
        HRESULT why = E_FAIL;
        CIEC* host = MakeHost(&why);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(why, S_OK);
        EXPECT_EQ(host->GetProtocol(), role.code);
        EXPECT_EQ(host->GetFieldSizes().protocol, role.code);
        EXPECT_EQ(host->IsSlave(), role.slave);
        EXPECT_EQ(host->IsBalanced(), role.balanced);
        EXPECT_EQ(host->IsUnbalanced(), !role.balanced);
        EXPECT_EQ(host->IsIEC102(), role.iec102);
        // Unsolicited frames are read for the controlled and the balanced-like roles, and by
        // every role in listen mode.
        EXPECT_EQ(host->CanReceive(), role.slave || role.balanced ? S_OK : E_FAIL);
        // Listen mode is switched on last because it makes CanReceive succeed for every role and
        // would hide the E_FAIL expected from the unbalanced masters.
        host->SetListenMode(true);
        EXPECT_EQ(host->CanReceive(), S_OK);
        const std::string line = "(protocol " + std::to_string(role.code) + ": " + role.name + ")\r\n";
        EXPECT_TRUE(LogHas("HOST created " + line)) << m_logger->Text();
        // Ends the host's life so that the destroyed line can be logged. The raw host pointer must
        // not be used after this.
        m_host.Reset();
        EXPECT_TRUE(LogHas("HOST destroyed " + line));
        // Rows 102 and 1001 expect identical lifetime lines, both with protocol 102. Without this
        // clear the 1001 row would pass on the lines left by the 102 row.
        m_logger->Clear();
    }
}

// Code 1001 has a name of its own although its host reports 102, so that name does not show up in
// the lifetime lines. The other seven names are compared there, in the test above.
TEST_F(CIECFactoryTest, ProtocolNamesCoverTheEightRolesAndNothingElse)
{
    EXPECT_STREQ(GetProtocolName(1001), "IEC 870-5-102 MASTER (unbalanced) - ZIV extensions");
    EXPECT_STREQ(GetProtocolName(103), "<unknown protocol code>");
    EXPECT_STREQ(GetProtocolName(-1), "<unknown protocol code>");
}

TEST_F(CIECFactoryTest, AProtocolSettingOutsideTheRolesMakesNoHost)
{
    // 103 lies between two valid codes, 1006 is one past the highest, and 4294967295 is the
    // largest unsigned value. The message prints the setting unsigned, so the last one reads
    // 4294967295 and not -1.
    for (const std::uint32_t code : {103u, 0u, 1006u, 4294967295u}) {
        SCOPED_TRACE(code);
        Configure({{"IEC.Protocol", code}});
        // Starts as success, so a refusal that forgot to set the result would be noticed.
        HRESULT why = S_OK;
        EXPECT_EQ(MakeHost(&why), nullptr);
        EXPECT_EQ(why, E_INVALIDARG);
        EXPECT_TRUE(LogHas("Protocol host not created: IEC.Protocol " + std::to_string(code) +
                           " is not a protocol code\r\n"));
    }
}

struct SSizesCase {
    std::uint32_t protocol;
    std::uint32_t linkOctets;
    std::uint32_t commonOctets; // stored as unsigned; 4294967295 is -1
    std::uint32_t ioaOctets;
    bool possible;
    std::int32_t effectiveCommonOctets; // when possible
};

// Each refused row has one size, or one combination, out of range. The common address takes 1 or 2
// octets in the accepted rows, and -1 copies the link address size: with 2 link octets it becomes
// 2, with 0 it becomes 0 and the host is refused. Object addresses of 4 octets pass, while 0 and 5
// do not.
TEST_F(CIECFactoryTest, FieldSizesThatMakeEveryFrameFailStopTheStart)
{
    const SSizesCase cases[] = {
        {101, 1, 4294967295u, 2, true, 1}, // -1: as many as the link address
        {101, 2, 4294967295u, 3, true, 2},
        {101, 0, 2, 2, true, 2},           // no link address, two-octet common address
        {101, 1, 1, 4, true, 1},           // four IOA octets still make frames
        {104, 9, 2, 3, true, 2},           // no link address field in 104: its octets are not looked at
        {101, 0, 4294967295u, 2, false, 0}, // -1 with no link address: no common address
        {1001, 1, 0, 2, false, 0},
        {101, 1, 5, 2, false, 0},
        {101, 1, 1, 0, false, 0},
        {1005, 1, 2, 5, false, 0},
        {1003, 5, 2, 2, false, 0}, // FT1.2 link address of five octets
    };
    for (const SSizesCase& row : cases) {
        SCOPED_TRACE(::testing::Message() << row.protocol << " " << row.linkOctets << " " << row.commonOctets << " "
                                          << row.ioaOctets);
        // Clears the previous row's refusal, so that each message has to come from its own row.
        m_logger->Clear();
        Configure({{"IEC.Protocol", row.protocol},
                   {"IEC.Octets.SlaveAddress", row.linkOctets},
                   {"IEC.Octets.CommonAddress", row.commonOctets},
                   {"IEC.Octets.INFOOBJ", row.ioaOctets}});
        HRESULT why = E_FAIL;
        CIEC* host = MakeHost(&why);
        if (row.possible) {
            ASSERT_NE(host, nullptr);
            EXPECT_EQ(host->GetFieldSizes().commonAddressOctets, row.effectiveCommonOctets);
            EXPECT_EQ(host->GetFieldSizes().ioaOctets, row.ioaOctets);
        } else {
            EXPECT_EQ(host, nullptr);
            EXPECT_EQ(why, E_INVALIDARG);
            // The message shows the sizes as configured, before -1 is resolved. The common address
            // is cast to signed, so 4294967295 is expected as -1.
            const std::string line = "Protocol host not created: impossible field sizes (IEC.Octets.SlaveAddress " +
                                     std::to_string(row.linkOctets) + ", IEC.Octets.CommonAddress " +
                                     std::to_string(static_cast<std::int32_t>(row.commonOctets)) +
                                     ", IEC.Octets.INFOOBJ " + std::to_string(row.ioaOctets) + ")\r\n";
            EXPECT_TRUE(LogHas(line)) << m_logger->Text();
        }
        m_host.Reset();
    }
}

// The factory must hand the host's refusal on to the caller of StartComm unchanged: 80070057 in
// the log line is E_INVALIDARG in hexadecimal. The failed start must also leave the factory not
// running.
TEST_F(CIECFactoryTest, ARefusedHostFailsTheStartWithInvalidArgument)
{
    Configure({{"IEC.Protocol", 103}});
    EXPECT_EQ(m_factory->StartComm(0, 0, 0, 0), E_INVALIDARG);
    EXPECT_TRUE(LogHas("drvStartComm(0,0,0,0) failed, no protocol object (hr = 80070057)\r\n"));
    EXPECT_FALSE(m_factory->IsRunning());
}

TEST_F(CIECFactoryTest, SetDefaultsWritesTheSerialChannelAndTheElevenProtocolSettings)
{
    CConfigData store(m_globals.Get());
    m_factory->SetDefaults(store);
    // One string and sixteen numbers: IO.Type with five serial settings, and eleven that begin
    // with IEC. The exact count also proves that nothing else is written, for instance no
    // IEC.Octets.CommonAddress.
    EXPECT_EQ(store.GetCount(), 17u);
    EXPECT_EQ(store.GetString("IO.Type"), "Serial");
    const std::pair<const char*, std::uint32_t> numbers[] = {
        {"IO.Serial.Port", 1},          {"IO.Serial.Baudrate", 9600},     {"IO.Serial.DataBits", 8},
        {"IO.Serial.Parity", 0},        {"IO.Serial.StopBits", 0},        {"IEC.Protocol", 101},
        {"IEC.Octets.SlaveAddress", 1}, {"IEC.Octets.COT", 1},            {"IEC.Octets.INFOOBJ", 2},
        {"IEC.SlavePollTime", 100},     {"IEC.SlaveReactivate", 30},      {"IEC.AppTimeout", 4},
        {"IEC.Interrogate.AutoRun", 1}, {"IEC.Interrogate.Repeat", 1},    {"IEC.Interrogate.PollTime", 60},
        {"IEC.ListenMode", 0},
    };
    for (const auto& [name, number] : numbers) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(store.HasSetting(name));
        // The fallback 12345 equals none of the expected numbers, so a missing setting cannot pass
        // as a stored one.
        EXPECT_EQ(store.GetNumber(name, 12345), number);
    }
    // Every other setting reads its default.
    EXPECT_FALSE(store.HasSetting("IEC.InterrogationRemoveTimestamp"));
}

// Role 1001 runs as 102 and has no station class of its own yet.
TEST_F(CIECFactoryTest, WithoutAStationClassARoleLogsAndMakesNoStation)
{
    // An empty maker takes away the fixture's own way of making stations, which would otherwise
    // supply one and keep the failure from happening.
    m_factory->SetStationMaker({});
    Configure({{"IEC.Protocol", 102}});
    CIEC* host = MakeFakeChannelHost<CNoStationClassHost>();
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->FindOrCreateStation(1));
    // Matches only the start of the message, up to the protocol code. The next check makes sure
    // that a missing class is not reported as a failed allocation.
    EXPECT_TRUE(LogHas("Station 1: failed to create (no station class for protocol "));
    EXPECT_FALSE(LogHas("out of memory"));
    // The failed creation must not leave an empty entry in the host's station list.
    EXPECT_EQ(host->GetStationCount(), 0u);
}

// Both page indexes give null, and a well-formed read request is still refused for advising.
TEST_F(CIECFactoryTest, TheFactoryHasNoSetupPageAndAdvisesNoTagYet)
{
    CConfigData store(m_globals.Get());
    EXPECT_EQ(m_factory->GetSetupPage(store, 0), nullptr);
    EXPECT_EQ(m_factory->GetSetupPage(store, 1), nullptr);
    SIORequest request = Request(EIOOperation::ReadValue, 1, 5);
    EXPECT_FALSE(m_factory->CanAdvise(&request));
}

} // namespace
