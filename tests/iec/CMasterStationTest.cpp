/*
 * Drives a controlled station through its two event queues, the choice and packing of one ASDU,
 * its link flags and its balanced polling. Most tests take one path: MakeRoleHost configures a
 * host, a station is made on it and linked, items are queued in class 1 or 2, and TakeClassData
 * fills a list that Describe turns into text such as "type 1 vsq 0x82: 1 2". The octet sizes have
 * to be configured before the host is made, and the station is linked before it queues, except
 * where offline intake is the subject. The packing and choosing rules sit in tables, so a new case
 * is usually a new row.
 */
#include "iec/CMasterStation.h"

#include "iec/EIECProtocol.h"
#include "kit/CBuffer.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/MasterStationTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The types are picked for how they pack: kSP may share one IOA in a sequence, kMEf and kSPTime
// carry an IOA per object, and kSC fills an ASDU alone.
constexpr std::uint16_t kSP = 1;       // M_SP_NA_1, flags 0x17
constexpr std::uint16_t kDP = 3;       // M_DP_NA_1
constexpr std::uint16_t kMEf = 13;     // M_ME_NC_1, flags 0x13: no sequence
constexpr std::uint16_t kSPTime = 30;  // M_SP_TB_1, flags 0x1B: no sequence
constexpr std::uint16_t kSC = 45;      // C_SC_NA_1, flags 0x03: one object per ASDU
constexpr std::uint16_t kEI = 70;      // M_EI_NA_1

class CMasterStationTest : public CIECHostFixture {
protected:
    // A host of the role with one-octet link address, two-octet common address, three-octet IOAs
    // and the role's cause octets (104 roles two).
    CIEC* MakeRoleHost(EIECProtocol protocol)
    {
        // Slave104 alone gets two cause octets. Any other value passed in, a 104 master included,
        // falls to one.
        const bool is104 = protocol == EIECProtocol::Slave104;
        Configure({{"IEC.Protocol", static_cast<std::uint32_t>(protocol)},
                   {"IEC.Octets.SlaveAddress", 1},
                   {"IEC.Octets.COT", is104 ? 2u : 1u},
                   {"IEC.Octets.CommonAddress", 2},
                   {"IEC.Octets.INFOOBJ", 3}});
        return MakeHost();
    }
};

// The room is what one ASDU has left for its objects once the link frame and the ASDU header
// (type, vsq, cause, common address) are taken off the packet size.
struct SRoomRow {
    const char* name;
    EIECProtocol protocol;
    std::int32_t maxPacket;
    std::uint8_t cotOctets;
    int room;
};

TEST(CMasterStationRoomTest, RoomForTheObjectsAsATable)
{
    // At 261 octets a 101 frame spends 8 on framing, control and address, which leaves 253, and
    // the header spends 1 + 1 + 1 + 2 = 5, so 248 remain. A 104 frame spends 6 and its header 6
    // with two cause octets: 20 - 6 - 6 = 8. A 104 ASDU ends at 249 octets, so 300 gives the same
    // 243 as 261. The result is not clamped at zero: 0 - 8 - 5 = -13.
    const SRoomRow rows[] = {
        {"101 at 261: 253 - 5", EIECProtocol::Slave101, 261, 1, 248},
        {"101 balanced at 261", EIECProtocol::Slave101Balanced, 261, 1, 248},
        {"104 at 261 with two cause octets: 249 - 6", EIECProtocol::Slave104, 261, 2, 243},
        {"101 at 20", EIECProtocol::Slave101, 20, 1, 7},
        {"104 at 20", EIECProtocol::Slave104, 20, 2, 8},
        {"101 at 0: below zero", EIECProtocol::Slave101, 0, 1, -13},
        {"104 at 0: below zero", EIECProtocol::Slave104, 0, 2, -12},
        {"104 capped at 253 octets", EIECProtocol::Slave104, 300, 2, 243},
    };
    for (const SRoomRow& row : rows) {
        SCOPED_TRACE(row.name);
        SIECFieldSizes sizes;
        sizes.linkAddressOctets = 1;
        sizes.cotOctets = row.cotOctets;
        sizes.commonAddressOctets = 2;
        // The IOA size does not lower the room: 248 holds although it is three here. The packing
        // counts it per object in a list and once in a sequence.
        sizes.ioaOctets = 3;
        EXPECT_EQ(CMasterStation::ComputeRoom(static_cast<std::int32_t>(row.protocol), row.maxPacket, sizes), row.room);
    }
}

struct SObject {
    std::uint16_t type;
    std::uint32_t ioa;
    // Cause 3 (spontaneous) applies unless a row names another. One ASDU carries one cause, so a
    // differing cause splits the queue.
    std::uint8_t cot = 3;
};

// In the expected text the top bit of vsq (0x80) marks a sequence, which sends only the first IOA,
// and the low seven bits count the objects: 0x8A is a sequence of ten, 0x0A a list of ten.
struct SPackRow {
    const char* name;
    EIECProtocol protocol;
    std::uint32_t maxPacket;
    std::vector<SObject> objects; // queued in class 1, oldest first
    const char* first;            // the first ASDU taken
    std::size_t left;             // items left in class 1
};

// The IOAs are consecutive, so a type that allows it can go as a sequence.
std::vector<SObject> Objects(std::uint16_t type, std::uint32_t from, std::uint32_t count)
{
    std::vector<SObject> objects;
    for (std::uint32_t k = 0; k < count; ++k) objects.push_back({type, from + k});
    return objects;
}

TEST_F(CMasterStationTest, PackingOneAsduAsATable)
{
    // A single point takes one octet and an IOA three. In a room of 7 a sequence holds 3 + 4 = 7,
    // so four points, while a list holds one. A room of 8 gives five. A float with its quality
    // takes 5 + 3 = 8, so 243 / 8 = 30 of the 60 go. A time-tagged point needs 11 octets and does
    // not fit in 8, yet one object is taken anyway, as it is with a room below zero; otherwise the
    // queue would never drain. When sequence and list would carry equally many, the sequence wins.
    const SPackRow rows[] = {
        {"ten single points in a row: one sequence", EIECProtocol::Slave101, 261, Objects(kSP, 1, 10),
         "type 1 vsq 0x8A: 1 2 3 4 5 6 7 8 9 10", 0},
        {"a gap: a list", EIECProtocol::Slave101, 261, {{kSP, 1}, {kSP, 2}, {kSP, 5}}, "type 1 vsq 0x03: 1 2 5", 0},
        {"time-tagged points never go as a sequence", EIECProtocol::Slave101, 261, Objects(kSPTime, 1, 10),
         "type 30 vsq 0x0A: 1 2 3 4 5 6 7 8 9 10", 0},
        {"another cause ends the look-ahead", EIECProtocol::Slave101, 261,
         {{kSP, 1}, {kSP, 2}, {kSP, 3, 20}, {kSP, 4}}, "type 1 vsq 0x82: 1 2", 2},
        {"other types are skipped", EIECProtocol::Slave101, 261, {{kSP, 1}, {kDP, 7}, {kSP, 2}},
         "type 1 vsq 0x82: 1 2", 1},
        {"127 objects at most", EIECProtocol::Slave101, 261, Objects(kSP, 1, 130), nullptr, 3},
        {"104 floats fill the room as a list", EIECProtocol::Slave104, 261, Objects(kMEf, 1, 60), nullptr, 30},
        {"101 at 20: four in a sequence", EIECProtocol::Slave101, 20, Objects(kSP, 1, 10), "type 1 vsq 0x84: 1 2 3 4", 6},
        {"101 at 20 without a run: one", EIECProtocol::Slave101, 20, {{kSP, 1}, {kSP, 3}, {kSP, 5}},
         "type 1 vsq 0x81: 1", 2},
        {"104 at 20: five in a sequence", EIECProtocol::Slave104, 20, Objects(kSP, 1, 10), "type 1 vsq 0x85: 1 2 3 4 5",
         5},
        {"104 at 20, time tags do not fit: one", EIECProtocol::Slave104, 20, Objects(kSPTime, 1, 3),
         "type 30 vsq 0x01: 1", 2},
        {"101 at 0: one object each", EIECProtocol::Slave101, 0, Objects(kSP, 1, 3), "type 1 vsq 0x81: 1", 2},
        {"104 at 0: one object each", EIECProtocol::Slave104, 0, Objects(kMEf, 1, 3), "type 13 vsq 0x01: 1", 2},
        {"a command answer goes alone", EIECProtocol::Slave104, 261, {{kSC, 1, 7}, {kSC, 2, 7}}, "type 45 vsq 0x01: 1",
         1},
    };
    // The role is fixed when the host is made, so the table is walked once per role and the rows
    // of the other role are skipped.
    for (const EIECProtocol protocol : {EIECProtocol::Slave101, EIECProtocol::Slave104}) {
        CIEC* host = MakeRoleHost(protocol);
        ASSERT_NE(host, nullptr);
        for (const SPackRow& row : rows) {
            if (row.protocol != protocol) continue;
            SCOPED_TRACE(row.name);
            // The packet size can change from row to row on the same host; it is set before the
            // row's station is made.
            host->GetConfig().SetNumber("IEC.MaxPacketSize", row.maxPacket);
            TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
            station->SetLinked(true);
            for (const SObject& object : row.objects) {
                // Queue order is row order. It matters because the oldest item decides the type
                // and cause that the look-ahead collects.
                ASSERT_EQ(station->AddClass1Event(MakeItem(*station, object.type, object.ioa, object.cot)), 0);
            }
            CDataQueue out;
            std::uint32_t from = 0;
            ASSERT_TRUE(station->TakeClassData(out, CMasterStation::kClass1, &from));
            EXPECT_EQ(from, CMasterStation::kClass1);
            // Rows without a text rely on the count left: 130 - 3 = 127 objects, the most that
            // seven bits can hold, and 60 - 30 = 30 floats.
            if (row.first) {
                EXPECT_EQ(CTestMasterStation::Describe(out), row.first);
            }
            // Items that were passed over have to stay queued. With cause 20 in third place both
            // it and the point behind it remain, so the look-ahead stops there, whereas a foreign
            // type is stepped over and only that item remains.
            EXPECT_EQ(station->GetClass1List().GetCount(), row.left);
            // The packed list builds one ASDU.
            CBuffer asdu;
            EXPECT_TRUE(host->App_AppendData(asdu, out)) << m_logger->Text();
            station->GetClass1List().RemoveAll();
        }
        // Each role runs on a host of its own, so this one is stopped and released before the next
        // pass makes another.
        if (m_host) m_host->StopAndRetire();
        m_host.Reset();
    }
}

TEST_F(CMasterStationTest, PackingLogsItsFigures)
{
    CIEC* host = MakeRoleHost(EIECProtocol::Slave101);
    ASSERT_NE(host, nullptr);
    TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
    station->SetLinked(true);
    for (std::uint32_t ioa = 1; ioa <= 10; ++ioa) ASSERT_EQ(station->AddClass1Event(MakeItem(*station, kSP, ioa)), 0);
    CDataQueue out;
    ASSERT_TRUE(station->TakeClassData(out, CMasterStation::kClass1));
    // Each pair gives the sequence first and the list second. With 248 octets a sequence could
    // hold 248 - 3 = 245 points, capped at 127, and a list 248 / 4 = 62. Ten are queued in one
    // run, so both could use 10, and the tie goes to the sequence (seq=128 is the 0x80 bit).
    EXPECT_TRUE(LogHas("Sequence of type 1 (cot 3):  fit(127,62) have(10,10) use(10,10) count=10 seq=128"))
        << m_logger->Text();
}

struct STakeRow {
    const char* name;
    std::uint32_t class1;  // items queued in class 1 (IOA 100 on)
    std::uint32_t class2;  // items queued in class 2 (IOA 200 on)
    // A mask of the classes the request accepts: 1, 2, or 3 for both.
    std::uint32_t classes;
    std::uint32_t class1MayRespond2;
    std::uint32_t class2MayRespond1;
    std::uint32_t from;    // 0: no data
};

TEST_F(CMasterStationTest, ChoosingTheDataOfARequestAsATable)
{
    // Class 1 wins whenever the request accepts it and it holds data. The two settings matter only
    // when the requested class is empty: each lets the other class answer in its place. With both
    // classes requested neither setting is needed.
    const STakeRow rows[] = {
        {"class 1 first", 1, 1, 1, 0, 0, 1},
        {"class 1 request, only class 2, not allowed", 0, 1, 1, 0, 0, 0},
        {"class 1 request, only class 2, allowed", 0, 1, 1, 1, 0, 2},
        {"class 2 request takes class 2", 1, 1, 2, 0, 0, 2},
        {"class 2 request, only class 1, not allowed", 1, 0, 2, 0, 0, 0},
        {"class 2 request, only class 1, allowed", 1, 0, 2, 0, 1, 1},
        {"both: class 1 first", 1, 1, 3, 0, 0, 1},
        {"both: class 2 when class 1 is empty", 0, 1, 3, 0, 0, 2},
        {"nothing queued", 0, 0, 3, 1, 1, 0},
    };
    CIEC* host = MakeRoleHost(EIECProtocol::Slave101);
    ASSERT_NE(host, nullptr);
    for (const STakeRow& row : rows) {
        SCOPED_TRACE(row.name);
        host->GetConfig().SetNumber("IEC.Class1MayRespondClass2", row.class1MayRespond2);
        host->GetConfig().SetNumber("IEC.Class2MayRespondClass1", row.class2MayRespond1);
        TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
        station->SetLinked(true);
        for (std::uint32_t k = 0; k < row.class1; ++k) station->AddClass1Event(MakeItem(*station, kSP, 100 + k));
        for (std::uint32_t k = 0; k < row.class2; ++k) station->AddClass2Event(MakeItem(*station, kDP, 200 + k));
        // The ACD bit tells the controlling side that class 1 data waits. Class 2 data alone must
        // not raise it, and it is read before the take, which may empty the queue.
        EXPECT_EQ(station->GetAcdBit(), row.class1 != 0 ? CMasterStation::kAcdBit : 0);
        CDataQueue out;
        // Starts at a value that no class has, so the row without data proves that a failed take
        // writes 0.
        std::uint32_t from = 9;
        EXPECT_EQ(station->TakeClassData(out, row.classes, &from), row.from != 0);
        EXPECT_EQ(from, row.from);
        if (row.from == 1) {
            // Class 1 holds only kSP and class 2 only kDP, so the type confirms the queue. A lone
            // queued item goes as a list of one, 0x01; the 0x81 in the packing table comes from
            // picking one of several candidates.
            EXPECT_EQ(CTestMasterStation::Describe(out), "type 1 vsq 0x01: 100");
        } else if (row.from == 2) {
            EXPECT_EQ(CTestMasterStation::Describe(out), "type 3 vsq 0x01: 200");
        }
    }
}

TEST_F(CMasterStationTest, TheEndOfInitialisationLeavesFirst)
{
    CIEC* host = MakeRoleHost(EIECProtocol::Slave101);
    ASSERT_NE(host, nullptr);
    // With this at 0 a class 1 request could not normally be answered from class 2, so what
    // follows shows that type 70 passes that rule.
    host->GetConfig().SetNumber("IEC.Class1MayRespondClass2", 0);
    TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
    station->SetLinked(true);
    ASSERT_EQ(station->AddClass1Event(MakeItem(*station, kSP, 1)), 0);
    ASSERT_EQ(station->AddClass2Event(MakeItem(*station, kDP, 2)), 0);
    // It goes into class 2 after another item is already there, and still has to leave before that
    // item and before the class 1 event.
    station->QueueNewData(station->GetClass2List(), 4, kEI, 0, 0, true);
    CDataQueue out;
    std::uint32_t from = 0;
    ASSERT_TRUE(station->TakeClassData(out, CMasterStation::kClass1, &from));
    EXPECT_EQ(from, CMasterStation::kClass2);
    EXPECT_EQ(CTestMasterStation::Describe(out), "type 70 vsq 0x01: 0");
    // Emptied so that the next description covers the second take alone.
    out.RemoveAll();
    ASSERT_TRUE(station->TakeClassData(out, CMasterStation::kClass1, &from));
    EXPECT_EQ(CTestMasterStation::Describe(out), "type 1 vsq 0x01: 1");
}

// An item whose type cannot be encoded is turned away on entry, before it can sit in a queue and
// fail when an ASDU is built.
TEST_F(CMasterStationTest, IntakeRefusesWhatWouldNotEncode)
{
    CIEC* host = MakeRoleHost(EIECProtocol::Slave101);
    ASSERT_NE(host, nullptr);
    TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
    station->SetLinked(true);
    const struct {
        const char* name;
        std::uint16_t type;
    } rows[] = {{"no table row", 22}, {"type id past the table", 300}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(station->AddClass1Event(MakeItem(*station, row.type, 1)), kIECErrBadValue);
        EXPECT_EQ(station->AddClass2Event(MakeItem(*station, row.type, 1)), kIECErrBadValue);
    }
    EXPECT_TRUE(station->GetClass1List().IsEmpty());
    EXPECT_TRUE(station->GetClass2List().IsEmpty());
    // Two types, each tried on both classes, make four refusals.
    EXPECT_EQ(station->GetClassBufferStats().encodeRefused, 4u);
    // Offline with a buffer of one: a refused value trims nothing.
    host->GetConfig().SetNumber("IEC.OfflineClass1.EnableBuffering", 1);
    host->GetConfig().SetNumber("IEC.OfflineClass1.BufferSize", 1);
    station->SetLinked(false);
    ASSERT_EQ(station->AddClass1Event(MakeItem(*station, kSP, 1)), 0);
    // The check has to come before the buffer makes space. If the oldest item were dropped first,
    // the refused one would leave the queue empty instead of holding 1.
    EXPECT_EQ(station->AddClass1Event(MakeItem(*station, 22, 2)), kIECErrBadValue);
    EXPECT_EQ(station->GetClass1List().GetCount(), 1u);
}

TEST_F(CMasterStationTest, AlwaysInServiceAndTheStationOperations)
{
    CIEC* host = MakeRoleHost(EIECProtocol::Slave104);
    ASSERT_NE(host, nullptr);
    TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
    // A new station is in service at once, without a link. LinkActive follows the link alone,
    // while Active outlasts both ways of losing it below.
    EXPECT_TRUE(station->GetActivation().Has(EActivationFlags::AlwaysActive));
    EXPECT_TRUE(station->GetActivation().Has(EActivationFlags::Active));
    EXPECT_FALSE(station->GetActivation().Has(EActivationFlags::LinkActive));
    EXPECT_TRUE(station->Activate());
    EXPECT_TRUE(station->PollData());
    // Sending is refused while there is no link; the arguments here carry no data either.
    EXPECT_FALSE(station->SendUserData(nullptr, -1));
    station->SetLinked(true);
    station->Disconnect(false);
    EXPECT_TRUE(LogHas("Disconnecting station..."));
    EXPECT_FALSE(station->GetActivation().Has(EActivationFlags::LinkActive));
    EXPECT_TRUE(station->GetActivation().Has(EActivationFlags::Active));
    station->SetLinked(true);
    station->OnInterfaceDisconnected();
    EXPECT_FALSE(station->GetActivation().Has(EActivationFlags::LinkActive));
    EXPECT_EQ(station->GetDirBit(), 0);
    // The opposite of the controlling stations' rule: inverted, the controlled side sends DIR 1.
    host->GetConfig().SetNumber("IEC.InvertDIR", 1);
    // DIR is the top bit of the link control octet, hence 0x80. The check uses a station made
    // after the setting changed.
    EXPECT_EQ(MakeMasterStation(*host, 6)->GetDirBit(), 0x80);
    EXPECT_FALSE(LogHas("ASSERT FAILED"));
}

TEST_F(CMasterStationTest, UnbalancedRoleAssertsOnTheDirBit)
{
    CIEC* host = MakeRoleHost(EIECProtocol::Slave101);
    ASSERT_NE(host, nullptr);
    TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
    // Unbalanced frames have no DIR bit, so asking for it logs an assertion. The call still
    // returns 0 and the program goes on.
    EXPECT_EQ(station->GetDirBit(), 0);
    EXPECT_TRUE(LogHas("ASSERT FAILED on CMasterStation.cpp(")) << m_logger->Text();
}

// In the balanced role the station sends by itself: each Poll sends at most one ASDU, taken by the
// same packing as a request.
TEST_F(CMasterStationTest, BalancedPollSendsUnsolicitedData)
{
    CIEC* host = MakeRoleHost(EIECProtocol::Slave104);
    ASSERT_NE(host, nullptr);
    TComPtr<CTestMasterStation> station = MakeMasterStation(*host);
    station->SetLinked(true);
    ASSERT_EQ(station->AddClass2Event(MakeItem(*station, kSP, 1)), 0);
    ASSERT_EQ(station->AddClass2Event(MakeItem(*station, kSP, 2)), 0);
    ASSERT_EQ(station->AddClass2Event(MakeItem(*station, kDP, 3)), 0);
    std::uint32_t wait = 100;
    station->Poll(wait);
    // A poll that sent something cuts the wait to 10 so that the next one comes soon.
    EXPECT_EQ(wait, 10u);
    station->Poll(wait);
    // Set back to 100, because the polls before left it at 10 and an idle poll would look the same
    // as a busy one.
    wait = 100;
    station->Poll(wait);
    EXPECT_EQ(wait, 100u);
    const std::vector<std::string> expected = {"Unsolicited type 1 vsq 0x82: 1 2 from 2",
                                               "Unsolicited type 3 vsq 0x01: 3 from 2"};
    EXPECT_EQ(station->Calls(), expected);
    // Nothing leaves while the link is down or may not send.
    ASSERT_EQ(station->AddClass1Event(MakeItem(*station, kSP, 4)), 0);
    // The two conditions are tried one at a time: first linked but not allowed to send, then
    // allowed but without a link. The class 1 item is ready both times, so an extra call would
    // show a missing check.
    station->m_canSend = false;
    station->Poll(wait);
    station->m_canSend = true;
    station->SetLinked(false);
    station->Poll(wait);
    EXPECT_EQ(station->Calls().size(), 2u);
}

} // namespace
