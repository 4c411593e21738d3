// The host's point writes in the controlled roles: request shapes, refused writes, FORCE, CLEAR and
// other tag commands, item texts with their time variant and class, and the class lists they feed.

#include "iec/app/CTagSpontaneousDataSlave.h"

#include "iec/CActivationControl.h"
#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/app/CCacheType.h"
#include "iec/app/CData.h"
#include "iec/app/CDataEntry.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/SIECObjectIOBlob.h"
#include "kit/EIOOperation.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/ProbeMasterStation.h"
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes points as the host does on a controlled station (protocol 1002) and checks what each
// write leaves behind: the result code, the store's history, the forced state and the class 1 and
// class 2 lists. Make builds the host and the station and has to run before a test touches
// m_station. Write and WriteNumber then call GetSpontaneousDataSlave() directly; HistoryTypes
// drains the history, while ClassItems leaves its list as it was. The first tests run without an
// active link and look at the store; the derived events fixture sets the link active, so that
// writes also reach the class lists.
class CTagSpontaneousDataSlaveTest : public CIECHostFixture {
protected:
    void Make(std::vector<STestSetting> settings = {})
    {
        // The protocol is added to the caller's settings, so a test names just the ones it is
        // about.
        settings.push_back({"IEC.Protocol", 1002});
        Configure(settings);
        ASSERT_NE(MakeHost(), nullptr);
        m_station = MakeProbeMasterStation(*m_host, 1);
    }
    void TearDown() override
    {
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    HRESULT Write(SIORequest request, HVALUE value)
    {
        return m_station->GetSpontaneousDataSlave().Write(value, &request);
    }
    // The number goes in as an integer for measured types too; a 5 written to type 13 is sent as
    // 5.
    HRESULT WriteNumber(std::int16_t n2, std::uint16_t type, std::uint16_t ioa, std::int32_t number)
    {
        CValueHolder value;
        hvSetI32(value, number);
        return Write(MakeTestRequest(EIOOperation::WriteValue, 1, n2, type, ioa), value);
    }
    // A tag command array: ["FORCE", number], ["CLEAR"], ...
    static HVALUE Command(const char* text, const std::int32_t* number = nullptr)
    {
        HVALUE array = hvCreate();
        // Without a number the array has the text alone, as for CLEAR. The number comes as a
        // pointer so that a missing one differs from a forced 0. The caller owns the returned
        // handle.
        hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, number ? 2 : 1);
        hvSetAtSTR(array, 0, text);
        if (number) hvSetAtI32(array, 1, *number);
        return array;
    }
    // An array of two numbers.
    static HVALUE Numbers()
    {
        HVALUE array = hvCreate();
        // The elements are integers, so the first one is no text and the array cannot be read as a
        // tag command.
        hvSetArray(array, MORVEL_TYPE_ARRAY_I32, 2);
        return array;
    }
    // The types of the store's history, oldest first (the history is emptied).
    std::vector<std::uint32_t> HistoryTypes()
    {
        std::vector<std::uint32_t> types;
        // PopHistory passes ownership of the item to the caller, hence the delete. Draining the
        // history means the next call sees just the writes made since.
        while (CData* item = m_station->GetPointStore().PopHistory()) {
            types.push_back(item->GetObjectType());
            delete item;
        }
        return types;
    }
    std::vector<std::string> ClassItems(CDataQueue& list)
    {
        std::vector<std::string> items;
        // The lock is held until the return, since the loop reads items the list still owns.
        CDataQueueLock lock(list);
        for (const CData* item : list.GetList()) {
            std::int32_t number = -1;
            hvGetI32(item->GetValue(), &number);
            // The form is type:IOA=value/cause, so "1:5=1/3" is type 1 at address 5 with value 1
            // and cause 3.
            items.push_back(std::to_string(item->GetObjectType()) + ":" + std::to_string(item->GetIOA()) + "=" +
                            std::to_string(number) + "/" + std::to_string(item->DataUnitId().cot));
        }
        return items;
    }

    TComPtr<CProbeMasterStation> m_station;
};

TEST_F(CTagSpontaneousDataSlaveTest, RequestShapes)
{
    Make();
    struct SRow {
        const char* name;
        SIORequest request;
        HRESULT result;
        bool stored;
    };
    // Each row writes its own address, 10 to 19, so no row meets a value left by an earlier one.
    // N2 from 4 to 7 belongs to this primitive; 1 and 8 are declined with kNotMine, not refused as
    // errors.
    const SRow rows[] = {
        {"N2 = 6", MakeTestRequest(EIOOperation::WriteValue, 1, 6, 1, 10), S_OK, true},
        {"N2 = 5", MakeTestRequest(EIOOperation::WriteValue, 1, 5, 1, 11), S_OK, true},
        {"N2 = 4", MakeTestRequest(EIOOperation::WriteValue, 1, 4, 1, 12), S_OK, true},
        {"N2 = 7", MakeTestRequest(EIOOperation::WriteValue, 1, 7, 1, 13), S_OK, true},
        {"a block write", MakeTestRequest(EIOOperation::WriteBlock, 1, 6, 1, 14, 1, 1), S_OK, true},
        {"N3 = 0", MakeTestRequest(EIOOperation::WriteValue, 1, 6, 0, 15), kIOErrInvalidTagParameters, false},
        {"element index 1", MakeTestRequest(EIOOperation::WriteBlockElement, 1, 6, 1, 16, 1, 4, 1),
         kIOErrInvalidTagParameters, false},
        {"a masked write", MakeTestRequest(EIOOperation::MaskWriteValue, 1, 6, 1, 17), kIOErrInvalidTagParameters,
         false},
        {"N2 = 8", MakeTestRequest(EIOOperation::WriteValue, 1, 8, 1, 18), CTagPrimitive::kNotMine, false},
        {"N2 = 1", MakeTestRequest(EIOOperation::WriteValue, 1, 1, 1, 19), CTagPrimitive::kNotMine, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CValueHolder value;
        hvSetI32(value, 1);
        EXPECT_EQ(Write(row.request, value), row.result);
        // The history was emptied by the row before, so the count is this write's alone.
        EXPECT_EQ(HistoryTypes().size(), row.stored ? 1u : 0u);
    }
}

TEST_F(CTagSpontaneousDataSlaveTest, WritesTheStoreCannotHoldAreRefusedAndQueueNothing)
{
    Make();
    struct SRow {
        const char* name;
        std::uint16_t type;
        HVALUE value;
    };
    const std::int32_t one = 1;
    // Type ids are one octet on the line: 300 would be cut to 300 - 256 = 44, and 256 to 0. The
    // rows also cover values that do not fit their type, plain and forced, as a force must not get
    // round the check.
    const SRow rows[] = {
        {"type id 300 (would go out as 44)", 300, I32(1)},
        {"type id 256", 256, I32(1)},
        {"a type the table does not define", 200, I32(1)},
        {"a value that does not encode as its type", 1, Text("on")},
        {"a forced value that does not encode", 1, Command("FORCE")},
        {"a forced value on a type id of 300", 300, Command("FORCE", &one)},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        m_logger->Clear();
        // The holder takes over the handle made in the table, so each row's value can be used
        // once.
        CValueHolder value(row.value);
        EXPECT_EQ(Write(MakeTestRequest(EIOOperation::WriteValue, 1, 6, row.type, 5), value), kIECErrBadValue);
        EXPECT_TRUE(HistoryTypes().empty());
        // A refused FORCE must not leave the point forced, or later plain writes to it would be
        // skipped.
        EXPECT_FALSE(m_station->GetPointStore().IsForced(row.type, 5));
        EXPECT_EQ(m_station->GetClass1List().GetCount(), 0u);
        EXPECT_NE(m_logger->Text().find("SpontaneousData: value refused for"), std::string::npos) << m_logger->Text();
    }
    // The refusal has to come before the store creates an entry for the type, under the full id as
    // well as under the cut one.
    EXPECT_EQ(m_station->GetPointStore().FindType(300), nullptr);
    EXPECT_EQ(m_station->GetPointStore().FindType(44), nullptr) << "nothing stored under the cut id";
}

TEST_F(CTagSpontaneousDataSlaveTest, ForceClearAndOtherTagCommands)
{
    Make();
    // The point has a value before it is forced.
    ASSERT_EQ(WriteNumber(5, 1, 5, 0), S_OK);
    const std::int32_t one = 1;
    struct SRow {
        const char* name;
        HVALUE value;
        HRESULT result;
        bool forced;
        const char* line; // "" none looked for
    };
    // The rows are one sequence on the same point and cannot be reordered: the plain write is
    // skipped because the row before forced the point, and the second CLEAR finds nothing to
    // release. The spellings "force", "CLEAR" and "Clear" show that case does not matter.
    const SRow rows[] = {
        {"[\"force\", 1] forces the point", Command("force", &one), S_OK, true, ""},
        {"a plain write to a forced point is skipped", I32(1), S_OK, true,
         "SpontaneousData(class2): skipped(point forced) 1:5"},
        {"[\"CLEAR\"] releases it", Command("CLEAR"), S_OK, false, ""},
        {"[\"CLEAR\"] again changes nothing", Command("Clear"), S_OK, false, ""},
        {"[\"RESET\"] fails", Command("RESET"), E_FAIL, false, "ERROR: Unrecognized tag command"},
        {"an array without a text fails", Numbers(), E_FAIL, false, "ERROR: Unrecognized tag command"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The log is emptied per row, so a line found below was written by this row's write.
        m_logger->Clear();
        CValueHolder value(row.value);
        // A write skipped on a forced point still returns S_OK; the host sees success and the log
        // line is what tells the difference. N2 = 5 is why that line says class2.
        EXPECT_EQ(Write(MakeTestRequest(EIOOperation::WriteValue, 1, 5, 1, 5), value), row.result);
        EXPECT_EQ(m_station->GetPointStore().IsForced(1, 5), row.forced);
        if (*row.line) {
            EXPECT_NE(m_logger->Text().find(row.line), std::string::npos) << m_logger->Text();
        }
    }
}

TEST_F(CTagSpontaneousDataSlaveTest, AnItemTextTakesTheFamilysTimeVariant)
{
    struct SRow {
        const char* name;
        std::uint32_t format;
        std::int32_t typeCode;
        std::uint32_t type;
    };
    // The setting picks the type id within the family: 0 gives 1 (no time), 1 gives 2 (CP24) and 2
    // gives 30 (CP56). The item text is the same in each row.
    const SRow rows[] = {
        {"SP, CP56", 2, static_cast<std::int32_t>(EIECObjectType::SP), 30},
        {"SP, no time", 0, static_cast<std::int32_t>(EIECObjectType::SP), 1},
        {"SP, CP24", 1, static_cast<std::int32_t>(EIECObjectType::SP), 2},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The format is a host setting, so each row builds a new host and station.
        Make({{"IEC.TimestampFormat.SP", row.format}});
        SIECObjectIOData data;
        data.typeCode = row.typeCode;
        data.address = SIECAddressRecord::Single(100);
        TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(data);
        ASSERT_TRUE(blob);
        SIORequest request = MakeTestRequest(EIOOperation::WriteValue, 1, 0, 0, 0);
        request.m_parseBlob = blob.Get();
        request.m_flags = kIORequestParsed;
        CValueHolder value;
        hvSetI32(value, 1);
        EXPECT_EQ(Write(request, value), S_OK);
        // Comparing the whole vector also shows that the write stored one item, not one per time
        // variant.
        EXPECT_EQ(HistoryTypes(), std::vector<std::uint32_t>{row.type});
        // The old station is released before the next row's Make replaces the host it belongs to.
        m_station.Reset();
    }
}

TEST(CTagSpontaneousDataSlaveTexts, PushResultText)
{
    // A forced point and the deadband are skips with their own texts, apart from real failures
    // such as E_OUTOFMEMORY; 0 is a plain success.
    EXPECT_STREQ(CTagSpontaneousDataSlave::PushResultText(kIECPointForced), "skipped(point forced)");
    EXPECT_STREQ(CTagSpontaneousDataSlave::PushResultText(kIECWithinDeadband), "skipped(deadband)");
    EXPECT_STREQ(CTagSpontaneousDataSlave::PushResultText(E_OUTOFMEMORY), "FAILED to push");
    EXPECT_STREQ(CTagSpontaneousDataSlave::PushResultText(0), "pushed");
}

// --- Events (the class lists of the controlled station) ---

class CTagSpontaneousDataSlaveEventsTest : public CTagSpontaneousDataSlaveTest {
protected:
    void MakeLinked(std::vector<STestSetting> settings = {})
    {
        Make(std::move(settings));
        // The station exists once Make has run. The flag is set through a guard object that goes
        // out of scope at the end of the method, before a test writes.
        CActivationControl::CLockControl guard(m_station->GetActivation());
        guard.Set(EActivationFlags::LinkActive);
    }
    std::vector<std::string> Class1() { return ClassItems(m_station->GetClass1List()); }
    std::vector<std::string> Class2() { return ClassItems(m_station->GetClass2List()); }
    // This empties the class lists and leaves the store alone, so the next write is still compared
    // with the last value of the point.
    void Empty()
    {
        m_station->GetClass1List().RemoveAll();
        m_station->GetClass2List().RemoveAll();
    }
};

TEST_F(CTagSpontaneousDataSlaveEventsTest, TheTagChoosesTheClass)
{
    MakeLinked();
    struct SRow {
        const char* name;
        std::int16_t n2;
        std::vector<std::string> class1;
        std::vector<std::string> class2;
    };
    // N2 = 6 queues in class 1 and N2 = 5 in class 2; 4 and 7 update the store without an event.
    const SRow rows[] = {
        {"N2 = 6: class 1, cause 3", 6, {"1:5=1/3"}, {}},
        {"N2 = 5: class 2", 5, {}, {"1:5=0/3"}},
        {"N2 = 4: the store only", 4, {}, {}},
        {"N2 = 7: the store only", 7, {}, {}},
    };
    std::int32_t number = 1;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WriteNumber(row.n2, 1, 5, number), S_OK);
        EXPECT_EQ(Class1(), row.class1);
        EXPECT_EQ(Class2(), row.class2);
        Empty();
        // The rows share point 5, and an equal value sends no event. Alternating 1, 0, 1, 0 makes
        // each write a change, so an empty list in the last two rows comes from N2; it is also why
        // the second row expects 0.
        number = 1 - number;
    }
}

TEST_F(CTagSpontaneousDataSlaveEventsTest, AnEqualValueSendsNoEventAndACyclicPointNone)
{
    MakeLinked({{"IEC.CyclicRange", 0, "M_SP_NA_1:9"}, {"IEC.CyclidPeriodMs", 1000}});
    // The range is running before the first write, so point 9 is already cyclic when it is
    // written.
    m_station->GetCyclicRange(1).Start();
    EXPECT_EQ(WriteNumber(6, 1, 5, 1), S_OK);
    EXPECT_EQ(WriteNumber(6, 1, 5, 1), S_OK);
    EXPECT_EQ(Class1(), std::vector<std::string>{"1:5=1/3"}) << "the second write is no change";
    Empty();
    EXPECT_EQ(WriteNumber(6, 1, 9, 1), S_OK);
    // The range names M_SP_NA_1 (type 1), but type 30 is the same single point with a CP56 time,
    // so it is kept out of the event lists too. The value 0 makes this write a real change.
    EXPECT_EQ(WriteNumber(6, 30, 9, 0), S_OK);
    EXPECT_TRUE(Class1().empty()) << "a point of a cyclic range, in any time variant";
    // Two writes to point 5 and two to point 9 make four, so suppressing an event does not keep
    // the value from the store.
    EXPECT_EQ(HistoryTypes().size(), 4u) << "the store took every write";
}

TEST_F(CTagSpontaneousDataSlaveEventsTest, FirstWriteIsCurrentValueUntilTheFirstInterrogation)
{
    MakeLinked({{"IEC.FirstWriteIsCurrentValue", 1}});
    ASSERT_TRUE(m_station->GetPointStore().IsFirstWriteCurrentValue());
    EXPECT_EQ(WriteNumber(6, 1, 5, 1), S_OK);
    EXPECT_TRUE(Class1().empty()) << "the first value only becomes the current value";
    // The first write set the current value to 1, so 0 is a change and is sent even before an
    // interrogation.
    EXPECT_EQ(WriteNumber(6, 1, 5, 0), S_OK);
    EXPECT_EQ(Class1(), std::vector<std::string>{"1:5=0/3"});
    Empty();
    CDataQueue answer;
    // Collecting the interrogation is what ends the first-write rule, for the whole store: point 6
    // below has never been written, yet its first value is sent. The collected answer itself does
    // not matter and is thrown away.
    m_station->GetPointStore().CollectGeneralInterrogation(m_station->GetRecord(), answer);
    answer.RemoveAll();
    EXPECT_EQ(WriteNumber(6, 1, 6, 1), S_OK);
    EXPECT_EQ(Class1(), std::vector<std::string>{"1:6=1/3"}) << "after the interrogation first writes are sent";
}

TEST_F(CTagSpontaneousDataSlaveEventsTest, ForcedAndReleasedValuesAreSent)
{
    MakeLinked();
    // This 0 is the value CLEAR has to bring back after the force to 1.
    ASSERT_EQ(WriteNumber(6, 1, 5, 0), S_OK);
    Empty();
    const std::int32_t one = 1;
    CValueHolder force(Command("FORCE", &one));
    ASSERT_EQ(Write(MakeTestRequest(EIOOperation::WriteValue, 1, 6, 1, 5), force), S_OK);
    // Fatal, because the next line reads the head of the list and needs an item there.
    ASSERT_EQ(Class1(), std::vector<std::string>{"1:5=1/3"});
    EXPECT_TRUE(m_station->GetClass1List().GetHead()->GetQuality() & IECQuality::kSB) << "substituted";
    Empty();
    CValueHolder clear(Command("CLEAR"));
    ASSERT_EQ(Write(MakeTestRequest(EIOOperation::WriteValue, 1, 6, 1, 5), clear), S_OK);
    // Releasing the point changes its value from the forced 1 back to 0, so CLEAR queues an event
    // of its own in the class the tag names.
    EXPECT_EQ(Class1(), std::vector<std::string>{"1:5=0/3"}) << "the value from before the force";
    Empty();
    // A point never written: CLEAR after FORCE reports an empty value, not topical.
    CValueHolder forceNew(Command("FORCE", &one));
    ASSERT_EQ(Write(MakeTestRequest(EIOOperation::WriteValue, 1, 6, 1, 7), forceNew), S_OK);
    Empty();
    CValueHolder clearNew(Command("CLEAR"));
    EXPECT_EQ(Write(MakeTestRequest(EIOOperation::WriteValue, 1, 6, 1, 7), clearNew), S_OK);
    EXPECT_FALSE(m_station->GetPointStore().IsForced(1, 7));
}

TEST_F(CTagSpontaneousDataSlaveEventsTest, MeasuredClassTwoValuesGoToTheAnalogScan)
{
    // A send interval turns on the analog scan, which holds measured class 2 values back instead
    // of queueing each one at once.
    MakeLinked({{"IEC.AnalogSendIntervalMs", 1000}});
    EXPECT_EQ(m_station->GetSpontaneousDataSlave().GetAnalogSendIntervalMs(), 1000u);
    EXPECT_EQ(WriteNumber(5, 13, 100, 5), S_OK);
    EXPECT_TRUE(Class2().empty());
    // The value is not lost: it is held as one captured point while the class 2 list stays empty.
    EXPECT_EQ(m_station->GetCapturedCount(), 1u);
    // The same measured type with N2 = 6 goes straight to the class 1 list, and type 1 with N2 = 5
    // goes straight to class 2. It takes both a measured type and class 2 to be held for the scan.
    EXPECT_EQ(WriteNumber(6, 13, 101, 5), S_OK);
    EXPECT_EQ(Class1(), std::vector<std::string>{"13:101=5/3"}) << "class 1 never waits for the scan";
    EXPECT_EQ(WriteNumber(5, 1, 102, 1), S_OK);
    EXPECT_EQ(Class2(), std::vector<std::string>{"1:102=1/3"}) << "not a measured type";
}

TEST_F(CTagSpontaneousDataSlaveEventsTest, AnItemTextSendsItsTimeVariantInItsClass)
{
    // Time format 2 gives type 30, and send flags 2 make class 2 the family's default, as the
    // first row shows.
    MakeLinked({{"IEC.TimestampFormat.SP", 2}, {"IEC.SendFlags.SP", 2}});
    struct SRow {
        const char* name;
        EIECEventSendFlags suffix;
        std::vector<std::string> class1;
        std::vector<std::string> class2;
    };
    // A suffix on the item overrides the family's class: None falls back to class 2, HighPriority
    // moves the event to class 1, and InterrogationOnly queues nothing. The value alternates 1, 0,
    // 1, so the empty lists of the last row are not due to an unchanged value.
    const SRow rows[] = {
        {"the family's class", EIECEventSendFlags::None, {}, {"30:100=1/3"}},
        {"the item's class 1", EIECEventSendFlags::HighPriority, {"30:100=0/3"}, {}},
        {"interrogation only", EIECEventSendFlags::InterrogationOnly, {}, {}},
    };
    std::int32_t number = 1;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        SIECObjectIOData data;
        data.typeCode = static_cast<std::int32_t>(EIECObjectType::SP);
        data.address = SIECAddressRecord::Single(100);
        data.sendFlags = row.suffix;
        TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(data);
        ASSERT_TRUE(blob);
        // N2 is 0 here, so the class cannot come from the tag numbers as it does in the numeric
        // writes.
        SIORequest request = MakeTestRequest(EIOOperation::WriteValue, 1, 0, 0, 0);
        request.m_parseBlob = blob.Get();
        request.m_flags = kIORequestParsed;
        CValueHolder value;
        hvSetI32(value, number);
        EXPECT_EQ(Write(request, value), S_OK);
        EXPECT_EQ(Class1(), row.class1);
        EXPECT_EQ(Class2(), row.class2);
        Empty();
        number = 1 - number;
    }
}

TEST_F(CTagSpontaneousDataSlaveEventsTest, NotLinkedWithoutBufferingQueuesNothingButStores)
{
    // Make instead of MakeLinked leaves the link inactive; the same write with N2 = 6 queues a
    // class 1 event once the link is active.
    Make();
    EXPECT_EQ(WriteNumber(6, 1, 5, 1), S_OK);
    EXPECT_TRUE(Class1().empty());
    // The write still counts as stored, so the point has its value although no event was kept.
    EXPECT_EQ(HistoryTypes().size(), 1u);
}

} // namespace
