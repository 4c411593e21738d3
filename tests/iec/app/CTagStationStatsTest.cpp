// The station statistics tags: the write history, the active flag, the link counters and the
// counter block.

#include "iec/app/CTagStationStats.h"

#include "iec/CActivationControl.h"
#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/EIOOperation.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"
#include "tests/iec/app/ProbeMasterStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each test starts with a fresh 101 host and one station, 5, already announced to that host. The
// helpers build a request, hand it to the station's statistics tags and leave the result code to
// the test.
class CTagStationStatsTest : public CIECHostFixture {
protected:
    void SetUp() override
    {
        // The settings must be in place before MakeHost, because the host is built from them.
        // CounterBlock's hand-written ASDU depends on them: one octet of cause and one of common
        // address.
        CIECHostFixture::SetUp();
        Configure({{"IEC.Protocol", 101}, {"IEC.Octets.CommonAddress", 1}, {"IEC.Octets.COT", 1}});
        ASSERT_NE(MakeHost(), nullptr);
        m_station = MakeProbeStation(*m_host, 5);
        m_host->OnStationCreated(*m_station);
    }
    void TearDown() override
    {
        // The station was built on a reference to the host, so it is let go before the base class
        // takes the host down.
        m_station.Reset();
        CIECHostFixture::TearDown();
    }

    // Returns the tag's own result code unchanged, so a test can tell a refused request from one
    // that belongs to another tag.
    HRESULT Read(SIORequest request, CValueHolder& value)
    {
        return m_station->GetStationStats().Read(value, &request);
    }
    static SIORequest Block(std::int16_t n2, std::uint16_t n3, std::uint16_t n4, std::uint16_t size,
                            std::uint16_t element = 0)
    {
        return MakeTestRequest(EIOOperation::ReadBlock, 5, n2, n3, n4, size, size, element);
    }
    static SIORequest Single(std::int16_t n2, std::uint16_t n3, std::uint16_t n4)
    {
        return MakeTestRequest(EIOOperation::ReadValue, 5, n2, n3, n4);
    }
    // Puts one value into the point store the way received data gets there, with a time stamp in
    // seconds and fractions. An ASSERT that fails here ends only this helper; the calling test
    // runs on with the failure recorded.
    void Store(std::uint16_t type, std::uint32_t ioa, std::int32_t number, std::uint8_t cause, double stamp)
    {
        CData item(*m_station, type, ioa);
        item.DataUnitId().cot = cause;
        item.SetQuality(0x11);
        item.SetFlags(0x22);
        ASSERT_TRUE(hvSetI32(item.GetValue(), number));
        ASSERT_TRUE(hvSetTimeStampR64(item.GetValue(), stamp));
        ASSERT_GE(m_station->GetPointStore().App_WriteToCache(item, 0), 0);
    }

    TComPtr<CProbeStation> m_station;
};

TEST_F(CTagStationStatsTest, HistoryReadTakesEveryWrittenValueOnce)
{
    // The fractions test the rounding: 250.4 ms becomes 250, while 999.6 ms becomes 1000 and
    // carries, so 1700000001.9996 is expected as second 1700000002 with 0 ms.
    Store(1, 100, 1, 3, 1700000000.2504);
    Store(3, 7, 2, 20, 1700000001.9996);
    CValueHolder rows;
    // The size is the number of columns in a row, eight, and not the number of rows; two rows come
    // back here.
    ASSERT_EQ(Read(Block(99, 0, 0, 8), rows), S_OK);
    ASSERT_EQ(hvGetType(rows), unsigned{MORVEL_TYPE_LIST});
    ASSERT_EQ(hvGetListCount(rows), 2u);

    struct SExpected {
        std::uint16_t type;
        std::uint32_t ioa;
        std::int32_t number;
        TIME stamp;
        const char* name;
        std::uint8_t cause;
    };
    // The rows are expected in the order they were written, oldest first.
    const SExpected expected[] = {
        {1, 100, 1, {1700000000, 250, 0}, "M_SP_NA_1", 3},
        {3, 7, 2, {1700000002, 0, 0}, "M_DP_NA_1", 20},
    };
    HVPOSITION position = 0;
    // Each row obtained from the list is a handle this loop has to release; 0 means there is no
    // further row.
    HVALUE row = hvGetListFirst(rows, &position);
    for (const SExpected& want : expected) {
        SCOPED_TRACE(want.name);
        ASSERT_NE(row, 0u);
        EXPECT_EQ(hvGetType(row), unsigned{MORVEL_TYPE_ARRAY_HVAL});
        EXPECT_EQ(hvGetCount(row), 8u);
        std::uint16_t type = 0;
        std::uint32_t ioa = 0, quality = 0, flags = 0;
        std::uint8_t cause = 0;
        std::int32_t number = 0;
        TIME stamp{};
        const char* name = nullptr;
        // The columns are type, object address, quality, flags, value, time, type name and cause,
        // in this order. The getters are typed, so a column that changes its type fails here as
        // well.
        EXPECT_TRUE(hvGetAtU16(row, 0, &type));
        EXPECT_TRUE(hvGetAtU32(row, 1, &ioa));
        EXPECT_TRUE(hvGetAtU32(row, 2, &quality));
        EXPECT_TRUE(hvGetAtU32(row, 3, &flags));
        EXPECT_TRUE(hvGetAtI32(row, 4, &number));
        EXPECT_TRUE(hvGetAtTIME(row, 5, &stamp));
        EXPECT_TRUE(hvGetAtSTR(row, 6, &name));
        EXPECT_TRUE(hvGetAtU8(row, 7, &cause));
        EXPECT_EQ(type, want.type);
        EXPECT_EQ(ioa, want.ioa);
        EXPECT_EQ(number, want.number);
        EXPECT_EQ(stamp.seconds, want.stamp.seconds);
        EXPECT_EQ(stamp.milliseconds, want.stamp.milliseconds) << "rounded to the nearest millisecond";
        EXPECT_STREQ(name ? name : "", want.name);
        EXPECT_EQ(cause, want.cause);
        HVALUE copy = 0;
        // Column 4 is also fetched as a whole value, because only that form carries its own time
        // stamp. The tolerance of 1 ms covers the difference between the stamp and its rounded
        // form, 0.4 ms in both rows.
        ASSERT_TRUE(hvGetAtHVALUE(row, 4, &copy));
        EXPECT_NEAR(hvGetTimeStamp(copy), want.stamp.seconds + want.stamp.milliseconds / 1000.0, 0.001)
            << "the copy keeps its timestamp";
        hvRelease(copy);
        // The row can go before the next one is fetched, since the iteration is kept in position
        // and not in the row.
        hvRelease(row);
        row = hvGetListNext(rows, &position);
    }
    EXPECT_EQ(row, 0u);

    // An empty history is no error: the read succeeds with a list of no rows.
    CValueHolder again;
    ASSERT_EQ(Read(Block(99, 0, 0, 8), again), S_OK);
    EXPECT_EQ(hvGetListCount(again), 0u) << "the first read emptied the history";
    // Emptying the history does not end the recording, so a later write shows up alone.
    Store(1, 100, 0, 3, 1700000003.0);
    CValueHolder after;
    ASSERT_EQ(Read(Block(99, 0, 0, 8), after), S_OK);
    EXPECT_EQ(hvGetListCount(after), 1u);
}

TEST_F(CTagStationStatsTest, RequestShapes)
{
    // All the counts differ, so a mix-up of two counters shows. The order here is not that of N4:
    // SendFailures is second in this list but is read with N4 = 4, and ReplyTimeouts is third but
    // read with N4 = 2.
    m_station->GetLinkCounters().Add({7, 3, 5, 2, 0}); // FramesSent, SendFailures, ReplyTimeouts, ReplyErrors
    struct SRow {
        const char* name;
        SIORequest request;
        HRESULT result;
        std::int64_t number; // -1: not looked at
    };
    // A known N2 in a wrong shape is an error, while an N2 outside 99, 992, 998 and 999 gives
    // kNotMine. For 998 the element index is added to N4: N4 = 1 with element 1 reads counter 2,
    // ReplyTimeouts, which is 5.
    const SRow rows[] = {
        {"99 block of 8", Block(99, 0, 0, 8), S_OK, -1},
        {"99 block of 7", Block(99, 0, 0, 7), kIOErrInvalidTagParameters, -1},
        {"99 single value", Single(99, 0, 0), kIOErrInvalidTagParameters, -1},
        {"99 N3 = 1", Block(99, 1, 0, 8), kIOErrInvalidTagParameters, -1},
        {"99 N4 = 1", Block(99, 0, 1, 8), kIOErrInvalidTagParameters, -1},
        {"99 element index 1", Block(99, 0, 0, 8, 1), kIOErrInvalidTagParameters, -1},
        {"992 inactive", Single(992, 3, 4), S_OK, 0},
        {"998 N4 = 1 FramesSent", Single(998, 0, 1), S_OK, 7},
        {"998 N4 = 2 ReplyTimeouts", Single(998, 0, 2), S_OK, 5},
        {"998 N4 = 3 ReplyErrors", Single(998, 0, 3), S_OK, 2},
        {"998 N4 = 4 SendFailures", Single(998, 0, 4), S_OK, 3},
        {"998 N4 = 5 Reserved", Single(998, 0, 5), S_OK, 0},
        {"998 N4 = 6", Single(998, 0, 6), kIOErrInvalidTagParameters, -1},
        {"998 N4 = 0", Single(998, 0, 0), kIOErrInvalidTagParameters, -1},
        {"998 N3 = 1", Single(998, 1, 1), kIOErrInvalidTagParameters, -1},
        {"998 block of 1, N4 plus the element index", Block(998, 0, 1, 1, 1), S_OK, 5},
        {"998 block of 2", Block(998, 0, 1, 2), kIOErrInvalidTagParameters, -1},
        {"999 block of 17", Block(999, 0, 0, 17), S_OK, -1},
        {"999 block of 16", Block(999, 0, 0, 16), kIOErrInvalidTagParameters, -1},
        {"999 single value", Single(999, 0, 0), kIOErrInvalidTagParameters, -1},
        {"another N2", Single(997, 0, 0), CTagPrimitive::kNotMine, -1},
        {"a point read", Single(4, 1, 100), CTagPrimitive::kNotMine, -1},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CValueHolder value;
        EXPECT_EQ(Read(row.request, value), row.result);
        if (row.number >= 0) {
            // The tags may answer in either integer type. A value of another type leaves number at
            // -1, which can't equal an expected count of 0 or more.
            std::int64_t number = -1;
            std::uint32_t u = 0;
            std::int32_t i = 0;
            if (hvGetType(value) == MORVEL_TYPE_U32 && hvGetU32(value, &u)) number = u;
            if (hvGetType(value) == MORVEL_TYPE_I32 && hvGetI32(value, &i)) number = i;
            EXPECT_EQ(number, row.number);
        }
    }
    // The flag changes only after the table, whose 992 row needs the station inactive. That row
    // used N3 = 3 and N4 = 4 and this read uses zeros, so 992 accepts both.
    m_station->GetActivation().Activate();
    CValueHolder active;
    ASSERT_EQ(Read(Single(992, 0, 0), active), S_OK);
    EXPECT_EQ(active.I32(), 1);
}

TEST_F(CTagStationStatsTest, CounterBlock)
{
    // Two writes to different addresses make the two history entries expected in element 5.
    Store(1, 100, 1, 3, 1700000000.0);
    Store(1, 101, 1, 3, 1700000000.0);
    // An object whose SIQ is missing: its element does not decode.
    const std::vector<std::uint8_t> asdu = {0x01, 0x01, 0x03, 0x05, 0x64, 0x00};
    // The octets give type 1, one object, cause 3, common address 5 and object address 100, and
    // end there.
    CIECBufferReader reader(asdu.data(), static_cast<std::uint32_t>(asdu.size()), 3);
    CDataQueue items;
    // The count is static, shared by all stations, and may already hold objects from earlier
    // tests. Only its growth by at least one can be checked.
    const std::uint32_t undecoded = CStation::GetUndecodedObjectCount();
    EXPECT_FALSE(m_station->ParseASDU(reader, items));

    CValueHolder block;
    ASSERT_EQ(Read(Block(999, 0, 0, 17), block), S_OK);
    EXPECT_EQ(hvGetType(block), unsigned{MORVEL_TYPE_ARRAY_I32});
    ASSERT_EQ(hvGetCount(block), 17u);
    std::vector<std::int32_t> numbers(17, -1);
    for (std::uint32_t i = 0; i < 17; ++i) ASSERT_TRUE(hvGetAtI32(block, i, &numbers[i]));
    // The elements are signed but hold running counts; compared as unsigned, a count above
    // 2147483647 would not turn negative.
    EXPECT_GE(static_cast<std::uint32_t>(numbers[0]), static_cast<std::uint32_t>(numbers[1]))
        << "no more objects destroyed than made";
    EXPECT_GE(static_cast<std::uint32_t>(numbers[2]), undecoded + 1) << "the object that did not decode";
    EXPECT_EQ(numbers[3], 0) << "a controlling station has no class lists";
    EXPECT_EQ(numbers[4], 0);
    EXPECT_EQ(numbers[5], 2) << "the history of this station";
    EXPECT_GT(numbers[6], 0) << "the value library's live values";
    EXPECT_GT(numbers[7], 0) << "values created";
}

// Elements 3 and 4 count the items lost to the buffer limit, not the items waiting.
TEST_F(CTagStationStatsTest, TheCounterBlockCountsWhatAControlledStationsCapsCost)
{
    m_station.Reset(); // the fixture's station goes with the fixture's host
    Configure({{"IEC.Protocol", 1002}});
    ASSERT_NE(MakeHost(), nullptr);
    TComPtr<CProbeMasterStation> station = MakeProbeMasterStation(*m_host, 3);
    {
        // The guard's scope ends before any event is added, so the activation lock is not held
        // during those calls.
        CActivationControl::CLockControl guard(station->GetActivation());
        guard.Set(EActivationFlags::LinkActive);
    }
    station->SetBufferLimits(2, 100);
    // Three items against a limit of 2 lose one, which is what element 3 shows; a queue length
    // would read 2. Adding beyond the limit still returns S_OK.
    for (std::uint32_t ioa = 1; ioa <= 3; ++ioa) {
        CData item(*station, station->GetRecord(), 1, ioa, 0);
        ASSERT_TRUE(hvSetI32(item.GetValue(), 1));
        EXPECT_EQ(station->AddClass1Event(item), S_OK);
    }
    // Four items against the same limit lose two, counted apart from class 1.
    for (std::uint32_t ioa = 1; ioa <= 4; ++ioa) {
        CData item(*station, station->GetRecord(), 1, ioa, 0);
        ASSERT_TRUE(hvSetI32(item.GetValue(), 1));
        EXPECT_EQ(station->AddClass2Event(item), S_OK);
    }
    CValueHolder block;
    SIORequest request = Block(999, 0, 0, 17);
    ASSERT_EQ(station->GetStationStats().Read(block, &request), S_OK);
    std::int32_t class1 = -1;
    std::int32_t class2 = -1;
    ASSERT_TRUE(hvGetAtI32(block, 3, &class1));
    ASSERT_TRUE(hvGetAtI32(block, 4, &class2));
    EXPECT_EQ(class1, 1) << "the oldest class 1 item went at the cap";
    EXPECT_EQ(class2, 2);
    station.Reset();
}

} // namespace
