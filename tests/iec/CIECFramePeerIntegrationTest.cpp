// The frame codec against the independent peer: for every row, the peer's encoding of the row's
// fields is the octets CIECFrame mounts, and CIECFrame parses the peer's octets back to the row's
// fields, for FT1.2 with 0, 1 and 2 link-address octets and for the 104 APCI.

#include "iec/CIECFrame.h"
#include "iec/EIECProtocol.h"
#include "kit/CBuffer.h"
#include "kit/CSafeHVALUE.h"
#include "tests/support/CPeerProcess.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct SRow {
    EIECFrameKind kind;
    std::uint8_t control;
    std::uint32_t address;
    const char* userData;
    EIECApciFormat format;
    std::uint16_t ns;
    std::uint16_t nr;
    const char* json; // the same frame in the peer's fields
};

// The link address size is given twice, as --link for the peer and as linkOctets for the codec.
// The two must agree, or the encodings differ for a reason that has nothing to do with the codec.
struct SProfile {
    const char* name;
    std::vector<std::string> peerArgs;
    std::int32_t protocol;
    std::uint8_t linkOctets;
    std::vector<SRow> rows;
};

// Each row states one frame twice, so both halves must be changed together. Some rows give the
// control octet as a number (0x49 is 73), others as bits: prm 0x40, fcb 0x20, fcv 0x10 and fc 10
// add up to 0x7A. In the M_ME_NC_1 row, object address 100 is 64 00 and the value 1.5 is 00 00 C0
// 3F, low octet first. The 104 rows with 300 and 32767 need both octets of the sequence number,
// and 32767 is its largest value.
const std::vector<SProfile> kProfiles = {
    {"FT1.2, one address octet",
     {"--profile", "101", "--link", "1"},
     static_cast<std::int32_t>(EIECProtocol::Master101),
     1,
     {
         {EIECFrameKind::Fixed, 0x49, 3, "", EIECApciFormat::I, 0, 0, R"({"frame": "fixed", "c": 73, "address": 3})"},
         {EIECFrameKind::Fixed, 0x7A, 255, "", EIECApciFormat::I, 0, 0,
          R"({"frame": "fixed", "prm": 1, "fcb": 1, "fcv": 1, "fc": 10, "address": 255})"},
         {EIECFrameKind::Fixed, 0x2B, 0, "", EIECApciFormat::I, 0, 0,
          R"({"frame": "fixed", "prm": 0, "acd": 1, "dfc": 0, "fc": 11, "address": 0})"},
         {EIECFrameKind::Variable, 0x08, 1, "64 01 06 01 00 00 00 14", EIECApciFormat::I, 0, 0,
          R"({"frame": "variable", "c": 8, "address": 1, "user": "64 01 06 01 00 00 00 14"})"},
         {EIECFrameKind::Variable, 0xF3, 200, "0D 01 03 05 64 00 00 00 C0 3F 00", EIECApciFormat::I, 0, 0,
          R"({"frame": "variable", "c": 243, "address": 200, "asdu": {"type": "M_ME_NC_1", "cause": 3, "ca": 5, "objects": [{"ioa": 100, "R32": 1.5, "QDS": {}}]}})"},
         {EIECFrameKind::SingleE5, 0, 0, "", EIECApciFormat::I, 0, 0, R"({"frame": "single", "char": 229})"},
         {EIECFrameKind::SingleA2, 0, 0, "", EIECApciFormat::I, 0, 0, R"({"frame": "single", "char": 162})"},
     }},
    {"FT1.2, two address octets",
     {"--profile", "101", "--link", "2"},
     static_cast<std::int32_t>(EIECProtocol::Master101Balanced),
     2,
     {
         {EIECFrameKind::Fixed, 0x0B, 0x0102, "", EIECApciFormat::I, 0, 0,
          R"({"frame": "fixed", "c": 11, "address": 258})"},
         {EIECFrameKind::Variable, 0xD3, 65535, "64 01 06 FF 00 00 14", EIECApciFormat::I, 0, 0,
          R"({"frame": "variable", "dir": 1, "prm": 1, "fcb": 0, "fcv": 1, "fc": 3, "address": 65535, "user": "64 01 06 FF 00 00 14"})"},
     }},
    {"FT1.2 without link address",
     {"--profile", "102", "--link", "0"},
     static_cast<std::int32_t>(EIECProtocol::Master102),
     0,
     {
         {EIECFrameKind::Fixed, 0x5B, 0, "", EIECApciFormat::I, 0, 0, R"({"frame": "fixed", "c": 91})"},
         {EIECFrameKind::Variable, 0x53, 0, "64 00 05 01 00 00", EIECApciFormat::I, 0, 0,
          R"({"frame": "variable", "c": 83, "asdu": {"type": "C_RD_NA_2", "cause": 5, "ca": 1, "objects": []}})"},
     }},
    {"104 APCI",
     {"--profile", "104"},
     static_cast<std::int32_t>(EIECProtocol::Master104),
     0,
     {
         {EIECFrameKind::Apci, 0, 0, "64 01 06 00 01 00 00 00 00 14", EIECApciFormat::I, 300, 5,
          R"({"frame": "I", "ns": 300, "nr": 5, "user": "64 01 06 00 01 00 00 00 00 14"})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::I, 32767, 128, R"({"frame": "I", "ns": 32767, "nr": 128})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::S, 0, 12345, R"({"frame": "S", "nr": 12345})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::StartDtAct, 0, 0, R"({"frame": "U", "u": "STARTDT_ACT"})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::StartDtCon, 0, 0, R"({"frame": "U", "u": "STARTDT_CON"})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::StopDtAct, 0, 0, R"({"frame": "U", "u": "STOPDT_ACT"})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::StopDtCon, 0, 0, R"({"frame": "U", "u": "STOPDT_CON"})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::TestFrAct, 0, 0, R"({"frame": "U", "u": "TESTFR_ACT"})"},
         {EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::TestFrCon, 0, 0, R"({"frame": "U", "u": "TESTFR_CON"})"},
     }},
};

// Splits the peer's output at newlines. A final newline adds no empty entry, so "a\nb\n" gives two
// lines, and empty text gives none. An empty line in the middle is kept, which would show up as a
// wrong line count in the test.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // The last line had no newline. Going on would compute start from npos.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Wraps a text in single quotes so that a POSIX shell passes it on unchanged, including the double
// quotes and spaces of the JSON. A single quote inside closes the quoting, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

// Runs the peer once per profile with all of that profile's rows on the command line, then checks
// each row in both directions: fields to octets against the peer's output, and the peer's octets
// back to fields.
TEST(CIECFramePeerIntegrationTest, CodecAndPeerAgreeOnEveryRow)
{
    bool mustFail = false;
    const std::string missing = CPeerProcess::MissingTool("python3", mustFail);
    if (!missing.empty()) {
        // MissingTool decides through mustFail whether a missing python3 is an error or only a
        // reason to skip.
        if (mustFail) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    const std::string peer = "python3 " + Quoted(CPeerProcess::PeersFolder() + "/iec60870.py");
    CSafeHVALUE owner(static_cast<CIOGlobals*>(nullptr));
    for (const SProfile& profile : kProfiles) {
        SCOPED_TRACE(profile.name);
        // Declared outside the row loop because the frames are given its address and must not
        // outlive it.
        SIECFieldSizes sizes;
        sizes.protocol = profile.protocol;
        sizes.linkAddressOctets = profile.linkOctets;
        sizes.cotOctets = 1;
        sizes.commonAddressOctets = profile.protocol == 104 ? 2 : 1;

        std::string command = peer + " encode";
        for (const std::string& arg : profile.peerArgs) command += " " + arg;
        // The rows go out in table order and the peer answers with one line each, so line i of the
        // output belongs to row i.
        for (const SRow& row : profile.rows) command += " " + Quoted(row.json);
        int code = -1;
        const std::vector<std::string> peerOctets = Lines(CPeerProcess::RunTool(command, code));
        ASSERT_EQ(code, 0) << command;
        // Has to stop the test on a mismatch, since the loop below indexes peerOctets by row
        // number.
        ASSERT_EQ(peerOctets.size(), profile.rows.size());

        for (std::size_t i = 0; i < profile.rows.size(); ++i) {
            const SRow& row = profile.rows[i];
            SCOPED_TRACE(row.json);
            CIECFrame frame(owner, &sizes);
            frame.SetKind(row.kind);
            // Every field is set whatever the kind, and Mount picks the ones that the kind
            // carries.
            frame.SetControl(row.control);
            frame.SetLinkAddress(row.address);
            const CBuffer data = BufferOf(row.userData);
            frame.GetUserData().AppendBytes(data.GetData(), data.GetLength());
            frame.SetApciFormat(row.format);
            frame.SetSendSequence(row.ns);
            frame.SetReceiveSequence(row.nr);
            CBuffer mounted;
            ASSERT_EQ(frame.Mount(mounted), S_OK);
            // Compares text, so the peer has to print its octets exactly as HexOf does, as
            // upper-case pairs separated by spaces.
            EXPECT_EQ(HexOf(mounted), peerOctets[i]) << "the peer and the codec write the same octets";

            CIECFrame parsed(owner, &sizes);
            // Parses the peer's octets and not the mounted ones. Reading is therefore checked on
            // its own, even when the comparison above has failed.
            ASSERT_EQ(parsed.Parse(BufferOf(peerOctets[i])), S_OK) << "the codec reads the peer's octets";
            EXPECT_EQ(parsed.GetKind(), row.kind);
            EXPECT_EQ(HexOf(parsed.GetUserData()), HexOf(data));
            // Single-character frames and APCI frames carry neither a control field nor a link
            // address, so there is nothing to compare for them. In the profile without link
            // address the rows hold address 0, which is also what the parsed frame returns.
            if (row.kind == EIECFrameKind::Fixed || row.kind == EIECFrameKind::Variable) {
                EXPECT_EQ(parsed.GetControl(), row.control);
                EXPECT_EQ(parsed.GetLinkAddress(), row.address);
            }
            if (row.kind == EIECFrameKind::Apci) {
                EXPECT_EQ(parsed.GetApciFormat(), row.format);
                EXPECT_EQ(parsed.GetReceiveSequence(), row.nr);
                EXPECT_EQ(parsed.GetSendSequence(), row.ns);
            }
        }
    }
}
