/*
 * Runs the controlling side's command writes against a scripted station, without a real link. A
 * test queues the causes the station will answer with, then calls Write, which builds the ASDU
 * from the tag numbers or from a parsed command item and returns once the answer or the time-out
 * has decided the result. The station keeps each sent ASDU as hex text, so a test can compare the
 * octets, the result and the log. Script has to come before Write, because Write does not return
 * until the transaction is over. Tests that loop over rows tear the fixture down and set it up
 * again to give each row a new host.
 */
#include "iec/app/CTagSECommandMaster.h"

#include "iec/app/CData.h"
#include "iec/app/SIECCommandBlob.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CScriptedCommandStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// These are whole cause octets as received. Bit 0x40 marks a negative answer, so 0x47 refuses what
// 7 confirms, and 0x4A is a negative termination.
constexpr std::uint8_t kActCon = 7;
constexpr std::uint8_t kNegativeActCon = 0x47;
constexpr std::uint8_t kDeactCon = 9;
constexpr std::uint8_t kActTerm = 10;

// Holds one station and the primitive under test, which is built directly on that station so that
// tests can also call Command and CotText on it.
class CTagSECommandMasterTest : public CIECHostFixture {
protected:
    // Role 101 with one-octet cause and common address and two-octet IOAs; station 5, ACTIVE.
    void Start(std::vector<STestSetting> extra = {})
    {
        // These sizes fix the header in the expected hex strings at six octets: type, VSQ, cause,
        // common address and two for the IOA. Changing one of them changes every expected ASDU.
        std::vector<STestSetting> settings = {{"IEC.Protocol", 101},     {"IEC.Octets.COT", 1},
                                              {"IEC.Octets.CommonAddress", 1}, {"IEC.Octets.INFOOBJ", 2},
                                              {"IEC.AppTimeout", 1}};
        settings.insert(settings.end(), extra.begin(), extra.end());
        Configure(settings);
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = MakeScriptedStation(*host, 5);
        // Without this, a write ends with kIECErrStationNotActive before anything is sent.
        SetStationActive(*m_station, true);
        m_primitive = std::make_unique<CTagSECommandMaster>(*m_station);
    }
    void TearDown() override
    {
        // The primitive was built on the station, so it goes first; the station is joined before
        // its reference is dropped, and the host goes last in the base class. The null check
        // covers a Start that stopped before it made a station.
        m_primitive.reset();
        if (m_station) m_station->Join();
        m_station.Reset();
        CIECHostFixture::TearDown();
    }

    // The number is handed over as a real for every command type, so the primitive has to convert
    // it. The defaults describe a plain write of one value; the last three parameters serve the
    // block cases.
    HRESULT WriteNumber(std::int16_t n2, std::uint16_t n3, std::uint16_t n4, double number,
                        EIOOperation operation = EIOOperation::WriteValue, std::uint16_t blockSize = 1,
                        std::uint16_t elementIndex = 0)
    {
        CValueHolder value;
        hvSetR64(value, number);
        SIORequest request = Request(operation, 5, n2, n3, n4, 1, blockSize, elementIndex);
        request.m_value = value;
        return m_primitive->Write(value, &request);
    }

    TComPtr<CScriptedCommandStation> m_station;
    std::unique_ptr<CTagSECommandMaster> m_primitive;
};

TEST_F(CTagSECommandMasterTest, TakesTheTensAndUnitsOfTheCommandTagsAndNothingElse)
{
    Start();
    SetStationActive(*m_station, false); // every taken tag then ends at once with "not active"
    // The tens give QU plus one and the units the action: 0 selects, 1 executes, 2 cancels. So 42
    // is a cancel with QU 3.
    for (std::int16_t n2 : {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}) {
        SCOPED_TRACE(n2);
        EXPECT_EQ(WriteNumber(n2, 45, 100, 1), kIECErrStationNotActive);
    }
    // Near misses: units above 2, tens of 0 or above 4, a negative number and one with more than
    // two digits. They yield kNotMine and not the station error, so the tag is examined before the
    // station's state.
    for (std::int16_t n2 : {-10, 0, 1, 9, 13, 23, 33, 43, 50, 52, 99, 1105}) {
        SCOPED_TRACE(n2);
        EXPECT_EQ(WriteNumber(n2, 45, 100, 1), CTagPrimitive::kNotMine);
    }
    EXPECT_TRUE(m_station->SentAsdus().empty());
}

TEST_F(CTagSECommandMasterTest, TheTagBecomesTheCommandAsdu)
{
    // type, VSQ, cause, common address, IOA (low octet first), then the elements (IEC 60870-5-101
    // 7.2.6.15 SCO, 7.2.6.16 DCO, 7.2.6.39 QOS, R32 little-endian).
    struct SRow {
        std::int16_t n2;
        std::uint16_t n3;
        std::uint16_t n4;
        double value;
        std::uint16_t blockSize;
        std::uint16_t elementIndex;
        const char* asdu;
    };
    // In the last octet of a single or double command QU starts at bit 2 and S/E is 0x80: a select
    // with value 0 and QU 3 gives 0x80 + 12 = 0x8C, and double ON with QU 2 gives 2 + 8 = 0x0A.
    // IOA 300 is 0x012C, sent as 2C 01. The real 12.5 is 0x41480000, sent as 00 00 48 41. IOA
    // 65535 plus index 2 wraps to 1.
    const SRow rows[] = {
        {21, 45, 100, 1, 1, 0, "2D 01 06 05 64 00 05"},       // execute, QU 1: SCS 1, S/E clear
        {40, 45, 100, 0, 1, 0, "2D 01 06 05 64 00 8C"},       // select, QU 3
        {12, 45, 7, 1, 1, 0, "2D 01 08 05 07 00 01"},         // cancel: deactivation, S/E clear
        {31, 46, 300, 2, 1, 0, "2E 01 06 05 2C 01 0A"},       // double ON, QU 2
        {10, 50, 9, 12.5, 1, 0, "32 01 06 05 09 00 00 00 48 41 80"}, // set-point select, QL 0
        {11, 45, 65535, 1, 1, 2, "2D 01 06 05 01 00 01"},     // IOA N4 + index, modulo 65536
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.asdu);
        Start();
        // A cancel ends on cause 9 and an execute on 10. A select is already complete at 7 and
        // does not need the termination queued here.
        if (row.n2 % 10 == 2) {
            m_station->Script({kDeactCon});
        } else {
            m_station->Script({kActCon, kActTerm});
        }
        // An element index has a meaning only in a block write, so the row with index 2 is sent as
        // a block of one element.
        const EIOOperation operation = row.elementIndex ? EIOOperation::WriteBlock : EIOOperation::WriteValue;
        EXPECT_EQ(WriteNumber(row.n2, row.n3, row.n4, row.value, operation, row.blockSize, row.elementIndex), S_OK);
        EXPECT_EQ(m_station->SentAsdus(), std::vector<std::string>{row.asdu});
        // SetUp and TearDown normally run once per test, so the row is closed by hand; the final
        // SetUp leaves the fixture ready for the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(CTagSECommandMasterTest, RefusesOtherRequestKindsAndTypeIds)
{
    Start();
    // A block of two is refused, although a block of one is accepted in the ASDU table above: one
    // write makes one command.
    EXPECT_EQ(WriteNumber(21, 45, 100, 1, EIOOperation::WriteBlock, 2), kIOErrInvalidTagParameters);
    EXPECT_EQ(WriteNumber(21, 45, 100, 1, EIOOperation::WriteBlockElement), kIOErrInvalidTagParameters);
    EXPECT_TRUE(LogHas("Select/Execute command: invalid tag parameters\r\n"));
    // The type identification is one octet and 0 is not a type, so 0 and 256 lie just outside the
    // range 1 to 255.
    EXPECT_EQ(WriteNumber(21, 0, 100, 1), kIECErrBadValue);
    EXPECT_EQ(WriteNumber(21, 256, 100, 1), kIECErrBadValue);
    CValueHolder value;
    hvSetI32(value, 1);
    // Command takes the action and QU directly, without a tag that limits them, so it has to check
    // both ranges itself: actions end at 2 and QU at 3.
    EXPECT_EQ(m_primitive->Command(3, 0, 45, 1, value), kIOErrInvalidTagParameters) << "no such action";
    EXPECT_EQ(m_primitive->Command(1, 4, 45, 1, value), kIOErrInvalidTagParameters) << "QU above 3";
    EXPECT_TRUE(m_station->SentAsdus().empty());
    EXPECT_EQ(m_primitive->GetLastResult(), kIOErrInvalidTagParameters);
}

// With a parsed command item in the request, type, address, action and qualifier come from the
// item. The numbers in the request are zero and its block size is 4, which a tag write would
// refuse.
TEST_F(CTagSECommandMasterTest, ACommandItemTextDecidesWhateverN2Says)
{
    Start();
    SIECCommandData data;
    data.commandType = EIECCommandType::SC;
    data.address = SIECAddressRecord::Single(300);
    data.action = EIECCommandAction::Execute;
    data.qualifier = EIECCommandQualifier::LongPulse;
    TComPtr<SIECCommandBlob> blob = SIECCommandBlob::Create(data);
    ASSERT_TRUE(blob);
    CValueHolder value;
    hvSetI32(value, 1);
    // Any request kind, any N2.
    SIORequest request = Request(EIOOperation::WriteBlock, 5, 0, 0, 0, 4, 4);
    request.m_parseBlob = blob.Get();
    m_station->Script({kActCon, kActTerm});
    EXPECT_EQ(m_primitive->Write(value, &request), S_OK);
    // The last octet 09 is value 1 plus QU 2 shifted by two bits, so LongPulse travels as QU 2.
    EXPECT_EQ(m_station->SentAsdus(), std::vector<std::string>{"2D 01 06 05 2C 01 09"});

    // Deactivate is the cancel; an address that does not fit two IOA octets is not usable.
    data.action = EIECCommandAction::Deactivate;
    data.address = SIECAddressRecord::Single(70000);
    blob = SIECCommandBlob::Create(data);
    request.m_parseBlob = blob.Get();
    // The item's address is refused when it is too large, unlike a tag's N4 plus index, which
    // wraps at 65536.
    EXPECT_EQ(m_primitive->Write(value, &request), kIOErrItemNotUsable);
    data.address.first = 8;
    blob = SIECCommandBlob::Create(data);
    // The request does not follow the variable, so each newly created blob has to be put into it
    // again before the next Write.
    request.m_parseBlob = blob.Get();
    m_station->Script({kDeactCon});
    EXPECT_EQ(m_primitive->Write(value, &request), S_OK);
    // Cause 08 is the deactivation. The value and QU keep their places in the last octet, and S/E
    // stays clear.
    EXPECT_EQ(m_station->SentAsdus().back(), "2D 01 08 05 08 00 09");
}

// Each row is one action with one course of answers. A select needs 7, a cancel needs 9, and an
// execute needs 10 unless the setting lets it end at 7. Each case must also end the transaction
// and leave its result in GetLastResult.
TEST_F(CTagSECommandMasterTest, ActionTimesAnswer)
{
    struct SRow {
        const char* name;
        std::int16_t n2;
        std::vector<std::uint8_t> answers;
        // A second batch, delivered apart from the first, so that the execute has to go on waiting
        // after its confirmation.
        std::vector<std::uint8_t> late;
        bool dontWait;
        HRESULT result;
        const char* log; // the line the failure logs, or null
    };
    // A fresh execute accepts 7 or 10, so the line for its refusal joins two expected causes with
    // " or ". Once 7 has come only 10 is left, and the log uses the form with one cause again.
    const char* const kOneCause = "Select/Execute command: received invalid cause-of-transmission ";
    const SRow rows[] = {
        {"select confirmed", 20, {kActCon}, {}, false, S_OK, nullptr},
        {"select negative", 20, {kNegativeActCon}, {}, false, kIECErrWrongCause, kOneCause},
        {"select silence", 20, {}, {}, false, kIECErrSendReceive, "Application timeout elapsed for command 'Command'"},
        {"execute con and term back to back", 21, {kActCon, kActTerm}, {}, false, S_OK, nullptr},
        {"execute term later", 21, {kActCon}, {kActTerm}, false, S_OK, nullptr},
        {"execute term alone", 21, {kActTerm}, {}, false, S_OK, nullptr},
        {"execute con then silence", 21, {kActCon}, {}, false, kIECErrSendReceive,
         "Application timeout elapsed for command 'Command'"},
        {"execute negative", 21, {kNegativeActCon}, {}, false, kIECErrWrongCause, " or "},
        {"execute con then negative term", 21, {kActCon, 0x4A}, {}, false, kIECErrWrongCause, kOneCause},
        {"execute without waiting for the term", 21, {kActCon}, {}, true, S_OK, nullptr},
        {"cancel confirmed", 22, {kDeactCon}, {}, false, S_OK, nullptr},
        {"cancel answered 7", 22, {kActCon}, {}, false, kIECErrWrongCause, kOneCause},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.dontWait) {
            Start({{"IEC.CommandExecute.DontWaitACTTERM", 1}});
        } else {
            Start();
        }
        m_station->Script(row.answers, row.late);
        const std::uint64_t began = platform::PerformanceCounter();
        EXPECT_EQ(WriteNumber(row.n2, 45, 100, 1), row.result);
        EXPECT_EQ(m_primitive->GetLastResult(), row.result);
        EXPECT_LT(platform::PerformanceCounter() - began, 4000000u) << "one application time-out at most";
        if (row.log) {
            EXPECT_TRUE(LogHas(row.log)) << m_logger->Text();
        } else {
            EXPECT_FALSE(LogHas("Select/Execute command:"));
        }
        // One ASDU in every row: neither silence nor a refusal makes the primitive send the
        // command again.
        EXPECT_EQ(m_station->SentAsdus().size(), 1u);
        EXPECT_FALSE(m_station->HasCurrentCommand()) << "the transaction ended before the result";
        TearDown();
        SetUp();
    }
}

TEST_F(CTagSECommandMasterTest, ATerminationAfterAnExecuteThatDidNotWaitGoesToThePointStore)
{
    Start({{"IEC.CommandExecute.DontWaitACTTERM", 1}});
    m_station->Script({kActCon});
    EXPECT_EQ(WriteNumber(21, 45, 100, 1), S_OK);
    // Built by hand with the type and IOA of the command that has just ended, so only the missing
    // transaction keeps it from being taken as that command's answer.
    auto term = std::make_unique<CData>(*m_station, m_station->GetRecord(), std::uint16_t{45}, 100u, HVALUE{0});
    term->DataUnitId().cot = kActTerm;
    m_station->OfferReceivedItem(*term);
    // The confirmation went there too (a command sees received items first, then the store does).
    std::vector<std::uint8_t> causes;
    // PopEvent hands over ownership, so each item is deleted here. Events come out oldest first,
    // which is why the confirmation stands before the termination.
    while (CData* stored = m_station->GetPointStore().PopEvent(45, 100)) {
        causes.push_back(stored->DataUnitId().cot);
        delete stored;
    }
    EXPECT_EQ(causes, (std::vector<std::uint8_t>{kActCon, kActTerm}));
}

// The expected text is built with the primitive's own CotText, so this test checks which causes
// are named and in what order, not their wording.
TEST_F(CTagSECommandMasterTest, ALogLineNamesBothCausesOfAWrongAnswer)
{
    Start();
    m_station->Script({kNegativeActCon});
    EXPECT_EQ(WriteNumber(20, 45, 100, 1), kIECErrWrongCause);
    const std::string expected = "Select/Execute command: received invalid cause-of-transmission " +
                                 m_primitive->CotText(kNegativeActCon) + ", expected " + m_primitive->CotText(kActCon);
    EXPECT_TRUE(LogHas(expected)) << m_logger->Text();
}

} // namespace
