// The meter records against the independent peer (tests/peers/iec60870.py, profile 1001): what the
// meter sends, as the peer reads it, and the requests the driver encodes, as the peer reads them.

#include "tests/iec/ZivVectorRows.h"

#include "iec/ZivSettingsRecords.h"
#include "tests/support/CPeerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace iec_test;
using testing::HasSubstr;

namespace {

// An FT1.2 variable frame (link address 1) around an ASDU.
std::string FrameHex(const std::vector<std::uint8_t>& asdu)
{
    // Both length octets count the ASDU plus the control octet 0x08 and the link address 0x01, so
    // a 10-octet ASDU gives 0C 0C. The ASDU may hold at most 253 octets, because the cast keeps
    // only the low eight bits.
    std::vector<std::uint8_t> frame{0x68, static_cast<std::uint8_t>(asdu.size() + 2),
                                    static_cast<std::uint8_t>(asdu.size() + 2), 0x68, 0x08, 0x01};
    frame.insert(frame.end(), asdu.begin(), asdu.end());
    // The checksum starts at index 4, after the 68 L L 68 header, and so covers control, address
    // and ASDU. The cast below reduces the sum modulo 256.
    unsigned sum = 0;
    for (std::size_t i = 4; i < frame.size(); ++i) sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(sum));
    frame.push_back(0x16);
    return ToHex(frame.data(), static_cast<std::uint32_t>(frame.size()));
}

class CIEC102ZivPeerIntegrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        bool mustFail = false;
        const std::string missing = CPeerProcess::MissingTool("python3", mustFail);
        if (!missing.empty()) {
            // Either macro returns from SetUp, and GoogleTest then leaves out the test body, so
            // Decode is not reached without the tool.
            if (mustFail) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
    }
    // The peer's reading of one frame (one JSON line).
    std::string Decode(const std::string& hex)
    {
        // Starting at -1 makes the check below fail unless the run reports 0.
        int code = -1;
        // The octets are separated by spaces, so the quotes keep the frame a single argument.
        const std::string out = CPeerProcess::RunTool(
            "python3 '" + CPeerProcess::PeersFolder() + "/iec60870.py' decode --profile 1001 --link 1 '" + hex + "'", code);
        EXPECT_EQ(code, 0) << out;
        return out;
    }
};

TEST_F(CIEC102ZivPeerIntegrationTest, ThePeerReadsTheMeterRecordsAlike)
{
    CZivBench bench;
    struct SCase {
        std::uint8_t type;
        std::uint8_t record;
        std::uint8_t ioa;
        std::string elements;
        std::vector<std::string> fields;  // parts of the peer's JSON
    };
    const SCase cases[] = {
        {205, 11, 1, kZiv205, {"\"u24\": 1193046", "\"i16\": -7", "[0.5, -1]", "[10.5, -11]", "2026-03-10 10:20:01.000"}},
        {142, 0, 0, ZivCfg(), {"\"text\": \"M\\u00edter\"", "\"tenths\": [1234.5, 10.0, 0.0, 429496729.5]",
                               "\"u32\": 84281096", "\"text\": \"2026-12-25 12:30\""}},
        {139, 0, 10, kBlock10, {"\"total\": -5", "[\"AL\", \"IV\"]", "[\"CY\", \"CA\"]", "2026-03-10 10:20"}},
        {140, 0, 9, kBlock9, {"\"total\": 8", "2026-03-10 10:20"}},
        {139, 0, 11, kBlock11, {"\"total\": -1", "[\"IV\"]"}},
        {139, 0, 12, "", {"\"BLOCK\": {}"}},
        {1, 0, 0, "05 07 " ZIV_CP56, {"\"sva\": 5", "\"spq\": 3", "\"bit0\": 1"}},
        {254, 223, 0, kVtcd, {"\"duration\": 150", "\"before\": [230.5, 231.0, 229.25]", "\"values\": [258, 772, 1286]"}},
        {254, 210, 0, kSequence, {"\"sequence\": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]"}},
        {211, 3, 0, kIdmae, {"\"idmae\": \"M\\u00edter 1\"", "\"lng\": 20"}},
        {211, 3, 0, kVtcdParameters, {"\"numbers\": [123.45, 2.0, 0.0]"}},
        {223, 2, 0, "02 00 00 00", {"\"CONTRACT\": 2"}},
    };
    for (const SCase& c : cases) {
        const SIECTypeInfo& info = bench.Info(c.type);
        SCOPED_TRACE(info.name);
        const std::string out = Decode(FrameHex(ZivAsdu(info, 5, c.record, c.ioa, c.elements)));
        // An error reported inside the JSON is checked apart from the exit code that Decode looks
        // at.
        EXPECT_THAT(out, testing::Not(HasSubstr("\"error\""))) << out;
        EXPECT_THAT(out, HasSubstr("\"name\": \"" + std::string(info.name) + "\"")) << out;
        for (const std::string& field : c.fields) EXPECT_THAT(out, HasSubstr(field)) << out;
    }
}

TEST_F(CIEC102ZivPeerIntegrationTest, ThePeerReadsTheRequestsAsEncoded)
{
    const CFrozenClock clock(LocalSeconds(2026, 3, 10, 10, 5, 0));
    CZivBench bench;
    // Builds one item the way the driver gets a request: the selector travels in the item's
    // quality and the caller's function fills the value. The codec then encodes a queue of that
    // one item, and FrameHex wraps the octets for the peer.
    auto encode = [&](std::uint8_t type, std::uint8_t cause, std::uint8_t record, std::uint32_t selector,
                      const std::function<void(HVALUE)>& fill) {
        CData* item = bench.NewItem(type, 0);
        SIECDataUnitId& id = item->DataUnitId();
        id.typeId = type;
        id.vsq = 1;
        id.cot = cause;
        id.commonAddress = 0x0107;
        id.recordAddress = record;
        item->SetQuality(selector);
        fill(item->GetValue());
        CDataQueue queue;
        queue.AddTail(item);
        CBuffer out;
        EXPECT_TRUE(bench.Codec().App_AppendData(out, queue));
        return FrameHex(std::vector<std::uint8_t>(out.GetData(), out.GetData() + out.GetLength()));
    };
    // The parameters 1.15, 2.25 and 3 go out as 115, 225 and 300 hundredths.
    std::string out = Decode(encode(206, 5, 3, ziv::kSelectorVtcdParameters, [](HVALUE v) {
        // 1.15 has no exact binary form: times 100 it comes out just under 115, so cutting off the
        // fraction would send 114. The expected 115 holds the encoder to rounding.
        hvSetArray(v, MORVEL_TYPE_ARRAY_R64, 3);
        hvSetAtR64(v, 0, 1.15);
        hvSetAtR64(v, 1, 2.25);
        hvSetAtR64(v, 2, 3);
    }));
    EXPECT_THAT(out, HasSubstr("\"hundredths\": [115, 225, 300]")) << out;
    EXPECT_THAT(out, HasSubstr("\"ra\": 3")) << out;
    // C3 AD is the UTF-8 form of U+00ED, which the peer must give back as one character. The
    // letter after \xAD must not be a hexadecimal digit, or the compiler would read it as part of
    // the escape.
    out = Decode(encode(206, 5, 3, ziv::kSelectorIdmae, [](HVALUE v) { hvSetSTR(v, "M\xC3\xADter 1"); }));
    EXPECT_THAT(out, HasSubstr("\"idmae\": \"M\\u00edter 1\"")) << out;
    out = Decode(encode(223, 6, 2, 0, [](HVALUE v) { hvSetU32(v, 2); }));
    EXPECT_THAT(out, HasSubstr("\"CONTRACT\": 2")) << out;
    // The value stays unfilled here: this request takes its content from the type and the
    // selector, the same selector that went with the three parameters above.
    out = Decode(encode(207, 6, 3, ziv::kSelectorVtcdParameters, [](HVALUE) {}));
    EXPECT_THAT(out, HasSubstr("\"AJUSTES\": {\"cnj\": 9, \"grp\": 2, \"lng\": 12}")) << out;
}

}  // namespace
