// The information-object value: its station forms, its label, the host quality byte turned into
// IEC quality bits, and the quality mark of generated values.

#include "iec/SStationDataFields.h"
#include "iec/app/CData.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds CData items through their different constructors and checks them by their getters, with
// tables for labels, quality conversion and type groups. The fixture makes test globals around a
// recording logger, and from them the CSafeHVALUE owner that an item is constructed with, so SetUp
// has to keep that order. ForceQuality and IsMeasuredTypeId are checked without building an item.
class CDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences an
        // owner that was not made.
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_owner = std::make_unique<CSafeHVALUE>(m_globals.Get());
        m_station.CommonAddress = 0x1234;
    }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CSafeHVALUE> m_owner;
    SStationDataFields m_station{7};
};

TEST_F(CDataTest, StationFormsTakeTheCommonAddress)
{
    CData command(*m_owner, m_station, 6, 45, 300, 0xFFFFFFF0u);
    EXPECT_EQ(command.DataUnitId().typeId, 45);
    EXPECT_EQ(command.DataUnitId().vsq, 1);
    EXPECT_EQ(command.DataUnitId().cot, 6);
    EXPECT_EQ(command.DataUnitId().originator, 0);
    EXPECT_EQ(command.DataUnitId().commonAddress, 0x1234);
    EXPECT_EQ(command.GetObjectType(), 45);
    EXPECT_EQ(command.GetIOA(), 300u);
    std::uint32_t number = 0;
    EXPECT_EQ(hvGetType(command.GetValue()), 6u);
    EXPECT_TRUE(hvGetU32(command.GetValue(), &number));
    EXPECT_EQ(number, 0xFFFFFFF0u);

    HVALUE source = hvCreate();
    hvSetR32(source, 2.5f);
    hvSetQuality(source, 0xC0);
    TIME stamp{1700000000, 250, 0};
    hvSetTimeStamp(source, stamp);
    CData spontaneous(*m_owner, m_station, 13, 9, source);
    // No 3 is passed in: this constructor sets the cause itself, while the one above takes it as
    // the argument 6.
    EXPECT_EQ(spontaneous.DataUnitId().cot, 3);
    EXPECT_EQ(spontaneous.DataUnitId().commonAddress, 0x1234);
    // The item must hold a handle of its own, yet value, quality and time have to match the
    // source.
    EXPECT_NE(spontaneous.GetValue(), source);
    float real = 0;
    EXPECT_TRUE(hvGetR32(spontaneous.GetValue(), &real));
    EXPECT_EQ(real, 2.5f);
    EXPECT_EQ(hvGetQuality(spontaneous.GetValue()), 0xC0);
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(spontaneous.GetValue()), 1700000000.25);
    EXPECT_EQ(spontaneous.GetFlags() & IECFlags::kTimeInvalid, 0u);
    hvRelease(source);
}

TEST_F(CDataTest, LabelsNameTheFamilyOrTheTypeId)
{
    // Types 1 and 30 share the label SP, whereas a type without a family, such as 21, is labelled
    // by its number and a dot.
    const struct {
        std::uint16_t type;
        std::uint32_t ioa;
        const char* label;
    } rows[] = {
        {1, 100, "SP:100"}, {30, 100, "SP:100"}, {36, 5, "MEf:5"}, {37, 1, "IT:1"},
        {38, 2, "EPa:2"},   {21, 3, "21.:3"},    {45, 7, "45.:7"}, {0, 0, "0.:0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        CData item(*m_owner, row.type, row.ioa);
        EXPECT_EQ(item.ObjectLabel(), row.label);
    }
}

TEST_F(CDataTest, HostQualityBecomesIecQualityBits)
{
    using namespace IECQuality;
    // Without both top bits (0xC0) a byte becomes kIV, except that 0x08 and 0x0B give kNT instead.
    // Low bits of 2 add kOV and of 3 add kBL, so 0x4A gives kIV | kOV.
    const struct {
        std::uint8_t host;
        std::uint32_t bits;
    } rows[] = {
        {0xC0, 0},          {0xC4, kSB},        {0xDC, kSB},        {0xD8, 0},   {0x08, kNT},
        {0x48, kIV},        {0xC3, kBL},        {0x02, kOV | kIV},  {0x00, kIV}, {0x40, kIV},
        {0xC2, kOV},        {0x0B, kNT | kBL},  {0x4A, kIV | kOV},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "host quality 0x" << std::hex << int(row.host));
        CData item(*m_owner, 1, 1);
        hvSetQuality(item.GetValue(), row.host);
        // Stale IEC bits are cleared; the higher qualifiers stay.
        item.SetQuality(0x1F | kSE | kCY);
        item.ToIecQuality();
        EXPECT_EQ(item.GetQuality(), row.bits | kSE | kCY);
    }
}

TEST_F(CDataTest, ForceQualityMarksGoodBytesOnly)
{
    // A byte with both top bits set gets 0x18 added and keeps its low three bits: 0xC4 | 0x18 =
    // 0xDC. The result is false where the byte stays as it was, as for 0xD8.
    const struct {
        std::uint8_t in;
        std::uint8_t out;
        bool changed;
    } rows[] = {
        {0xC0, 0xD8, true},  {0xC1, 0xD9, true},  {0xC4, 0xDC, true},  {0xC7, 0xDF, true},
        {0xD8, 0xD8, false}, {0xDC, 0xDC, false}, {0x40, 0x40, false}, {0x00, 0x00, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << int(row.in));
        std::uint8_t quality = row.in;
        EXPECT_EQ(ForceQuality(quality), row.changed);
        EXPECT_EQ(quality, row.out);
    }
}

TEST_F(CDataTest, MeasuredTypes)
{
    // The counter is wider than a byte so that it can reach 256 and end the loop.
    for (std::uint16_t type = 0; type < 256; ++type) {
        const bool measured = (type >= 9 && type <= 14) || type == 21 || (type >= 34 && type <= 36);
        EXPECT_EQ(CData::IsMeasuredTypeId(type), measured) << type;
    }
}

}  // namespace
