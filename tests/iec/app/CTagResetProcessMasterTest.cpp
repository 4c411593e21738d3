/*
 * Writes reset process commands through the master's primitive and checks the bytes sent, the
 * result and the log. Start creates the host, an active station with scripted answers, and the
 * primitive. WriteNumber wraps an integer and passes it to WriteValue, which builds the IO
 * request. The answers must be scripted before the write, because Write returns only after it has
 * judged the answer or the wait has timed out.
 */
#include "iec/app/CTagResetProcessMaster.h"

#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CScriptedCommandStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class CTagResetProcessMasterTest : public CIECHostFixture {
protected:
    void Start()
    {
        // These octet sizes fix the ASDU length: type, VSQ, one octet of cause, one of common
        // address, two of object address and the qualifier make seven bytes. The application
        // timeout bounds the wait when no answer is scripted.
        Configure({{"IEC.Protocol", 101}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 1},
                   {"IEC.Octets.INFOOBJ", 2}, {"IEC.AppTimeout", 1}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = MakeScriptedStation(*host, 5);
        SetStationActive(*m_station, true);
        m_primitive = std::make_unique<CTagResetProcessMaster>(*m_station);
    }
    void TearDown() override
    {
        // The primitive was built on a reference to the station, so it goes first, and the station
        // is joined before its release. The null check is needed because a test can end after
        // SetUp without another Start, as the row loop below does.
        m_primitive.reset();
        if (m_station) m_station->Join();
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    // The defaults describe a write that the primitive accepts, so a test changes only the
    // parameter it wants refused.
    HRESULT WriteValue(HVALUE value, std::int16_t n2 = 1105, std::uint16_t n3 = 0, std::uint16_t n4 = 0,
                       EIOOperation operation = EIOOperation::WriteValue, std::uint16_t blockSize = 1,
                       std::uint16_t elementIndex = 0)
    {
        SIORequest request = Request(operation, 5, n2, n3, n4, 1, blockSize, elementIndex);
        request.m_value = value;
        return m_primitive->Write(value, &request);
    }
    HRESULT WriteNumber(std::int32_t number)
    {
        CValueHolder value;
        hvSetI32(value, number);
        return WriteValue(value);
    }

    TComPtr<CScriptedCommandStation> m_station;
    std::unique_ptr<CTagResetProcessMaster> m_primitive;
};

TEST_F(CTagResetProcessMasterTest, QrpOneSendsTheResetAndAwaitsOnlyItsConfirmation)
{
    Start();
    // Only the confirmation is scripted. A primitive that also waited for a termination would run
    // into the timeout and fail the time check.
    m_station->Script({7});
    const std::uint64_t began = platform::PerformanceCounter();
    EXPECT_EQ(WriteNumber(1), S_OK);
    EXPECT_LT(platform::PerformanceCounter() - began, 500000u) << "no termination is awaited";
    // C_RP_NA_1 (105), VSQ 1, cause 6, common address 5, IOA 0, QRP 1 (IEC 60870-5-101 7.3.4.5).
    EXPECT_EQ(m_station->SentAsdus(), std::vector<std::string>{"69 01 06 05 00 00 01"});
    EXPECT_EQ(m_primitive->GetLastResult(), S_OK);
}

TEST_F(CTagResetProcessMasterTest, AnswersOtherThanTheConfirmationFail)
{
    struct SRow {
        std::vector<std::uint8_t> answers;
        HRESULT result;
        const char* log;
    };
    // 0x47 is cause 7 with the P/N bit 0x40, a negative confirmation. Cause 10 is a termination
    // where a confirmation is due. The empty script gives no answer, so the timeout decides.
    const SRow rows[] = {
        {{0x47}, kIECErrWrongCause, "ResetProcess: failed, incorrect cause-of-transmission received "},
        {{10}, kIECErrWrongCause, "ResetProcess: failed, incorrect cause-of-transmission received "},
        {{}, kIECErrSendReceive, "Application timeout elapsed for command 'ResetProcess'"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.log);
        Start();
        m_station->Script(row.answers);
        EXPECT_EQ(WriteNumber(2), row.result);
        EXPECT_TRUE(LogHas(row.log)) << m_logger->Text();
        TearDown();
        SetUp();
    }
}

TEST_F(CTagResetProcessMasterTest, BadValuesAndTagsSendNothing)
{
    Start();
    // 256 and -1 lie just outside the range of the one-octet qualifier, so they must be refused
    // and not cut down to 0 and 255.
    EXPECT_EQ(WriteNumber(256), E_INVALIDARG);
    EXPECT_EQ(WriteNumber(-1), E_INVALIDARG);
    EXPECT_TRUE(LogHas("ResetProcess: invalid value written ("));
    EXPECT_TRUE(LogHas("), expected integer from 0 to 255\r\n"));
    CValueHolder text;
    hvSetSTR(text, "reset");
    EXPECT_EQ(WriteValue(text), E_INVALIDARG);

    CValueHolder one;
    hvSetI32(one, 1);
    EXPECT_EQ(WriteValue(one, 1105, 1), kIOErrInvalidTagParameters) << "N3 not 0";
    EXPECT_EQ(WriteValue(one, 1105, 0, 1), kIOErrInvalidTagParameters) << "N4 not 0";
    // N4 is 0 here, but 0 + element index 1 gives 1, so the block write is refused like a direct
    // N4 of 1.
    EXPECT_EQ(WriteValue(one, 1105, 0, 0, EIOOperation::WriteBlock, 1, 1), kIOErrInvalidTagParameters)
        << "N4 plus the element index not 0";
    EXPECT_EQ(WriteValue(one, 1105, 0, 0, EIOOperation::WriteBlock, 2), kIOErrInvalidTagParameters);
    EXPECT_TRUE(LogHas("ResetProcess: invalid tag parameters\r\n"));
    // kNotMine is no error: it tells the caller that the tag belongs to another primitive.
    EXPECT_EQ(WriteValue(one, 1104), CTagPrimitive::kNotMine);
    EXPECT_EQ(WriteValue(one, 21), CTagPrimitive::kNotMine);
    EXPECT_TRUE(m_station->SentAsdus().empty());

    // The same write succeeds on an active station, so the inactive state alone causes this error.
    SetStationActive(*m_station, false);
    EXPECT_EQ(WriteNumber(1), kIECErrStationNotActive);
    EXPECT_TRUE(m_station->SentAsdus().empty());
}

} // namespace
