// The codec's byte vectors judged from outside: the independent peer (tests/peers/iec60870.py)
// decodes every row in frames of several profiles, with no error and the same type, cause, common
// address and IOA, and its encoding of what it read gives our octets back; tshark reads the same
// frames with no "Malformed" and the same type, cause, common address and IOA (101 and 104; 102 has
// no tshark dissector). Without python3 or tshark the test skips with a message, unless CI=true.

#include "tests/iec/IECCodecTestSupport.h"
#include "tests/iec/IECVectorRows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace iec_test;

namespace {

// CheckProfile turns each vector row into a whole link frame with MakeFrame and passes the frames
// as hex lines through files in a temporary folder to the outside programs. An SFrame keeps the
// octets together with the type and addresses the readers must report, and results are matched to
// frames by line index, so order and line count matter. The peer's JSON is checked, compared with
// our own decoding in CompareValues, and fed back for encoding. Where a dissector exists, the same
// hex lines then become a capture for tshark.
bool InCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

bool HasProgram(const char* name)
{
    // The shell looks the name up in PATH; only its exit status counts, so its output is thrown
    // away.
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a shell command and gives its standard output.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A command that can't be started gives an empty text, and the exit status of one that ran is
    // not reported. Callers notice a failure by the number of lines they get.
    if (!pipe) return out;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Skipping empty lines keeps line i of an answer in step with frame i.
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The JSON text holds "key": value (value not followed by another digit).
bool HasField(const std::string& json, const std::string& key, std::uint32_t value)
{
    const std::string needle = "\"" + key + "\": " + std::to_string(value);
    for (std::size_t at = json.find(needle); at != std::string::npos; at = json.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        // The digit test keeps \"ca\": 7 from matching in \"ca\": 71; the loop then goes on to the
        // next occurrence, as a key can appear more than once.
        if (end >= json.size() || json[end] < '0' || json[end] > '9') return true;
    }
    return false;
}

// tshark 4.0's 101 dissector reads a three-octet IOA for these types, whatever asdu_ioa_len says
// (the peer checks their IOA instead).
bool TsharkReadsThreeOctetIoa(std::uint8_t type)
{
    for (std::uint8_t t : {17, 18, 19, 20, 38, 39, 40, 102, 104, 106, 107, 113}) {
        if (t == type) return true;
    }
    return false;
}

// The number after "key": in json, or inside the object after it the number after "field":.
bool PeerNumber(const std::string& json, const std::string& key, const char* field, double& out)
{
    std::size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return false;
    // The 4 covers the two quotes, the colon and the space around the key.
    at += key.size() + 4;
    if (field) {
        if (json[at] != '{') return false;
        // Searching from the brace passes over a field of the same name that stands earlier in the
        // line.
        at = json.find("\"" + std::string(field) + "\": ", at);
        if (at == std::string::npos) return false;
        at += std::string(field).size() + 4;
    }
    char* end = nullptr;
    out = std::strtod(json.c_str() + at, &end);
    // strtod leaves end at its start when it finds no number, so a quoted text as the value gives
    // false.
    return end != json.c_str() + at;
}

// The "text" of the time element key in json.
std::string PeerTimeText(const std::string& json, const std::string& key)
{
    std::size_t at = json.find("\"" + key + "\": {");
    if (at == std::string::npos) return "";
    at = json.find("\"text\": \"", at);
    if (at == std::string::npos) return "";
    // Nine is the length of the searched text up to and including the opening quote of the value.
    at += 9;
    return json.substr(at, json.find('"', at) - at);
}

// How the peer shows the first element of a 101/104 object, and what our value is in its terms.
struct SPeerElement {
    // Matched against the first element code of the type's table entry.
    std::uint8_t code;
    const char* key;
    const char* field; // null: the element is a number
    // With 0.001 a peer number of 1500 must equal 1.5 in our value.
    double scale;      // our value = peer number x scale
};

// CompareValues looks up the first element here; a code with no entry gets no value comparison, so
// a new element type needs a row to be checked.
const SPeerElement kPeerElements[] = {
    {1, "SIQ", "spi", 1},  {2, "DIQ", "dpi", 1},   {5, "VTI", "value", 1}, {6, "NVA", nullptr, 1},
    {7, "SVA", nullptr, 0.1}, {8, "R32", nullptr, 1}, {9, "BCR", "counter", 1}, {10, "SEP", "es", 1},
    {13, "BSI", nullptr, 1}, {14, "FBP", nullptr, 1}, {15, "SCO", "scs", 1}, {16, "DCO", "dcs", 1},
    {17, "RCO", "rcs", 1}, {20, "CP16Time2a", nullptr, 0.001}, {21, "COI", "cause", 1}, {22, "QOI", nullptr, 1},
    {25, "QPA", nullptr, 1}, {27, "QRP", nullptr, 1},
};

// One set of field lengths, given three times: in sizes for our codec, in peerArgs for the peer
// and in tsharkArgs for tshark. They must be changed together, or the readers split the same
// octets at different places.
struct SProfile {
    const char* name;
    // Chooses the codec's table and the vector rows, and adds the record address to the ASDU.
    bool is102;
    bool apci;               // 104 APCI frames, else FT1.2 variable frames
    std::uint8_t linkOctets; // FT1.2
    SIECFieldSizes sizes;
    const char* peerArgs;
    const char* tsharkArgs; // null: no dissector
};

SIECFieldSizes Sizes(std::uint8_t cot, std::int32_t ca, std::uint8_t ioa, std::int32_t protocol)
{
    SIECFieldSizes s;
    s.cotOctets = cot;
    s.commonAddressOctets = ca;
    s.ioaOctets = ioa;
    s.protocol = protocol;
    return s;
}

void AppendLE(std::vector<std::uint8_t>& out, std::uint32_t value, std::uint32_t octets)
{
    // Low octet first: 0x0107 in two octets becomes 07 01, and anything above the given width is
    // dropped.
    for (std::uint32_t i = 0; i < octets; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct SFrame {
    std::vector<std::uint8_t> octets;
    std::uint8_t type;
    std::uint32_t ca;
    std::uint32_t ioa;
    // False for types without an object address; the peer must then not report the ioa kept above.
    bool addressed;
};

SFrame MakeFrame(const SProfile& p, const SIECTypeInfo& info, const SVectorRow& row, std::uint32_t n)
{
    // The two-octet common address has different octets, so reading them in the wrong order would
    // give 0x0701 and fail.
    SFrame f{{}, row.type, p.sizes.commonAddressOctets == 1 ? 7u : 0x0107u, 0, info.HasAddress()};
    // The qualifier 01 means one object, and 05 is the cause that CheckProfile expects from both
    // readers.
    std::vector<std::uint8_t> asdu{row.type, 0x01, 0x05};
    if (p.sizes.cotOctets > 1) asdu.push_back(0x00);
    AppendLE(asdu, f.ca, static_cast<std::uint32_t>(p.sizes.commonAddressOctets));
    if (p.is102) asdu.push_back(0x0B);
    // The row index makes the addresses differ. One octet holds 1 to 200 and then starts again
    // (row 200 gets 1); wider fields start at 0x0100, so row 3 gets 259 and the second octet is in
    // use.
    f.ioa = p.sizes.ioaOctets == 1 ? 1 + n % 200 : 0x0100 + n;
    if (info.HasAddress()) AppendLE(asdu, f.ioa, p.sizes.ioaOctets);
    const auto elements = Hex(row.elements);
    asdu.insert(asdu.end(), elements.begin(), elements.end());
    if (p.apci) {
        // The length counts the four control octets and the ASDU. The send number sits above a
        // zero low bit, which marks an I-frame: row 130 gives 260, split into 04 and 01.
        f.octets = {0x68, static_cast<std::uint8_t>(asdu.size() + 4), static_cast<std::uint8_t>((n << 1) & 0xFE),
                    static_cast<std::uint8_t>(n >> 7), 0x00, 0x00};
        f.octets.insert(f.octets.end(), asdu.begin(), asdu.end());
        return f;
    }
    // The FT1.2 length counts the control octet, the link address and the ASDU: with one link
    // octet and a ten-octet ASDU it is 12. It is sent twice between the two 68 octets.
    const std::uint8_t l = static_cast<std::uint8_t>(1 + p.linkOctets + asdu.size());
    f.octets = {0x68, l, l, 0x68, 0x08};
    AppendLE(f.octets, 3, p.linkOctets);
    f.octets.insert(f.octets.end(), asdu.begin(), asdu.end());
    std::uint8_t sum = 0;
    // The checksum starts behind the second 68, at the control octet, and is the sum modulo 256.
    // It must be taken before the checksum and the closing 16 are appended.
    for (std::size_t i = 4; i < f.octets.size(); ++i) sum = static_cast<std::uint8_t>(sum + f.octets[i]);
    f.octets.push_back(sum);
    f.octets.push_back(0x16);
    return f;
}

class CIECCodecPeerIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pelorin-codec-peer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_peer = std::string("python3 ") + PELORIN_SOURCE_DIR + "/tests/peers/iec60870.py";
    }
    void TearDown() override { Shell("rm -rf '" + m_dir + "'"); }

    std::string WriteFile(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a shell command reads the file.
        std::ofstream(path) << text;
        return path;
    }

    // A failed ASSERT here ends this profile only; the test goes on with the next one.
    void CheckProfile(const SProfile& p, bool withTshark)
    {
        SCOPED_TRACE(p.name);
        CCodecBench bench(p.is102, p.sizes);
        std::vector<SFrame> frames;
        const SVectorRow* rows = p.is102 ? k102Rows : k101Rows;
        const std::size_t count = p.is102 ? std::size(k102Rows) : std::size(k101Rows);
        // One frame per line in row order. The same text is the peer's input, the expected result
        // of its encoding and the source of the capture.
        std::string hexLines;
        for (std::size_t r = 0; r < count; ++r) {
            frames.push_back(MakeFrame(p, bench.Table()[rows[r].type], rows[r], static_cast<std::uint32_t>(r)));
            hexLines += ToHex(frames.back().octets.data(), static_cast<std::uint32_t>(frames.back().octets.size())) + "\n";
        }
        const std::string hexFile = WriteFile(std::string(p.name) + ".hex", hexLines);

        // The peer reads every frame.
        const auto decoded = Lines(Shell(m_peer + " decode " + p.peerArgs + " < '" + hexFile + "'"));
        // Checked before the loop because decoded[i] is read for every frame.
        ASSERT_EQ(decoded.size(), frames.size());
        std::string list = "[";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const SFrame& f = frames[i];
            SCOPED_TRACE(decoded[i]);
            EXPECT_EQ(decoded[i].find("\"error\""), std::string::npos);
            EXPECT_TRUE(HasField(decoded[i], "type", f.type));
            EXPECT_TRUE(HasField(decoded[i], "cause", 5));
            EXPECT_TRUE(HasField(decoded[i], "ca", f.ca));
            // Both ways at once: an addressed type must show this ioa, any other type must not.
            EXPECT_EQ(HasField(decoded[i], "ioa", f.ioa), f.addressed);
            // The element table describes 101 and 104 objects, so 102 frames get no value
            // comparison.
            if (!p.is102) CompareValues(bench, p, f, decoded[i]);
            // The decoded lines are joined into one JSON array, which the peer's encode takes as
            // its input.
            list += (i ? "," : "") + decoded[i];
        }
        list += "]";
        // What it read it writes as our octets.
        const std::string jsonFile = WriteFile(std::string(p.name) + ".json", list);
        const auto encoded = Lines(Shell(m_peer + " encode " + p.peerArgs + " < '" + jsonFile + "'"));
        ASSERT_EQ(encoded.size(), frames.size());
        const auto ours = Lines(hexLines);
        // A comparison of text, so the peer must print its hex in the same form as ToHex.
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(encoded[i], ours[i]);

        if (!withTshark || !p.tsharkArgs) return;
        std::string script;
        for (const std::string& line : ours) script += "> " + line + "\n";
        const std::string scriptFile = WriteFile(std::string(p.name) + ".script", script);
        const std::string pcap = m_dir + "/" + p.name + ".pcap";
        // The port must be the one that tsharkArgs names, since tshark picks the dissector by it.
        Shell(m_peer + " pcap --out '" + pcap + "' --port 2405 --input '" + scriptFile + "'");
        // Error output is kept here because the summary is the message of the checks below; the
        // field query drops it so that its lines are just frames.
        const std::string summary = Shell("tshark -r '" + pcap + "' " + p.tsharkArgs + " 2>&1");
        EXPECT_EQ(summary.find("Malformed"), std::string::npos) << summary;
        const auto fields = Lines(Shell("tshark -r '" + pcap + "' " + p.tsharkArgs +
                                      " -Y iec60870_asdu -T fields -e iec60870_asdu.typeid -e iec60870_asdu.causetx"
                                      " -e iec60870_asdu.addr -e iec60870_asdu.ioa 2>/dev/null"));
        ASSERT_EQ(fields.size(), frames.size()) << summary;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const SFrame& f = frames[i];
            // tshark separates fields by tabs: type 30 with the two-octet address 0x0107 gives 30,
            // 5 and 263, each followed by a tab.
            const std::string expected = std::to_string(f.type) + "\t5\t" + std::to_string(f.ca) + "\t";
            // The address is compared only where tshark reads it with the right width. For the
            // other frames the type, cause and common address before it must still match.
            if (f.addressed && (p.sizes.ioaOctets == 3 || !TsharkReadsThreeOctetIoa(f.type))) {
                EXPECT_EQ(fields[i], expected + std::to_string(f.ioa));
            } else {
                EXPECT_EQ(fields[i].substr(0, expected.size()), expected) << fields[i];
            }
        }
    }

    // Our decoding of the frame's ASDU against the peer's reading of the same octets: the value of
    // the first element and the CP56Time2a time tag.
    static void CompareValues(CCodecBench& bench, const SProfile& p, const SFrame& f, const std::string& json)
    {
        // The ASDU starts at index 6 behind the 104 header, or behind 68 L L 68, the control octet
        // and the link address: 5 + 1 = 6 with one link octet.
        const std::uint32_t start = p.apci ? 6u : 5u + p.linkOctets;
        // FT1.2 frames end with the checksum and 16, which the reader must not take for data.
        const std::uint32_t end = static_cast<std::uint32_t>(f.octets.size()) - (p.apci ? 0u : 2u);
        CIECBufferReader reader(f.octets.data(), end, static_cast<std::int32_t>(start));
        SIECDataUnitId id;
        CDataQueue queue;
        ASSERT_TRUE(bench.Codec().DecodeAsdu(reader, id, queue));
        const CData& item = *queue.GetHead();
        const SIECTypeInfo& info = bench.Table()[f.type];
        const std::uint8_t first = info.elements[0];
        if (first == 18) { // CP56Time2a as the value
            TIME t{};
            ASSERT_TRUE(hvGetTIME(item.GetValue(), &t));
            EXPECT_EQ(PeerTimeText(json, "CP56Time2a"), TimeText(t));
            // Here the time is the value itself, so there is neither a number nor a separate time
            // tag to compare.
            return;
        }
        for (const SPeerElement& e : kPeerElements) {
            if (e.code != first) continue;
            double peer = 0;
            double ours = 0;
            // The test command with time tag carries its test sequence counter where FBP stands.
            ASSERT_TRUE(PeerNumber(json, e.key, e.field, peer) || (e.code == 14 && PeerNumber(json, "TSC", nullptr, peer)))
                << e.key;
            ASSERT_TRUE(hvGetR64(item.GetValue(), &ours)) << e.key;
            // The scaled numbers are binary fractions (0.1 has no exact form), so a small
            // tolerance replaces equality.
            EXPECT_NEAR(ours, peer * e.scale, 1e-6) << e.key;
        }
        // The time tag is compared only when the item took its time from the frame, and not for
        // types with element 19 in one of the slots 1 to 3.
        if ((item.GetFlags() & IECFlags::kTimeFromFrame) && info.elements[1] != 19 && info.elements[2] != 19 &&
            info.elements[3] != 19) {
            EXPECT_EQ(PeerTimeText(json, "CP56Time2a"), TimeText(TimeOf(hvGetTimeStamp(item.GetValue()))));
        }
    }

    std::string m_dir;
    std::string m_peer;
};

TEST_F(CIECCodecPeerIntegrationTest, PeerAndTsharkReadTheVectorsOfEveryProfile)
{
    if (!HasProgram("python3")) {
        // In CI a missing program is a failure, so that the check can't drop out of the run
        // unnoticed.
        if (InCI()) FAIL() << "python3 is missing (CI=true)";
        GTEST_SKIP() << "python3 is missing: the peer cannot judge the codec's vectors";
    }
    const bool tshark = HasProgram("tshark");
    if (!tshark) {
        // In CI this ends the test before any profile runs; elsewhere the profiles run with the
        // tshark half left out.
        if (InCI()) FAIL() << "tshark is missing (CI=true)";
        std::printf("tshark is missing: the frames are judged by the peer alone\n");
    }
    // Holds the clock for all profiles, so a decoded time that draws on the current date comes out
    // the same on each run.
    const CFrozenClock clock(LocalSeconds(2026, 3, 10, 10, 5, 0));
    // Between them the rows cover one and two link octets and one to three address octets. Only
    // 101-small has a tshark reading with an address shorter than three octets, so the exceptions
    // of TsharkReadsThreeOctetIoa matter there alone.
    const SProfile profiles[] = {
        {"104", false, true, 0, Sizes(2, 2, 3, 104), "--profile 104", "-d tcp.port==2405,iec60870_104"},
        {"101-small", false, false, 1, Sizes(1, 1, 2, 101), "--profile 101 --link 1 --cot 1 --ca 1 --ioa 2",
         "-d tcp.port==2405,iec60870_101 -o iec60870_101.linkaddr_len:1 -o iec60870_101.cot_len:1"
         " -o iec60870_101.asdu_addr_len:1 -o iec60870_101.asdu_ioa_len:2"},
        {"101-wide", false, false, 2, Sizes(2, 2, 3, 1003), "--profile 101 --link 2 --cot 2 --ca 2 --ioa 3",
         "-d tcp.port==2405,iec60870_101 -o iec60870_101.linkaddr_len:2 -o iec60870_101.cot_len:2"
         " -o iec60870_101.asdu_addr_len:2 -o iec60870_101.asdu_ioa_len:3"},
        {"102", true, false, 1, Sizes(1, 2, 1, 102), "--profile 102 --link 1 --cot 1 --ca 2 --ioa 1", nullptr},
        {"102-wide", true, false, 2, Sizes(2, 1, 2, 102), "--profile 102 --link 2 --cot 2 --ca 1 --ioa 2", nullptr},
    };
    for (const SProfile& p : profiles) CheckProfile(p, tshark);
}

}  // namespace
