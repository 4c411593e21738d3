// The meter station's tags and commands on a scripted link: what each command sends (the ASDU in
// hexadecimal, written from the meter's record layouts and IEC 60870-5-102 with the fixture's field
// sizes: type, VSQ, cause, common address 01 00, record address, objects), what it takes from the
// answers, the password at activation, and the REE requests on the threaded command manager.

#include "iec/CIEC102_ZIV.h"
#include "iec/EActivationFlags.h"
#include "iec/app/CSlave102_ZIV.h"
#include "kit/EIOOperation.h"
#include "tests/iec/StationTestSupport.h"
#include "tests/iec/Slave102TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
using Fixture = CSlave102Fixture<CIEC102_ZIV, CSlave102_ZIV>;
using Station = TScriptedSlave102<CSlave102_ZIV>;

// Octets go out least significant first, so the password reaches the wire in the reverse of the
// hex order above. The activation test spells it out that way.
constexpr std::uint32_t kPassword = 1511506921;  // 0x5A17C3E9
// A 102 CP56 time (2026-03-04 05:06:00.000) and two CP40 times (2026-01-01 and -02 12:00).
const std::string kTimeB = " 00 00 06 05 04 03 1A";
// Each CP40 time is minute, hour, day, month and year: 00 0C 01 01 1A is minute 0, hour 12, day 1,
// month 1, year 26. The leading space lets the string be appended straight to an ASDU.
const std::string kTimes = " 00 0C 01 01 1A 00 0C 02 01 1A";

// Gives count octets, each with its leading space, so the result joins on to other hex strings
// without a separator.
std::string Zeros(std::size_t count)
{
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) hex += " 00";
    return hex;
}

// The numbers of a list value.
std::vector<std::int32_t> Numbers(HVALUE list)
{
    // The list hands out each item as a reference that has to be released here. An item that is no
    // number becomes -12345 instead of being skipped, so a comparison with the expected list fails
    // visibly and the positions of the others hold.
    std::vector<std::int32_t> numbers;
    HVPOSITION position = 0;
    for (HVALUE item = hvGetListFirst(list, &position); item; item = hvGetListNext(list, &position)) {
        std::int32_t n = 0;
        numbers.push_back(hvGetI32(item, &n) ? n : -12345);
        hvRelease(item);
    }
    return numbers;
}

// A block of two times (seconds since 1970, as pelorin-host writes them).
CValueHolder TimeRange()
{
    // The two times are 86400 seconds apart, one day: 1767222000 is 2025-12-31 23:00 UTC. Two U32
    // elements are the shape the REE requests accept. The string array in the first test has the
    // same length and is refused.
    CValueHolder range;
    hvSetArray(range, MORVEL_TYPE_ARRAY_HVAL, 2);
    hvSetAtU32(range, 0, 1767222000);
    hvSetAtU32(range, 1, 1767308400);
    return range;
}

// One refused request. The write flag chooses both the call (WriteTag or ReadTag) and the value
// that goes with it.
struct STagCase {
    const char* what;
    SIORequest request;
    bool write;
};

// Each request is wrong in one respect: block size, an N3 or N4 that does not fit, or an element
// index. The station has to refuse it before anything reaches the link.
TEST(CSlave102_ZIVTest, TagsThatDoNotFitFailWithoutSending)
{
    // The sizes that do fit appear in the read test: 23 for 1141, 10 for 1253 with N4 = 3, and 6
    // for N4 = 210, so two cases here simply swap the last two. N3 goes out as the record address,
    // a single octet. 300 is 0x12C and, cut to one octet, would address record 0x2C = 44, hence
    // the refusals.
    const STagCase cases[] = {
        {"1141 as 22 elements", Slave102Request(EIOOperation::ReadBlock, 1141, 0, 0, 22), false},
        {"1141 with N3", Slave102Request(EIOOperation::ReadBlock, 1141, 1, 0, 23), false},
        {"1253 N4 = 3 as 6", Slave102Request(EIOOperation::ReadBlock, 1253, 0, 3, 6), false},
        {"1253 N4 = 210 as 10", Slave102Request(EIOOperation::ReadBlock, 1253, 0, 210, 10), false},
        {"1212 N4 = 0 as a block of 1", Slave102Request(EIOOperation::ReadBlock, 1212, 3, 0, 1), false},
        {"1212 N4 = 1 as 2", Slave102Request(EIOOperation::ReadBlock, 1212, 3, 1, 2), false},
        {"1212 N4 = 2", Slave102Request(EIOOperation::ReadValue, 1212, 3, 2), false},
        {"1204 N3 = 300", Slave102Request(EIOOperation::ReadValue, 1204, 300, 1), false},
        {"1204 with an element index", Slave102Request(EIOOperation::ReadBlock, 1204, 5, 1, 2, 1), false},
        {"1212 N3 = 300", Slave102Request(EIOOperation::ReadValue, 1212, 300, 0), false},
        {"write 1212 N3 = 300", Slave102Request(EIOOperation::WriteBlock, 1212, 300, 1, 3), true},
        {"write 1212 N4 = 1 as 2", Slave102Request(EIOOperation::WriteBlock, 1212, 3, 1, 2), true},
        {"write 1102 N3 = 300", Slave102Request(EIOOperation::WriteBlock, 1102, 300, 0, 2), true},
        {"write 1102 as 3", Slave102Request(EIOOperation::WriteBlock, 1102, 10, 0, 3), true},
        {"write 1189 N3 = 300", Slave102Request(EIOOperation::WriteBlock, 1189, 300, 9, 2), true},
        {"write 1190 N3 = 300", Slave102Request(EIOOperation::WriteBlock, 1190, 300, 9, 2), true},
        {"write 1223 N3 = 300", Slave102Request(EIOOperation::WriteValue, 1223, 300, 0), true},
        {"write 1223 with N4", Slave102Request(EIOOperation::WriteValue, 1223, 2, 1), true},
        {"write 1183 with N3", Slave102Request(EIOOperation::WriteValue, 1183, 1, 0), true},
        {"write 1181 as 2", Slave102Request(EIOOperation::WriteBlock, 1181, 0, 0, 2), true},
    };
    Fixture f;
    Station& station = f.Station();
    // An inactive station also fails a read without sending, so without this line the refusals
    // below would prove nothing about the tags.
    station.SetActive();
    CValueHolder range = TimeRange();
    for (const STagCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const, while the request needs its value filled in and is passed by
        // non-const pointer, so each case works on a copy.
        SIORequest request = c.request;
        CValueHolder value;
        request.m_value = c.write ? range.Get() : value.Get();
        EXPECT_FALSE(c.write ? station.WriteTag(request.m_value, &request) : station.ReadTag(value, &request));
    }
    EXPECT_TRUE(station.Sent().empty());
    // A REE request whose block does not read as two times is refused too.
    CValueHolder text;
    // Two elements is the right length, and N3 = 10 with N4 = 9 is a request the block totals test
    // sends successfully. Only the element type is left as the reason for refusal.
    hvSetArray(text, MORVEL_TYPE_ARRAY_STR, 2);
    SIORequest ree = Slave102Request(EIOOperation::WriteBlock, 1189, 10, 9, 2);
    ree.m_value = text;
    EXPECT_FALSE(station.WriteTag(text, &ree));
    EXPECT_TRUE(station.Sent().empty());
}

// A recording primitive on the station shows which requests get past the meter's own handling:
// each one passed on leaves an entry in offers, whether or not the base station then succeeds.
TEST(CSlave102_ZIVTest, OtherTagsGoOnToThe102Station)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    SOfferLog offers;
    CRecordingPrimitive primitive(station, "P", offers);
    CValueHolder value;
    // The size of 10 would fit a voltage dip, so it is N4 = 11 alone that makes this a tag the
    // meter does not handle itself.
    SIORequest vtcd = Slave102Request(EIOOperation::ReadBlock, 1253, 0, 11, 10);
    EXPECT_FALSE(station.ReadTag(value, &vtcd));
    // A point read is the station's: its queued blocks (none yet) as a list.
    SIORequest point = Slave102Request(EIOOperation::ReadValue, 4, 139, 9);
    EXPECT_TRUE(station.ReadTag(value, &point));
    EXPECT_EQ(hvGetListCount(value), 0u);
    SIORequest write = Slave102Request(EIOOperation::WriteValue, 45, 0, 7);
    EXPECT_FALSE(station.WriteTag(value, &write));
    // Three entries for three requests, in order: the failed read and write were offered as well,
    // and so was the point read that gave an empty list.
    EXPECT_EQ(offers.Take(), (std::vector<std::string>{"P Read", "P Read", "P Write"}));
    EXPECT_TRUE(station.Sent().empty());
}

// The answer is scripted before ReadTag, because the call returns only once the answer has been
// taken. Each answer's type is the request's plus one: 8D gets 8E, CC gets CD, FD gets FE.
TEST(CSlave102_ZIVTest, ReadsSendTheirRequestAndGiveTheRecord)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    struct SCase {
        const char* what;
        SIORequest request;
        std::string sent;
        std::string answer;
        // Counts the elements of the one record inside the returned list, not the list itself,
        // which holds exactly one item.
        std::uint32_t count;  // elements of the record value
    };
    // ZIVCFG: octet 0 = 1, the protocol date at 9 (2026-01-01 12:00), the text at 18 "AB".
    const std::string cfg = "8E 01 05 01 00 00 01" + Zeros(8) + " 00 0C 01 01 1A" + Zeros(4) + " 41 42" + Zeros(226);
    // N2 is the request type plus 1000: 1141 sends 141 = 8D. For 1253 the record address comes
    // from N4: 3 goes out as DF = 223, which is 220 + 3, while 210 goes out unchanged as D2. The
    // configuration record after the six header octets is 1 + 8 + 5 + 4 + 2 + 226 = 246 octets
    // long.
    const SCase cases[] = {
        {"configuration", Slave102Request(EIOOperation::ReadBlock, 1141, 0, 0, 23), "3 8D 00 05 01 00 00", cfg, 23},
        {"record 205", Slave102Request(EIOOperation::ReadValue, 1204, 5, 1), "3 CC 01 05 01 00 05 01",
         "CD 01 05 01 00 05 01" + kTimeB + Zeros(83) + kTimeB + kTimeB + kTimeB + Zeros(3), 33},
        {"voltage dip 3", Slave102Request(EIOOperation::ReadBlock, 1253, 0, 3, 10), "3 FD 00 05 01 00 DF",
         "FE 01 05 01 00 DF" + Zeros(34) + kTimeB, 10},
        {"sequence", Slave102Request(EIOOperation::ReadBlock, 1253, 0, 210, 6), "3 FD 00 05 01 00 D2",
         "FE 01 05 01 00 D2 00 00 80 3F" + Zeros(20), 6},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        station.AnswerNext({c.answer});
        CValueHolder value;
        SIORequest request = c.request;
        ASSERT_TRUE(station.ReadTag(value, &request));
        EXPECT_EQ(station.Sent().back(), c.sent);
        ASSERT_EQ(hvGetListCount(value), 1u);
        EXPECT_EQ(hvGetCount(FirstOf(value)), c.count);
    }
    // The first configuration value and its text.
    station.AnswerNext({cfg});
    CValueHolder value;
    SIORequest request = Slave102Request(EIOOperation::ReadBlock, 1141, 0, 0, 23);
    ASSERT_TRUE(station.ReadTag(value, &request));
    const char* text = nullptr;
    // Index 10 counts elements, not octets: the text lies at octet 18 of the record. The zeros
    // after 41 42 must not become part of the string.
    ASSERT_TRUE(hvGetAtSTR(FirstOf(value), 10, &text));
    EXPECT_STREQ(text, "AB");
    // The sequence's first single.
    station.AnswerNext({"FE 01 05 01 00 D2 00 00 80 3F" + Zeros(20)});
    request = Slave102Request(EIOOperation::ReadBlock, 1253, 0, 210, 6);
    ASSERT_TRUE(station.ReadTag(value, &request));
    double first = 0;
    // The 24 octets of the sequence record make six singles of four octets. 00 00 80 3F, least
    // significant octet first, is 0x3F800000 = 1.0, which a double holds exactly, so an equality
    // check is sound.
    ASSERT_TRUE(hvGetAtR64(FirstOf(value), 0, &first));
    EXPECT_EQ(first, 1.0);
}

// The time-out is cut to one second so that the unanswered read ends quickly.
TEST(CSlave102_ZIVTest, ReadsFailOnAWrongCauseNoAnswerOrNoRecord)
{
    Fixture f({{"IEC.AppTimeout", 1}});
    Station& station = f.Station();
    CValueHolder value;
    SIORequest request = Slave102Request(EIOOperation::ReadBlock, 1141, 0, 0, 23);
    EXPECT_FALSE(station.ReadTag(value, &request));  // not active: nothing sent
    EXPECT_TRUE(station.Sent().empty());
    station.SetActive();
    // A negative answer.
    station.AnswerNext({"8E 01 45 01 00 00" + Zeros(246)});
    // Cause 45 is cause 5 with the negative bit 0x40 set. The record has its full 246 octets, so
    // the cause alone makes the read fail.
    EXPECT_FALSE(station.ReadTag(value, &request));
    // A bare echo of the request: it matches the request's key, but there is no record to give.
    station.AnswerNext({"8D 00 05 01 00 00"});
    EXPECT_FALSE(station.ReadTag(value, &request));
    // No answer within the application time-out.
    const auto started = std::chrono::steady_clock::now();
    SIORequest r204 = Slave102Request(EIOOperation::ReadValue, 1204, 5, 1);
    EXPECT_FALSE(station.ReadTag(value, &r204));
    // Shows that the read really waited and did not fail at once. The bound is 900 ms, a little
    // under the one-second time-out, to leave room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_TRUE(f.LogHas("Application timeout elapsed for command 'Read204'"));
    // The IDMAE read: row 212 is not a defined type, so its request is never sent.
    SIORequest idmae = Slave102Request(EIOOperation::ReadValue, 1212, 3, 0);
    EXPECT_FALSE(station.ReadTag(value, &idmae));
    EXPECT_TRUE(f.LogHas("App_AppendData failed, type 212 is not writable"));
    // Unlike a refused tag, this request gets as far as the encoder, so the scripted link does
    // hold an entry for it, with this text in place of octets.
    EXPECT_EQ(station.Sent().back(), "3 encoding failed");
}

// Covers the three kinds of write that wait for their answer inside WriteTag: one exchange for the
// contract, two in sequence for the parameters, and a clock value computed at the time of sending.
TEST(CSlave102_ZIVTest, ContractParametersAndClock)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    // Contract 2.
    station.AnswerNext({"DF 01 07 01 00 02 02 00 00 00"});
    CValueHolder contract;
    hvSetU32(contract, 2);
    // The 2 appears twice in the ASDU: N3 becomes the record address 02, and the written value
    // follows as four octets, 02 00 00 00.
    SIORequest write = Slave102Request(EIOOperation::WriteValue, 1223, 2, 0);
    EXPECT_TRUE(station.WriteTag(contract, &write));
    EXPECT_EQ(station.Sent().back(), "3 DF 01 06 01 00 02 02 00 00 00");
    // 47 is the activation confirmation 7 with the negative bit 0x40, which this write reports as
    // a failure.
    station.AnswerNext({"DF 01 47 01 00 02 02 00 00 00"});
    EXPECT_FALSE(station.WriteTag(contract, &write));

    // VTCD parameters: WriteParameters (answered 54), then ActivateParameters (answered 7).
    CValueHolder numbers;
    hvSetArray(numbers, MORVEL_TYPE_ARRAY_R64, 3);
    hvSetAtR64(numbers, 0, 1.15);
    hvSetAtR64(numbers, 1, 2.25);
    hvSetAtR64(numbers, 2, 3);
    // The numbers travel as hundredths in four octets: 1.15 is 115 = 73, 2.25 is 225 = E1, and 3
    // is 300 = 2C 01. A double holds 1.15 as slightly less than 1.15, so the product has to be
    // rounded; cutting it off could give 114 = 72.
    const std::string parameters = "CE 01 05 01 00 03 0C 09 02 73 00 00 00 E1 00 00 00 2C 01 00 00";
    std::string accepted = parameters;
    // Characters 6 and 7 are the third octet, the cause: 05 becomes 36, which is 54.
    accepted.replace(6, 2, "36");
    station.AnswerNext({accepted});
    station.AnswerNext({"CF 01 07 01 00 03 0C 09 02"});
    write = Slave102Request(EIOOperation::WriteBlock, 1212, 3, 1, 3);
    EXPECT_TRUE(station.WriteTag(numbers, &write));
    const std::vector<std::string> sent = station.Sent();
    ASSERT_GE(sent.size(), 2u);
    // The order matters as well as the content: the parameters are the last entry but one, and
    // their activation comes after them.
    EXPECT_EQ(sent[sent.size() - 2], "3 " + parameters);
    EXPECT_EQ(sent.back(), "3 CF 01 06 01 00 03 0C 09 02");
    // Activation refused: the write fails.
    hvSetArray(numbers, MORVEL_TYPE_ARRAY_R64, 3);
    station.AnswerNext({accepted});
    station.AnswerNext({"CF 01 47 01 00 03 0C 09 02"});
    EXPECT_FALSE(station.WriteTag(numbers, &write));
    // Not accepted: no activation is sent.
    const std::size_t before = station.Sent().size();
    hvSetArray(numbers, MORVEL_TYPE_ARRAY_R64, 3);
    // The same ASDU with its cause still 05 instead of 54 does not count as acceptance, so the
    // count below grows by one send, not two.
    station.AnswerNext({parameters});
    EXPECT_FALSE(station.WriteTag(numbers, &write));
    EXPECT_EQ(station.Sent().size(), before + 1);

    // The clock: now plus an hour, to the millisecond, as a 102 CP56 time.
    hvSetNowForTesting(1767268800.25);  // 2026-01-01 12:00:00.250 UTC
    station.AnswerNext({"B5 01 07 01 00 00" + kTimeB});
    CValueHolder offset;
    hvSetR64(offset, 3600);
    write = Slave102Request(EIOOperation::WriteValue, 1181);
    const bool set = station.WriteTag(offset, &write);
    TIMEX expected{};
    // The expected fields come from the library's own conversion of now plus 3600 seconds, so the
    // test does not write down an hour that could depend on the time zone.
    ASSERT_TRUE(hvTimeToX(TIME{1767268800 + 3600, 250, 0}, &expected));
    hvResetNowForTesting();
    EXPECT_TRUE(set);
    // substr(2) drops the link's leading "3 ". The rest is six header octets and seven of time, 13
    // in all.
    const std::vector<std::uint8_t> octets = OctetsOf(station.Sent().back().substr(2));
    ASSERT_EQ(octets.size(), 13u);
    EXPECT_EQ(HexOf(std::vector<std::uint8_t>(octets.begin(), octets.begin() + 6)), "B5 01 06 01 00 00");
    // The first two octets hold the milliseconds in the low ten bits and the seconds above them,
    // hence the factor 1024. Second 0 with 250 ms gives 250, sent as FA 00. The masks below keep
    // only the minute and hour bits of their octets.
    EXPECT_EQ(octets[6] | (octets[7] << 8), expected.second * 1024 + expected.millisecond);
    EXPECT_EQ(octets[8] & 0x3F, expected.minute);
    EXPECT_EQ(octets[9] & 0x1F, expected.hour);
    // An offset out of the time range, or no number: nothing sent.
    const std::size_t sends = station.Sent().size();
    hvSetR64(offset, 1e12);
    EXPECT_FALSE(station.WriteTag(offset, &write));
    EXPECT_TRUE(f.LogHas("REESetClock: offset"));
    hvSetSTR(offset, "soon");
    EXPECT_FALSE(station.WriteTag(offset, &write));
    EXPECT_EQ(station.Sent().size(), sends);
}

// OnActivated sends the password and waits for the mirror, so every answer is scripted before the
// call. A positive mirror keeps the station active and a negative one takes the Active flag away.
TEST(CSlave102_ZIVTest, ActivationWritesThePasswordAndARefusalDeactivates)
{
    Fixture f({{"IEC.Ziv.Password", kPassword}});
    Station& station = f.Station();
    EXPECT_EQ(station.GetPassword(), kPassword);
    const std::string password = "B7 01 06 01 00 00 E9 C3 17 5A";
    // Two rounds show that the password is written at each activation and not just at the first.
    for (int round = 0; round < 2; ++round) {
        station.SetActive();
        station.AnswerNext({"B7 01 07 01 00 00 E9 C3 17 5A"});
        station.OnActivated();
        EXPECT_TRUE(station.GetActivation().Has(EActivationFlags::Active));
    }
    EXPECT_EQ(station.Sent(), (std::vector<std::string>{"3 " + password, "3 " + password}));
    // The mirror went to the command alone.
    EXPECT_EQ(station.GetPointStore().GetEventCount(183, 0), 0u);
    EXPECT_EQ(station.GetPointStore().GetHistoryCount(), 0u);
    // Refused: deactivated.
    station.AnswerNext({"B7 01 47 01 00 00 E9 C3 17 5A"});
    // The station is still active from the second round, so the missing flag afterwards is the
    // effect of the refusal.
    station.OnActivated();
    EXPECT_FALSE(station.GetActivation().Has(EActivationFlags::Active));
    // A host write of the password gives the host the meter's mirror.
    station.SetActive();
    station.AnswerNext({"B7 01 07 01 00 00 E9 C3 17 5A"});
    CValueHolder value;
    hvSetU32(value, kPassword);
    SIORequest write = Slave102Request(EIOOperation::WriteValue, 1183);
    EXPECT_TRUE(station.WriteTag(value, &write));
    std::uint32_t mirrored = 0;
    // WriteTag uses value both ways: it goes in as a plain number and comes back as a list whose
    // first item is the mirrored password.
    EXPECT_TRUE(hvGetU32(FirstOf(value), &mirrored));
    EXPECT_EQ(mirrored, kPassword);
    EXPECT_EQ(station.GetPointStore().GetEventCount(183, 0), 0u);
    std::string all;
    for (const auto& line : f.Logger().Lines()) all += line.text;
    // The password must not show up in the log in any of these forms: decimal, hex in either case,
    // or the octets as sent.
    for (const char* secret : {"1511506921", "5A17C3E9", "5a17c3e9", "E9 C3 17 5A"}) {
        EXPECT_THAT(all, Not(HasSubstr(secret)));
    }
}

// A BLOCK9 record at IOA 9 (M_IB_TG_2, cause 5, record address 10): totals 1 to 8, then a ZIV time.
std::string Block9(int first)
{
    // Each of the eight entries is five octets, with the total in the first. first must not exceed
    // 248, since first + 7 has to fit the two hex digits of one octet. The closing time is 12:30
    // on 2026-01-01.
    std::string hex = "8B 01 05 01 00 0A 09";
    for (int i = 0; i < 8; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, " %02X 00 00 00 00", first + i);
        hex += entry;
    }
    return hex + " 1E 0C 01 01 1A";
}

// The command has two stages. WriteTag returns at the confirmation, while a command thread goes on
// to collect the termination and then holds back the end mark until the host has read the last
// block.
TEST(CSlave102_ZIVTest, BlockTotalsReturnAtTheConfirmationAndMarkTheEndAfterTheLastRead)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    CValueHolder range = TimeRange();
    SIORequest write = Slave102Request(EIOOperation::WriteBlock, 1189, 10, 9, 2);
    write.m_value = range;
    // WriteTag blocks until the confirmation, which is built here from the request actually sent,
    // so the write needs its own thread. The lambda refers to range and write; both are declared
    // before the future, whose destructor waits for the task, so they outlive it.
    auto written = std::async(std::launch::async, [&] { return station.WriteTag(range, &write); });
    ASSERT_TRUE(station.WaitSent(1));
    const std::string sent = station.Sent().at(0);
    // C_CB_NT_2, VSQ 1, cause 5, record 10, IOA 9, two CP40 times.
    EXPECT_EQ(sent.rfind("3 BD 01 05 01 00 0A 09 ", 0), 0u) << sent;
    std::string actcon = sent.substr(2);
    // With the link prefix gone, the cause is again at characters 6 and 7: 07 confirms the
    // activation and 0A (10) terminates it.
    actcon.replace(6, 2, "07");
    std::string actterm = sent.substr(2);
    actterm.replace(6, 2, "0A");
    station.Deliver(actcon);
    ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(written.get());
    // The blocks, then the termination: the point (189, 9) has the confirmation's and the
    // termination's causes, but no end mark while the host has not read the blocks.
    station.Deliver(Block9(1));
    station.Deliver(Block9(11));
    station.Deliver(actterm);
    // The absence of an end mark cannot be waited for, so the command thread gets a moment in
    // which it could wrongly write one. Two events, not three, then show that it held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(station.GetPointStore().GetEventCount(189, 9), 2u);
    EXPECT_TRUE(station.GetThreadedCommands().IsBusy());
    CValueHolder blocks;
    // Type 8B is 139, so the blocks queue at point (139, 9), apart from the causes at (189, 9).
    // Reading them is what lets the command finish, as WaitIdle shows next.
    EXPECT_EQ(station.ReadPointEvents(139, 9, blocks, false), 1);
    ASSERT_EQ(hvGetListCount(blocks), 2u);
    std::int32_t total = 0;
    // Index 7 of the first block is 1 + 7 = 8. The second block would give 11 + 7 = 18, so this
    // also checks that the blocks come in arrival order.
    EXPECT_TRUE(hvGetAtI32(FirstOf(blocks), 7, &total));
    EXPECT_EQ(total, 8);
    ASSERT_TRUE(station.WaitIdle());
    CValueHolder mark;
    EXPECT_EQ(station.ReadPointEvents(189, 9, mark, false), 1);
    // The confirmation's cause, the termination's cause and then -1, the end mark.
    EXPECT_EQ(Numbers(mark), (std::vector<std::int32_t>{7, 10, -1}));
    EXPECT_TRUE(f.LogHas("ExecuteOnThread - Execution finished(1)"));
}

TEST(CSlave102_ZIVTest, EventsBackToBackAndANegativeConfirmation)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    CValueHolder range = TimeRange();
    // The request is C_SP_NB_2 without IOA; its answers mirror it.
    CValueHolder cause;
    SIORequest write = Slave102Request(EIOOperation::WriteBlock, 1102, 10, 0, 2);
    write.m_value = range;
    // The write reports the cause of the confirmation through this value: 7, 0x47 when negative,
    // and -1 when no answer came.
    write.m_errorText = cause;
    // Confirmation and termination back to back, no events: the end mark follows at once.
    station.AnswerNext({"66 01 07 01 00 0A" + kTimes, "66 01 0A 01 00 0A" + kTimes});
    // The answers carry the fixed times of kTimes, not those taken from the range, so a
    // confirmation is accepted without its times having to repeat the request's.
    EXPECT_TRUE(station.WriteTag(range, &write));
    EXPECT_EQ(station.Sent().at(0).rfind("3 66 01 05 01 00 0A ", 0), 0u) << station.Sent().at(0);
    EXPECT_EQ(cause.I32(), 7);
    ASSERT_TRUE(station.WaitIdle());
    CValueHolder mark;
    EXPECT_EQ(station.ReadPointEvents(102, 0, mark, false), 1);
    EXPECT_EQ(Numbers(mark), (std::vector<std::int32_t>{7, 10, -1}));
    // Negative: a success, with the cause in the error text.
    station.AnswerNext({"66 01 47 01 00 0A" + kTimes});
    // Here a negative confirmation still returns true, unlike the contract write, so the host has
    // to look at the cause to tell the two apart.
    EXPECT_TRUE(station.WriteTag(range, &write));
    EXPECT_EQ(cause.I32(), 0x47);
    ASSERT_TRUE(station.WaitIdle());
    // No answer at all: a failure.
    station.AnswerNext({}, false);
    EXPECT_FALSE(station.WriteTag(range, &write));
    EXPECT_EQ(cause.I32(), -1);
}

// Stops the command thread in each of its two waits: before the termination has arrived, and after
// it, while an unread block remains.
TEST(CSlave102_ZIVTest, StopEndsTheTerminationWaitAndTheDrain)
{
    for (const bool terminated : {false, true}) {
        SCOPED_TRACE(terminated ? "in the drain" : "in the termination wait");
        Fixture f;
        Station& station = f.Station();
        station.SetActive();
        CValueHolder range = TimeRange();
        SIORequest write = Slave102Request(EIOOperation::WriteBlock, 1190, 10, 9, 2);
        write.m_value = range;
        // 1190: C_CB_NU_2 (0xBE); its blocks are M_IB_TK_2 (0x8C).
        station.AnswerNext({"BE 01 07 01 00 0A 09" + kTimes});
        ASSERT_TRUE(station.WriteTag(range, &write));
        if (terminated) {
            std::string block = Block9(1);
            // Block9 builds type 8B. Only the type octet is changed, so that the block belongs to
            // request 1190.
            block.replace(0, 2, "8C");
            station.Deliver(block);
            station.Deliver("BE 01 0A 01 00 0A 09" + kTimes);
            // Gives the command thread time to take the block and the termination, so that the
            // stop finds it in the drain and not in the earlier wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(station.GetThreadedCommands().IsBusy());
        const auto started = std::chrono::steady_clock::now();
        station.StopThread();
        // The bound shows that StopThread interrupts the wait, since neither the termination nor a
        // host read is coming to end it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
        EXPECT_FALSE(station.GetThreadedCommands().IsBusy());
        // After a stop the point holds no causes and no end mark, so the host cannot take the
        // cancelled request for a finished one.
        EXPECT_EQ(station.GetPointStore().GetEventCount(190, 9), 0u);
        if (terminated) {
            EXPECT_TRUE(f.LogHas("'REEActivateBlockTotals' cancelled while the host read its records"));
        }
    }
}

}  // namespace

namespace {

// The same request is judged under two protocols, so the answer has to depend on the configured
// role as well as on the tag. Only 1001 with N2 = 1183 counts as secret.
TEST(CSlave102_ZIVTest, OnlyAPasswordWriteOfTheMeterRoleIsASecretRequest)
{
    for (const std::uint32_t protocol : {1001u, 102u}) {
        Fixture f({{"IEC.Protocol", protocol}});
        CIECFactory& factory = static_cast<CIECFactory&>(f.Host().GetOwner());
        SIORequest write = Slave102Request(EIOOperation::WriteValue, 1183);
        EXPECT_EQ(factory.IsSecretRequest(write), protocol == 1001u) << protocol;
        // Changes nothing but N2, to the contract tag. That write is not secret under either
        // protocol.
        write.m_n2 = 1223;
        EXPECT_FALSE(factory.IsSecretRequest(write));
    }
}

}  // namespace
