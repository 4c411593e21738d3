/*
 * Runs the controlled side's command handling on a test station, from the received command to the
 * answer queued for the controlling station. Receive passes a made-up item to OnIndication, and
 * its effects show in three places: the station's call list for the acknowledgement, the class 2
 * queue for answers, and the point store for what the host can read. The configured mode decides
 * whether the driver answers, refuses or leaves the answer to the host, whose Write then puts it
 * into the same class 2 queue. Reading the queue or the store empties it, so each check sees only
 * what came after the previous one.
 */
#include "iec/app/CTagSECommandSlave.h"

#include "iec/app/CData.h"
#include "iec/app/SIECObjectIOBlob.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CTestMasterStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// S/E and the qualifier travel in the item's quality word, each in its own bits, so they can be
// combined with |. QU belongs to single and double commands, QL to set-points.
constexpr std::uint32_t kSelect = IECQuality::kSE;
constexpr std::uint32_t QU(std::uint32_t qu) { return qu << IECQuality::kQUShift; }
constexpr std::uint32_t QL(std::uint32_t ql) { return ql << IECQuality::kQLShift; }

class CTagSECommandSlaveTest : public CIECHostFixture {
protected:
    // Mode 1 refuses commands, mode 3 has the driver answer them, and modes 0 and 2 leave the
    // answer to the host. Protocol 1002 makes this the controlled station; the octet sizes limit
    // an IOA to 65535.
    void Start(std::uint32_t mode)
    {
        Configure({{"IEC.Protocol", 1002}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 1},
                   {"IEC.Octets.INFOOBJ", 2}, {"IEC.CommandHandleMode.SelectExecute", mode}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = MakeTestMasterStation(*host, 5);
    }
    void TearDown() override
    {
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    // The primitive the station made.
    CTagSECommandSlave* Primitive()
    {
        // The station keeps primitives of several kinds, so the right one is found by its dynamic
        // type. The pointer is borrowed and ends with the station; null means the station made
        // none.
        for (CTagPrimitive* primitive : m_station->GetPrimitives()) {
            if (auto* command = dynamic_cast<CTagSECommandSlave*>(primitive)) return command;
        }
        return nullptr;
    }
    // Start must have run, since the station and its primitive are used unchecked. The value is
    // set as a real even for integer commands, which lets a test see how it is converted.
    HRESULT Receive(std::uint16_t type, std::uint32_t ioa, std::uint8_t cot, std::uint32_t quality, double value)
    {
        auto item = MakeReceivedItem(*m_station, type, ioa, cot, quality);
        hvSetR64(item->GetValue(), value);
        return Primitive()->OnIndication(m_station->Frame(), *item);
    }
    // "cause type:IOA S/E" of each class 2 item.
    std::vector<std::string> Class2()
    {
        std::vector<std::string> texts;
        // Taking the items empties the queue, so a second call returns only newer answers. E means
        // just that S/E is clear, and so it also appears for a cancel.
        for (const auto& item : m_station->TakeClass2()) {
            texts.push_back(std::to_string(item->DataUnitId().cot) + " " + std::to_string(item->GetObjectType()) + ":" +
                            std::to_string(item->GetIOA()) + ((item->GetQuality() & kSelect) ? " S" : " E"));
        }
        return texts;
    }
    // The elements of the array the host reads for the point, or empty.
    std::vector<double> HostArray(std::uint16_t type, std::uint32_t ioa, std::uint32_t* arrayType = nullptr)
    {
        // PopEvent passes ownership to the unique_ptr and removes one event. When nothing is
        // stored, the list is empty and arrayType keeps its old value.
        std::unique_ptr<CData> stored(m_station->GetPointStore().PopEvent(type, ioa));
        std::vector<double> elements;
        if (!stored) return elements;
        if (arrayType) *arrayType = hvGetType(stored->GetValue());
        for (std::uint32_t i = 0; i < hvGetCount(stored->GetValue()); ++i) {
            // Starting from -1 makes an element that could not be read differ from a real 0.
            double element = -1;
            hvGetAtR64(stored->GetValue(), i, &element);
            elements.push_back(element);
        }
        return elements;
    }

    TComPtr<CTestMasterStation> m_station;
};

// Crosses the modes with the causes 6, 8 and 3. The cause is checked before the mode, so cause 3
// is refused with 109 even in mode 2, where other commands are left to the host.
TEST_F(CTagSECommandSlaveTest, ModesTimesCommands)
{
    struct SRow {
        const char* name;
        std::uint32_t mode;
        std::uint8_t cot;
        std::uint32_t quality;
        HRESULT result;
        std::vector<std::string> class2;
        bool reachesHost;
    };
    // Causes in the expected texts are decimal with the negative bit 64 included: 71 is 64 + 7, 73
    // is 64 + 9 and 109 is 64 + 45. Only an execute gets a termination, so it alone has two
    // answers.
    const SRow rows[] = {
        {"handled: select", 3, 6, kSelect | QU(1), S_OK, {"7 45:100 S"}, true},
        {"handled: execute", 3, 6, QU(1), S_OK, {"7 45:100 E", "10 45:100 E"}, true},
        {"handled: cancel", 3, 8, 0, S_OK, {"9 45:100 E"}, true},
        {"disabled: execute", 1, 6, 0, E_FAIL, {"71 45:100 E"}, false},
        {"disabled: cancel", 1, 8, 0, E_FAIL, {"73 45:100 E"}, false},
        {"default: left to the host", 0, 6, QU(2), S_OK, {}, true},
        {"pass: left to the host", 2, 6, kSelect, S_OK, {}, true},
        {"unknown cause, handled", 3, 3, 0, kIECErrWrongCause, {"109 45:100 E"}, false},
        {"unknown cause, passed", 2, 3, 0, kIECErrWrongCause, {"109 45:100 E"}, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Start(row.mode);
        ASSERT_NE(Primitive(), nullptr);
        EXPECT_EQ(Receive(45, 100, row.cot, row.quality, 1), row.result);
        EXPECT_EQ(Primitive()->GetLastResult(), row.result);
        EXPECT_EQ(m_station->Calls(), std::vector<std::string>{"Ack 0"}) << "acknowledged first, never as E5";
        EXPECT_EQ(Class2(), row.class2);
        const std::vector<double> array = HostArray(45, 100);
        // Mode 3 still hands the command to the host although the driver has answered it; only
        // refused commands stay out of the store.
        if (row.reachesHost) {
            const double se = (row.quality & kSelect) ? 1 : 0;
            const double qu = (row.quality & IECQuality::kQUMask) >> IECQuality::kQUShift;
            EXPECT_EQ(array, (std::vector<double>{1, double(row.cot), se, qu}));
        } else {
            EXPECT_TRUE(array.empty());
        }
        if (row.cot == 3) {
            EXPECT_TRUE(LogHas("Select/Execute command:  cannot execute command, received invalid cause-of-transmission "));
        }
        TearDown();
        SetUp();
    }
}

TEST_F(CTagSECommandSlaveTest, TheHostReadsTheCommandAndWritesItsAnswerBack)
{
    Start(2);
    // A set-point C_SE_NC_1 select with QL 5: the array of values [12.5, 6, 1, 5].
    EXPECT_EQ(Receive(50, 9, 6, kSelect | QL(5), 12.5), S_OK);
    std::uint32_t type = 0;
    // The set-point's 12.5 needs an array type that can hold a real, so this array differs in type
    // from the integer one of the double command below.
    EXPECT_EQ(HostArray(50, 9, &type), (std::vector<double>{12.5, 6, 1, 5}));
    EXPECT_EQ(type, 138u);
    // A double command (integers): [2, 6, 0, 3], an array of 32-bit integers; a real value is cut.
    EXPECT_EQ(Receive(46, 10, 6, QU(3), 2.9), S_OK);
    EXPECT_EQ(HostArray(46, 10, &type), (std::vector<double>{2, 6, 0, 3}));
    EXPECT_EQ(type, 133u);

    // The host answers [value, 7, S/E, QU] on N2 4 to 7, N3 the type, N4 the IOA.
    CValueHolder answer;
    ASSERT_TRUE(hvSetArray(answer, 133, 4));
    const std::int32_t elements[] = {1, 7, 1, 2};
    for (std::uint32_t i = 0; i < 4; ++i) hvSetAtI32(answer, i, elements[i]);
    // The stamp on the array has to reach the queued item, although the item's value is the first
    // element alone.
    hvSetTimeStampR64(answer, 1000000.5);
    SIORequest request = Request(EIOOperation::WriteValue, 5, 4, 45, 100);
    EXPECT_EQ(Primitive()->Write(answer, &request), S_OK);
    auto items = m_station->TakeClass2();
    ASSERT_EQ(items.size(), 1u);
    // A reference into items, valid only until items is assigned again further down.
    const CData& item = *items[0];
    EXPECT_EQ(item.DataUnitId().cot, 7u);
    EXPECT_EQ(item.DataUnitId().commonAddress, 5u);
    EXPECT_EQ(item.GetObjectType(), 45u);
    EXPECT_EQ(item.GetIOA(), 100u);
    EXPECT_NE(item.GetQuality() & kSelect, 0u);
    EXPECT_EQ((item.GetQuality() & IECQuality::kQUMask) >> IECQuality::kQUShift, 2u);
    std::int32_t value = -1;
    EXPECT_TRUE(hvGetI32(item.GetValue(), &value));
    EXPECT_EQ(value, 1);
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(item.GetValue()), 1000000.5);

    // A negative answer the host chose, for a set-point through an object item text: QL 7 bits.
    CValueHolder setPoint;
    ASSERT_TRUE(hvSetArray(setPoint, 138, 4));
    hvSetAtR64(setPoint, 0, -3.25);
    // The host may write the whole cause octet, negative bit included, and it goes out unchanged.
    hvSetAtI32(setPoint, 1, 0x47);
    hvSetAtI32(setPoint, 2, 0);
    // QL has seven bits: 0x85 & 0x7F is 5. The eighth bit must not turn the answer into a select,
    // because S/E comes from element 2, which is 0.
    hvSetAtI32(setPoint, 3, 0x85);
    TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(5, 5, 9); // type code 5: SEf, C_SE_NC_1
    ASSERT_TRUE(blob);
    // The numbers of the tag stay zero, since type and IOA come from the blob; the block covers
    // all four elements from index 0.
    SIORequest viaText = Request(EIOOperation::WriteBlock, 5, 0, 0, 0, 4, 4);
    viaText.m_parseBlob = blob.Get();
    EXPECT_EQ(Primitive()->Write(setPoint, &viaText), S_OK);
    items = m_station->TakeClass2();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->DataUnitId().cot, 0x47u);
    EXPECT_EQ(items[0]->GetObjectType(), 50u);
    EXPECT_EQ((items[0]->GetQuality() & IECQuality::kQLMask) >> IECQuality::kQLShift, 5u);
    EXPECT_EQ(items[0]->GetQuality() & kSelect, 0u);
    double real = 0;
    EXPECT_TRUE(hvGetR64(items[0]->GetValue(), &real));
    EXPECT_DOUBLE_EQ(real, -3.25);
}

// Every write here is turned away, and the last check shows that none of them queued an answer.
// Refusals come as errors, while a tag or type that is no command yields kNotMine.
TEST_F(CTagSECommandSlaveTest, AnswersTheHostMayNotWrite)
{
    Start(3);
    CValueHolder answer;
    ASSERT_TRUE(hvSetArray(answer, 133, 4));
    SIORequest request = Request(EIOOperation::WriteValue, 5, 4, 45, 100);
    EXPECT_EQ(Primitive()->Write(answer, &request), E_FAIL) << "mode 3 answers by itself";
    EXPECT_TRUE(LogHas("Select/Execute command:  ERROR, application is not configured to handle Select/Execute response"));
    // The mode is part of the configuration the host is made with, so changing it takes a new
    // host.
    TearDown();
    SetUp();

    Start(2);
    SIORequest element = Request(EIOOperation::WriteBlockElement, 5, 4, 45, 100);
    EXPECT_EQ(Primitive()->Write(answer, &element), kIOErrInvalidTagParameters);
    // Starts at element 1. An answer is valid only as a whole array, because value, cause, S/E and
    // qualifier form one ASDU.
    SIORequest later = Request(EIOOperation::WriteBlock, 5, 4, 45, 100, 1, 4, 1);
    EXPECT_EQ(Primitive()->Write(answer, &later), kIOErrInvalidTagParameters);
    EXPECT_TRUE(LogHas("Select/Execute command: block element write not supported\r\n"));
    // 3 and 8 lie just outside the accepted N2 range of 4 to 7. Types 1, 52 and 100 are no
    // commands, 52 being the first after the block that ends at 51.
    for (const auto& [n2, n3] : std::vector<std::pair<std::int16_t, std::uint16_t>>{{3, 45}, {8, 45}, {4, 1}, {4, 52}, {5, 100}}) {
        SCOPED_TRACE(n2 * 1000 + n3);
        SIORequest other = Request(EIOOperation::WriteValue, 5, n2, n3, 100);
        EXPECT_EQ(Primitive()->Write(answer, &other), CTagPrimitive::kNotMine);
    }
    // A cause element that is no octet is refused, not cut to another cause.
    CValueHolder badCause;
    ASSERT_TRUE(hvSetArray(badCause, 133, 4));
    hvSetAtI32(badCause, 1, 263); // would become 7
    SIORequest answerTag = Request(EIOOperation::WriteValue, 5, 4, 45, 100);
    // 263 is 256 + 7, so cutting it to an octet would send a positive confirmation the host never
    // wrote.
    EXPECT_EQ(Primitive()->Write(badCause, &answerTag), E_INVALIDARG);
    EXPECT_TRUE(LogHas("Select/Execute command:  invalid cause-of-transmission 263 in the response"));
    TComPtr<SIECObjectIOBlob> point = SIECObjectIOBlob::Create(5, 14, 100); // SP: not a command
    SIORequest viaText = Request(EIOOperation::WriteValue, 5, 0, 0, 0);
    viaText.m_parseBlob = point.Get();
    EXPECT_EQ(Primitive()->Write(answer, &viaText), CTagPrimitive::kNotMine);
    TComPtr<SIECObjectIOBlob> far = SIECObjectIOBlob::Create(5, 0, 70000); // beyond two IOA octets
    viaText.m_parseBlob = far.Get();
    // The text does name a command type here, so the oversized address gives an error and not
    // kNotMine.
    EXPECT_EQ(Primitive()->Write(answer, &viaText), kIOErrItemNotUsable);
    EXPECT_TRUE(m_station->TakeClass2().empty());
}

// An item of another type must leave no trace: the empty call list shows that it was not even
// acknowledged.
TEST_F(CTagSECommandSlaveTest, ItemsOfOtherTypesAreNotTaken)
{
    Start(3);
    for (std::uint16_t type : {1, 44, 52, 57, 65, 100, 105}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Receive(type, 1, 6, 0, 1), CTagPrimitive::kNotMine);
    }
    EXPECT_TRUE(m_station->Calls().empty());
    // Tries each value an octet can hold. 45 to 51 are the commands without a time tag and 58 to
    // 64 the same seven with one; the types between and around them must be rejected.
    for (std::uint32_t type = 0; type < 256; ++type) {
        EXPECT_EQ(CTagSECommandSlave::IsCommandType(type), (type >= 45 && type <= 51) || (type >= 58 && type <= 64));
    }
}

} // namespace
