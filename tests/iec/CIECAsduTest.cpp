// The protocol host's ASDU operations and frame log: the real hosts of the roles, with their own
// settings, type tables and element codecs.

#include "tests/iec/IECCodecTestSupport.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/IECVectorRows.h"

#include "iec/CIECBufferReader.h"
#include "iec/SIECDataUnitId.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"

#include <gtest/gtest.h>

using namespace iec_test;

namespace {

// These tests drive a real protocol host with hex frames and ASDUs and compare its frame log, its
// decoded values and the octets it writes back. Each calls Configure before MakeHost, so the host
// is built on the field sizes that the hex text uses. DecodeAsdu fills an identifier and a queue
// of items, and App_AppendData turns such a queue into octets again. The frame text comes from the
// fixture's logger, which is shared by all steps of a test and so is cleared before each traced
// frame.
class CIECAsduTest : public CIECHostFixture {
protected:
    std::string FramesText()
    {
        std::string out;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Frames) out += line.text;
        }
        return out;
    }
};

TEST_F(CIECAsduTest, A104HostTracesItsFramesAndDecodesWithItsSettings)
{
    Configure({{"IEC.Protocol", 104}, {"IEC.Octets.COT", 2}, {"IEC.Octets.CommonAddress", 2}, {"IEC.Octets.INFOOBJ", 3},
               {"IEC.UseBoolean.DIQ", 1}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->GetTypeInfo(31).name, "M_DP_TB_1");

    CBuffer frame;
    // 0E counts 14 octets: four control octets and a ten-octet ASDU. Control octets 00 00 02 00
    // give send number 0 and receive number 2 / 2 = 1; 0A 00 00 is address 10.
    Fill(frame, Hex("68 0E 00 00 02 00 03 01 03 00 07 00 0A 00 00 02"));
    m_logger->Clear();
    host->OnReceived(frame);
    EXPECT_EQ(FramesText(), "  << IFRAME[14] (SSeq=0,RSeq=1) [M_DP_NA_1=3,cnt=1,cot=3(spont),addr=7] ADDR=10"
                            " DIQ(dpi=2,bl=0,sb=0,nt=0,iv=0)");
    Fill(frame, Hex("68 04 0B 00 00 00"));
    m_logger->Clear();
    host->OnSent(frame);
    EXPECT_EQ(FramesText(), "  >> STARTDT CON");

    // The ASDU of that I-frame, decoded with the host's "IEC.UseBoolean.DIQ".
    CBuffer asdu;
    Fill(asdu, Hex("03 01 03 00 07 00 0A 00 00 02"));
    CIECBufferReader asduReader(asdu);
    SIECDataUnitId id;
    CDataQueue queue;
    ASSERT_TRUE(host->DecodeAsdu(asduReader, id, queue));
    ASSERT_EQ(queue.GetCount(), 1u);
    // Starts at 9 so that the 1 below must come from the decoded item: dpi=2 reads as 1 with the
    // boolean setting.
    std::uint32_t value = 9;
    EXPECT_TRUE(hvGetU32(queue.GetHead()->GetValue(), &value));
    EXPECT_EQ(value, 1u);

    // Written back with the host's field sizes.
    CBuffer out;
    ASSERT_TRUE(host->App_AppendData(out, queue));
    EXPECT_EQ(ToHex(out), "03 01 03 00 07 00 0A 00 00 02");
    // The size leaves out the three address octets and counts just the DIQ.
    EXPECT_EQ(host->GetInfoObjectSize(*queue.GetHead()), 1u);

    // An identifier for a station's command: the station's common address.
    TComPtr<CStation> station = host->FindOrCreateStation(12);
    ASSERT_TRUE(station);
    ASSERT_TRUE(host->MakeDataUnitId(id, *station, 6, 45, 1, 0));
    EXPECT_EQ(id.commonAddress, station->GetCommonAddress());
    EXPECT_EQ(id.vsq, 1);
}

TEST_F(CIECAsduTest, The102HostsReadTheRecordAddressAndGatherTheirCounters)
{
    for (const std::uint32_t protocol : {102u, 1001u}) {
        SCOPED_TRACE(protocol);
        Configure({{"IEC.Protocol", protocol}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 2},
                   {"IEC.Octets.INFOOBJ", 1}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        CBuffer asdu;
        // Two objects under one identifier: address 1 with counter 5 and address 2 with counter 6,
        // each followed by one more octet, then one time for both. They come out as a single item
        // holding an array.
        Fill(asdu, Hex("02 02 05 01 00 0B 01 05 00 00 00 00 02 06 00 00 00 00 " IEC_CP40));
        CIECBufferReader reader(asdu);
        SIECDataUnitId id;
        CDataQueue queue;
        ASSERT_TRUE(host->DecodeAsdu(reader, id, queue));
        EXPECT_EQ(id.recordAddress, 0x0B);
        ASSERT_EQ(queue.GetCount(), 1u);
        EXPECT_EQ(ValueText(queue.GetHead()->GetValue()), "[i32:5,i32:6]");

        // A request with its record address, then traced as a sent frame.
        auto* request = new CData(*host, 123, 0);
        request->DataUnitId() = SIECDataUnitId{123, 1, 6, 0, 1, 0x0B, 0};
        // Elements 1 to 4 become the octets 01 and 09 and the two times a minute apart; element 0
        // is left unset.
        hvSetArray(request->GetValue(), MORVEL_TYPE_ARRAY_HVAL, 5);
        hvSetAtU32(request->GetValue(), 1, 1);
        hvSetAtU32(request->GetValue(), 2, 9);
        TIME t{};
        t.seconds = static_cast<std::uint32_t>(LocalSeconds(2026, 3, 10, 10, 20, 0));
        hvSetAtTIME(request->GetValue(), 3, t);
        t.seconds += 60;
        hvSetAtTIME(request->GetValue(), 4, t);
        CDataQueue requests;
        requests.AddTail(request);
        CBuffer out;
        ASSERT_TRUE(host->App_AppendData(out, requests));
        EXPECT_EQ(ToHex(out), "7B 01 06 01 00 0B 01 09 " IEC_CP40 " " IEC_CP40B);
        m_host->StopAndRetire();
        // The host must be gone before the next pass configures and makes another.
        m_host.Reset();
    }
}

}  // namespace
