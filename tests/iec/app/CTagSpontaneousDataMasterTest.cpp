// The host's point reads: block reads, event reads with and without auto reset, item texts.

#include "iec/app/CTagSpontaneousDataMaster.h"

#include "iec/CIEC.h"
#include "iec/app/CData.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/SIECObjectIOBlob.h"
#include "kit/EIOOperation.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads points on a station of a protocol 101 host and checks both the result code and the shape
// of the answer. Store fills the station's point store as decoded data would, and Read hands a
// request straight to GetSpontaneousData(), so the tests see its exact HRESULT, including
// kNotMine. Block reads answer with an array, which Numbers unpacks, or with an empty list when
// nothing changed; event reads answer with a list, which ListNumbers unpacks. SetUp makes the
// host, then the station, then activates it, because the answers depend on the station being
// active. The last test goes through the station instead, where just success or failure remains.
class CTagSpontaneousDataMasterTest : public CIECHostFixture {
protected:
    void SetUp() override
    {
        CIECHostFixture::SetUp();
        Configure({{"IEC.Protocol", 101}});
        ASSERT_NE(MakeHost(), nullptr);
        m_station = MakeProbeStation(*m_host, 1);
        m_host->OnStationCreated(*m_station);
        // An inactive station answers a block read with kIECErrNoData even for a stored point, so
        // the tests start active and deactivate where they need it.
        m_station->GetActivation().Activate();
    }
    void TearDown() override
    {
        // The station was made from the host, so it is let go before the base class tears the host
        // down.
        m_station.Reset();
        CIECHostFixture::TearDown();
    }

    // A received value of the point, written as the station writes what it decodes.
    void Store(std::uint16_t type, std::uint32_t ioa, double number)
    {
        CData item(*m_station, type, ioa);
        // Cause 3 marks the value as spontaneous, the cause of an event.
        item.DataUnitId().cot = 3;
        // Measured types are stored as floats, so 1.5 for type 13 keeps its fraction; for other
        // types the number is cast to an integer.
        if (CData::IsMeasuredTypeId(type)) {
            ASSERT_TRUE(hvSetR32(item.GetValue(), static_cast<float>(number)));
        } else {
            ASSERT_TRUE(hvSetI32(item.GetValue(), static_cast<std::int32_t>(number)));
        }
        // A negative result means the store refused the item. A fatal assertion here returns from
        // Store, not from the calling test.
        ASSERT_GE(m_station->GetPointStore().App_WriteToCache(item, 0), 0);
    }
    // The request is taken by value, so the primitive gets a pointer to a copy and the rows of a
    // test table stay as written.
    HRESULT Read(SIORequest request, CValueHolder& value)
    {
        return m_station->GetSpontaneousData().Read(value, &request);
    }
    static SIORequest Block(std::uint16_t type, std::uint16_t ioa, std::uint16_t size, std::uint16_t element = 0)
    {
        // The size fills both size arguments, so the request covers the whole block; an element
        // index moves its start up from the given IOA.
        return MakeTestRequest(EIOOperation::ReadBlock, 1, 1, type, ioa, size, size, element);
    }
    // The elements of an array of values as numbers.
    static std::vector<double> Numbers(HVALUE array)
    {
        std::vector<double> numbers;
        for (std::uint32_t i = 0; i < hvGetCount(array); ++i) {
            // The start value -1 is expected by no test, so an element that is not filled in
            // cannot pass for the 0 of an absent point.
            double number = -1;
            hvGetAtR64(array, i, &number);
            numbers.push_back(number);
        }
        return numbers;
    }
    // The values of a list as numbers.
    static std::vector<std::int32_t> ListNumbers(HVALUE list)
    {
        std::vector<std::int32_t> numbers;
        HVPOSITION position = 0;
        for (HVALUE item = hvGetListFirst(list, &position); item; item = hvGetListNext(list, &position)) {
            std::int32_t number = -1;
            hvGetI32(item, &number);
            numbers.push_back(number);
            // The list walk hands out a reference with each item, which has to be released here.
            hvRelease(item);
        }
        return numbers;
    }

    TComPtr<CProbeStation> m_station;
};

TEST_F(CTagSpontaneousDataMasterTest, BlockReadGivesZeroForAbsentPointsAndAnEmptyListWhenNothingChanged)
{
    // Points 100 and 102 are stored and 101 and 103 are not, so a block of four from 100 has a gap
    // in the middle and one at the end.
    Store(13, 100, 1.5);
    Store(13, 102, -2.0);
    CValueHolder first;
    ASSERT_EQ(Read(Block(13, 100, 4), first), S_OK);
    EXPECT_EQ(hvGetType(first), unsigned{MORVEL_TYPE_ARRAY_HVAL});
    EXPECT_EQ(Numbers(first), (std::vector<double>{1.5, 0, -2.0, 0}));
    HVALUE absent = 0;
    ASSERT_TRUE(hvGetAtHVALUE(first, 1, &absent));
    EXPECT_EQ(hvGetType(absent), unsigned{MORVEL_TYPE_U8}) << "an absent point reads as the octet 0";
    hvRelease(absent);

    // The same request again, with no write in between, gives a list instead of an array; the
    // value's type is how a caller tells "unchanged" from data.
    CValueHolder unchanged;
    ASSERT_EQ(Read(Block(13, 100, 4), unchanged), S_OK);
    EXPECT_EQ(hvGetType(unchanged), unsigned{MORVEL_TYPE_LIST});
    EXPECT_EQ(hvGetListCount(unchanged), 0u);

    // One changed point brings back the whole block, unchanged values and gaps included. The
    // request starts at 99 + 1 = 100, the same first point as before.
    Store(13, 102, 7.0);
    CValueHolder changed;
    ASSERT_EQ(Read(Block(13, 99, 4, 1), changed), S_OK) << "N4 plus the element index is the first IOA";
    EXPECT_EQ(Numbers(changed), (std::vector<double>{1.5, 0, 7.0, 0}));
}

TEST_F(CTagSpontaneousDataMasterTest, BlockReadRefusals)
{
    Store(13, 100, 1.5);
    struct SRow {
        const char* name;
        SIORequest request;
        bool active;
        HRESULT result;
    };
    // The wrap row covers 65535 and then 0, as 65535 + 1 does not fit in 16 bits; neither is
    // stored. The last row asks for the stored point 100, so its refusal comes from the inactive
    // station alone.
    const SRow rows[] = {
        {"no stored point in the block", Block(13, 200, 4), true, kIECErrNoData},
        {"N3 = 0", Block(0, 100, 4), true, kIOErrInvalidTagParameters},
        {"16-bit addresses wrap to 0", Block(13, 65535, 2), true, kIECErrNoData},
        {"station not active", Block(13, 100, 4), false, kIECErrNoData},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Nothing activates the station again, so a row with active = false has to come last.
        if (!row.active) m_station->GetActivation().Deactivate();
        CValueHolder value;
        EXPECT_EQ(Read(row.request, value), row.result);
    }
}

TEST_F(CTagSpontaneousDataMasterTest, EventReadsGiveTheQueuedEventsAsAList)
{
    struct SRow {
        const char* name;
        std::int16_t n2;
        std::uint16_t type;
        std::vector<double> written;
        std::vector<std::int32_t> read;
    };
    // With N2 = 7 a reset follows each set state: the single point events 1, 0 read as 1, 0
    // (added), 0, and the double point event 2 reads as 2, 1. Type 11 has no such reset and its 5
    // comes back alone.
    const SRow rows[] = {
        {"N2 = 4", 4, 1, {1, 0, 1}, {1, 0, 1}},
        {"N2 = 5", 5, 1, {1}, {1}},
        {"N2 = 6", 6, 3, {2}, {2}},
        {"N2 = 7 adds each set state's reset", 7, 1, {1, 0}, {1, 0, 0}},
        {"N2 = 7 on a double point", 7, 3, {2}, {2, 1}},
        {"N2 = 7 leaves other types alone", 7, 11, {5}, {5}},
        {"no events while active: an empty list", 4, 1, {}, {}},
    };
    std::uint32_t ioa = 10;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own point, from 11 upwards, so events of one row cannot show up in the
        // next.
        ++ioa;
        for (const double number : row.written) Store(row.type, ioa, number);
        CValueHolder value;
        ASSERT_EQ(Read(MakeTestRequest(EIOOperation::ReadValue, 1, row.n2, row.type, static_cast<std::uint16_t>(ioa)),
                       value),
                  S_OK);
        EXPECT_EQ(hvGetType(value), unsigned{MORVEL_TYPE_LIST});
        EXPECT_EQ(ListNumbers(value), row.read);
    }
}

TEST_F(CTagSpontaneousDataMasterTest, EventReadRefusalsAndOtherTags)
{
    struct SRow {
        const char* name;
        SIORequest request;
        HRESULT result;
    };
    // The first two rows belong to this primitive but are malformed, so they get an error.
    // kNotMine instead declines the request, which leaves it open to another primitive.
    const SRow rows[] = {
        {"N3 = 0", MakeTestRequest(EIOOperation::ReadValue, 1, 4, 0, 100), kIOErrInvalidTagParameters},
        {"element index 1", MakeTestRequest(EIOOperation::ReadBlockElement, 1, 5, 1, 100, 1, 4, 1),
         kIOErrInvalidTagParameters},
        {"N2 = 2 is not this primitive's", MakeTestRequest(EIOOperation::ReadValue, 1, 2, 1, 100),
         CTagPrimitive::kNotMine},
        {"N2 = 8 neither", MakeTestRequest(EIOOperation::ReadValue, 1, 8, 1, 100), CTagPrimitive::kNotMine},
        {"N2 = 99 is the statistics'", MakeTestRequest(EIOOperation::ReadBlock, 1, 99, 0, 0, 8, 8),
         CTagPrimitive::kNotMine},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CValueHolder value;
        EXPECT_EQ(Read(row.request, value), row.result);
    }
    // Not active and nothing queued: the store's first read drops the current value, with no data.
    Store(1, 100, 1);
    // This read takes the queued event, so the next one finds the queue empty. Once inactive, an
    // empty queue gives kIECErrNoData, where an active station gives S_OK and an empty list.
    CValueHolder drained;
    ASSERT_EQ(Read(MakeTestRequest(EIOOperation::ReadValue, 1, 4, 1, 100), drained), S_OK);
    m_station->GetActivation().Deactivate();
    CValueHolder none;
    EXPECT_EQ(Read(MakeTestRequest(EIOOperation::ReadValue, 1, 4, 1, 100), none), kIECErrNoData);
}

TEST_F(CTagSpontaneousDataMasterTest, AnItemTextReadsThePointOfItsFamilyAndAddress)
{
    // "SP:100" names the family's CP56 type (30); the family holds the untimed type's events too.
    Store(1, 100, 1);
    // The value 0 tells this point from point 100, which holds 1, so a wrongly resolved address
    // shows in the result.
    Store(1, 300, 0);
    struct SRow {
        const char* name;
        std::uint32_t ioa;
        HRESULT result;
        std::vector<std::int32_t> read;
    };
    const SRow rows[] = {
        {"stored point", 100, S_OK, {1}},
        {"address 1.44 is 300 for 2 octets", 0, S_OK, {0}},
        {"address past 2 octets", 70000, kIOErrItemNotUsable, {}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        SIECObjectIOData data;
        data.typeCode = static_cast<std::int32_t>(EIECObjectType::SP);
        data.address = SIECAddressRecord::Single(row.ioa);
        // An IOA of 0 in the table stands for the two-part address 1.44, which is 1 * 256 + 44 =
        // 300.
        if (row.ioa == 0) {
            data.address.first = 1;
            data.address.hasSecond = true;
            data.address.second = 44;
        }
        TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(data);
        ASSERT_TRUE(blob);
        // The numeric fields N2 to N4 stay 0, so type and address can come from the parsed item
        // text alone.
        SIORequest request = MakeTestRequest(EIOOperation::ReadValue, 1, 0, 0, 0);
        request.m_parseBlob = blob.Get();
        request.m_flags = kIORequestParsed;
        CValueHolder value;
        EXPECT_EQ(Read(request, value), row.result);
        if (row.result == S_OK) {
            EXPECT_EQ(ListNumbers(value), row.read);
        }
    }
}

TEST_F(CTagSpontaneousDataMasterTest, TheStationOffersReadsToItLast)
{
    const std::vector<CTagPrimitive*> primitives = m_station->GetPrimitives();
    // Fatal, because the two lines below index the vector.
    ASSERT_EQ(primitives.size(), 2u);
    EXPECT_EQ(primitives[0], &m_station->GetStationStats());
    EXPECT_EQ(primitives[1], &m_station->GetSpontaneousData());
    // Through the station, a host read gets success or failure only.
    Store(13, 100, 1.5);
    CValueHolder value;
    SIORequest present = Block(13, 100, 2);
    // The qualified call runs CStation's own ReadTag even if the probe class overrides it.
    EXPECT_TRUE(m_station->CStation::ReadTag(value, &present));
    // No point is stored at 500 or 501, so the primitive's kIECErrNoData reaches the host as plain
    // false.
    SIORequest absent = Block(13, 500, 2);
    EXPECT_FALSE(m_station->CStation::ReadTag(value, &absent));
}

} // namespace
