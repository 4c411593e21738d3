// Link frames through a running driver instance with test stations, against the independent peer
// (tests/peers/iec60870.py): role 104 listening on loopback, role 1003 on a pseudo-terminal with
// one-octet writes, noise, stray start octets and pauses around the read time-out, and the link
// transport (retries, endless retries that end with the channel, late replies) on the same line.
// tshark judges what went over the line.

#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/CIECFrame.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "kit/channels/CPhysicalLayer_Ethernet.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CPeerProcess.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CTestIECFactory.h"
#include "tests/support/CTestStation.h"
#include "tests/support/HexOctets.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/PlatformTestWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using platform::test::WaitUntil;

// Runs the driver against a Python peer process and compares three views of the same traffic: the
// octets the peer reports, the frames the test station received and the driver's log. A fixture
// starts and stops the driver through its factory; each test writes a script for the peer, which
// plays it while the test sends frames of its own. Script and test take turns: a "wait" in the
// script holds the peer until the driver's frames arrive, and the test sends them only once the
// log shows the expected drop. This constant bounds each such wait in milliseconds.
constexpr std::uint32_t kBoundMs = 20000;
// The port number the driver is configured with; CSerialPortMapFile ties it to the
// pseudo-terminal's path, so both places must use this constant.
constexpr std::uint16_t kPort = 7;

// One JSON report line of the peer.
struct SRecord {
    std::string line;
    bool Has(const std::string& part) const { return line.find(part) != std::string::npos; }
    // Cuts the value out of the JSON text by searching for the key, including the blank after the
    // colon, so it depends on how the peer spaces its output. Gives an empty string when the
    // record has no hex field.
    std::string Hex() const
    {
        const std::string key = "\"hex\": \"";
        const std::size_t at = line.find(key);
        if (at == std::string::npos) return {};
        const std::size_t start = at + key.size();
        return line.substr(start, line.find('"', start) - start);
    }
};

// Keeps the order in which the peer printed its lines, which the tests rely on when they compare
// sequences. Direction is seen from the peer: "tx" went to the driver, "rx" came from it.
std::vector<SRecord> Records(const CPeerProcess& peer, const std::string& direction)
{
    std::vector<SRecord> records;
    for (const std::string& line : peer.OutputLines()) {
        if (line.find("\"dir\": \"" + direction + "\"") != std::string::npos) records.push_back({line});
    }
    return records;
}

// The octets the peer sent as whole, well-formed frames (noise and broken frames left out).
std::vector<std::string> GoodFramesSent(const CPeerProcess& peer)
{
    std::vector<std::string> frames;
    for (const SRecord& record : Records(peer, "tx")) {
        // Noise and cut frames are sent on purpose and marked invalid by the peer; leaving them
        // out makes this list the exact set the station should have received.
        if (!record.Has("\"frame\": \"invalid\"")) frames.push_back(record.Hex());
    }
    return frames;
}

// Thirty floats from -3.0 to 11.5 in steps of 0.5, with iv set on each odd one. Without sequence,
// object k has its own address first + 3k, so 1000 gives 1000 to 1087; the gaps of 3 show that
// addresses are read and not counted up. With sequence only the first object carries an address.
std::string MeasuredObjects(bool sequence, std::uint32_t first)
{
    std::string objects;
    for (int k = 0; k < 30; ++k) {
        if (k) objects += ", ";
        objects += "{";
        if (!sequence || k == 0) objects += "\"ioa\": " + std::to_string(first + (sequence ? 0 : 3 * k)) + ", ";
        objects += "\"R32\": " + std::to_string(k * 0.5 - 3.0) + ", \"QDS\": {\"iv\": " + std::to_string(k % 2) + "}}";
    }
    return objects;
}

// Builds the peer's JSON description of one ASDU. The object list is inserted as it is, so the
// caller must pass objects already separated by commas and without the outer brackets.
std::string Asdu(const std::string& type, int sq, int cause, int ca, const std::string& objects)
{
    return "{\"type\": \"" + type + "\", \"sq\": " + std::to_string(sq) + ", \"cause\": " + std::to_string(cause) +
           ", \"ca\": " + std::to_string(ca) + ", \"objects\": [" + objects + "]}";
}

// 26 December 2026 is a Saturday, which is the 6 in front of the date in the expected trace.
const std::string kPointWithTime =
    "{\"ioa\": 77, \"SIQ\": {\"spi\": 1}, \"CP56Time2a\": {\"text\": \"2026-12-26 19:00:12.345\"}}";

// SetUp creates the globals and a factory whose stations are CTestStation objects, StartDriver
// configures and starts communication, and TearDown stops it. The logger is shared by the driver
// and the checks, so the helpers that filter its lines see everything since the start of the test,
// not only what is new.
class CIECFramesIntegrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        bool mustFail = false;
        // A missing tool either fails or skips the test, as MissingTool decides through mustFail.
        // Both macros return from SetUp at once, so the globals and the factory are then never
        // created.
        for (const char* tool : {"python3"}) {
            const std::string missing = CPeerProcess::MissingTool(tool, mustFail);
            if (!missing.empty()) {
                if (mustFail) FAIL() << missing;
                GTEST_SKIP() << missing;
            }
        }
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CTestIECFactory>::Attach(new CTestIECFactory(m_globals.Get()));
        m_factory->SetStationMaker(CTestStation::Maker());
    }

    void TearDown() override
    {
        // The factory is null when SetUp ended early. Otherwise communication stops before the
        // last host is forgotten.
        if (m_factory) {
            m_factory->StopComm(0, 0, 0, 0);
            m_factory->ForgetLastHost();
        }
        // Pairs with the hvCreate of the member's initialiser, so it runs even when SetUp ended
        // early.
        hvRelease(m_settings);
    }

    // Starts the driver with the settings (numbers and texts) and gives its protocol host.
    TComPtr<CIEC> StartDriver(const std::vector<std::pair<const char*, std::uint32_t>>& numbers,
                              const std::vector<std::pair<const char*, const char*>>& texts)
    {
        CConfigData store(m_globals.Get());
        // The defaults go in first so that the caller's pairs override them; in the opposite order
        // they could overwrite the test's settings.
        m_factory->SetDefaults(store);
        for (const auto& [key, value] : numbers) store.SetNumber(key, value);
        for (const auto& [key, value] : texts) store.SetString(key, value);
        EXPECT_TRUE(store.SaveGenericConfig(m_settings));
        EXPECT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        EXPECT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
        // The host is asked for only after StartComm. Failures above are EXPECTs and do not stop
        // this method, so callers check the returned pointer.
        return m_factory->LastHost();
    }

    // The one test station (the frames' link address made it), once it exists.
    CTestStation* WaitForStation(CIEC& host)
    {
        // Stays null when no station appears in time, so callers assert on it before use. The
        // result is a plain pointer that holds no reference.
        CTestStation* station = nullptr;
        WaitUntil(
            [&] {
                const auto stations = host.GetStations();
                if (stations.empty()) return false;
                // The downcast holds because SetUp gave the factory CTestStation's maker.
                station = static_cast<CTestStation*>(stations.front().Get());
                return true;
            },
            kBoundMs);
        return station;
    }

    // Collects the Driver lines that begin with prefix, cut at the first line break so that
    // comparisons need no line ends. A longer prefix narrows the result: "Frame dropped" finds
    // every dropped frame, "Frame dropped, incomplete" only the cut ones.
    std::vector<std::string> DriverLines(const std::string& prefix)
    {
        std::vector<std::string> lines;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Driver && line.text.rfind(prefix, 0) == 0) {
                lines.push_back(line.text.substr(0, line.text.find("\r\n")));
            }
        }
        return lines;
    }

    // tshark on the peer's capture: no "Malformed" anywhere, and the type ids it read.
    void JudgeWithTshark(const std::string& pcap, const std::string& decodeAs, const std::vector<std::string>& typeIds)
    {
        // Unlike python3 in SetUp, a missing tshark leaves out only this part: the checks made
        // before it still count, and the test is not marked as skipped unless mustFail turns it
        // into a failure.
        bool mustFail = false;
        const std::string missing = CPeerProcess::MissingTool("tshark", mustFail);
        if (!missing.empty()) {
            if (mustFail) ADD_FAILURE() << missing;
            std::printf("[ SKIPPED  ] tshark part: %s\n", missing.c_str());
            return;
        }
        int code = -1;
        const std::string summary = CPeerProcess::RunTool("tshark -n -r '" + pcap + "' " + decodeAs + " 2>&1", code);
        EXPECT_EQ(code, 0) << summary;
        EXPECT_THAT(summary, testing::Not(HasSubstr("Malformed"))) << summary;
        // The second run asks for tshark's expert report limited to errors, which can name a
        // malformed packet that the packet list does not show.
        const std::string errors =
            CPeerProcess::RunTool("tshark -n -r '" + pcap + "' " + decodeAs + " -q -z expert,error 2>&1", code);
        EXPECT_THAT(errors, testing::Not(HasSubstr("Malformed"))) << errors;
        // Error output is thrown away here, while the runs above merge it in, because each line
        // left must be a type id.
        const std::string fields = CPeerProcess::RunTool("tshark -n -r '" + pcap + "' " + decodeAs +
                                                             " -Y iec60870_asdu -T fields -e iec60870_asdu.typeid 2>/dev/null",
                                                         code);
        std::vector<std::string> read;
        std::size_t start = 0;
        // Splits the output at line breaks and skips blank lines. Without the break on a missing
        // final line feed, end + 1 would wrap to 0 and the loop would start again.
        while (start < fields.size()) {
            const std::size_t end = fields.find('\n', start);
            const std::string line = fields.substr(start, end == std::string::npos ? end : end - start);
            if (!line.empty()) read.push_back(line);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        EXPECT_THAT(read, ElementsAreArray(typeIds)) << fields;
    }

    // The frame log: the lines that start a frame ("  << ..." received, "  >> ..." sent), and all of
    // its text.
    std::vector<std::string> TracedFrames()
    {
        // A frame is logged in several pieces; only the piece that carries the direction prefix is
        // kept. For 104 that piece already holds the format and sequence numbers, for FT1.2 just
        // "FIX:" or the length.
        std::vector<std::string> lines;
        for (const auto& line : m_logger->Lines()) {
            if (line.category != ELogCategory::Frames) continue;
            if (line.text.rfind("  << ", 0) == 0 || line.text.rfind("  >> ", 0) == 0) {
                lines.push_back(line.text.substr(0, line.text.find_first_of("\r\n")));
            }
        }
        return lines;
    }
    // Joins the pieces with "|" so that an expected substring also pins where one logged piece
    // ends and the next begins.
    std::string TraceText()
    {
        std::string text;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Frames) text += line.text + "|";
        }
        return text;
    }
    // Each measured object of MeasuredObjects (without sequence) traced with its address and value.
    void ExpectMeasuredTraced(const std::string& trace, std::uint32_t first)
    {
        // Must use the same formulas as MeasuredObjects. For first 1000, object 1 is expected as "
        // ADDR=1003| IEEE(-2.500000)| QDS(ov=0,bl=0,sb=0,nt=0,iv=1)".
        for (int k = 0; k < 30; ++k) {
            char expected[96];
            std::snprintf(expected, sizeof expected, " ADDR=%u| IEEE(%f)| QDS(ov=0,bl=0,sb=0,nt=0,iv=%d)",
                          first + 3 * k, k * 0.5 - 3.0, k % 2);
            EXPECT_THAT(trace, HasSubstr(expected));
        }
    }

    // Hands the host's own field sizes to the frame, so address and cause widths follow the
    // settings given to StartDriver.
    CIECFrame Frame(CIEC& host)
    {
        return CIECFrame(host, &host.GetFieldSizes());
    }

    // Created with the fixture, before SetUp, because CreateTestGlobals needs it.
    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    TComPtr<CTestIECFactory> m_factory;
    HVALUE m_settings = hvCreate();
};

} // namespace

TEST_F(CIECFramesIntegrationTest, Role104ListeningOnLoopback)
{
    // Listen port 0 lets the system choose a free port, so parallel runs do not collide; the real
    // number is read back from the channel below. The octet counts are those of 104: 2 for the
    // cause, 2 for the common address, 3 for the object address.
    TComPtr<CIEC> host = StartDriver({{"IEC.Protocol", 104}, {"IEC.Octets.COT", 2}, {"IEC.Octets.CommonAddress", 2},
                                      {"IEC.Octets.INFOOBJ", 3}, {"IO.Ethernet.AcceptConnection", 1},
                                      {"IO.Ethernet.ListenPort", 0}, {"IO.TimeoutMs", 300}},
                                     {{"IO.Type", "Ethernet"}, {"IO.Ethernet.ListenIP", "127.0.0.1"}});
    ASSERT_TRUE(host);
    TComPtr<IIOInterface> channel;
    ASSERT_EQ(host->GetInterface(channel.Put()), S_OK);
    const std::uint16_t port = static_cast<CPhysicalLayer_Ethernet*>(channel.Get())->GetListenPort();
    ASSERT_NE(port, 0);

    CPeerProcess peer;
    const std::string pcap = peer.Folder() + "/run.pcap";
    // The first wait needs one frame from the driver, the last needs three in total: the TESTFR
    // con, the interrogation and the S-frame. "68 0E" announces 14 octets after the length, 16 in
    // all, but only 7 are sent, so the frame can end only by time-out.
    const std::string script = peer.WriteFile(
        "script.txt",
        "send {\"frame\": \"U\", \"u\": \"STARTDT_ACT\"}\n"
        "send {\"frame\": \"I\", \"ns\": 0, \"nr\": 0, \"asdu\": " +
            Asdu("M_ME_NC_1", 0, 3, 1, MeasuredObjects(false, 1000)) +
            "}\n"
            "send {\"frame\": \"I\", \"ns\": 1, \"nr\": 0, \"asdu\": " +
            Asdu("M_ME_NC_1", 1, 20, 1, MeasuredObjects(true, 2000)) +
            "}\n"
            "send {\"frame\": \"I\", \"ns\": 2, \"nr\": 0, \"asdu\": " +
            Asdu("M_SP_TB_1", 0, 3, 1, kPointWithTime) +
            "}\n"
            "# noise without a start octet, a length too short, an APDU cut off by a pause: the\n"
            "# pause lasts until the driver has dropped it (the test then sends a TESTFR con)\n"
            "send 00 FF 33 55\n"
            "send 68 02\n"
            "send 68 0E 00 00 00 00 0D\n"
            "wait 1 60\n"
            "send {\"frame\": \"U\", \"u\": \"TESTFR_ACT\"}\n"
            "wait 3 60\n");
    ASSERT_TRUE(peer.Start({"play", "--profile", "104", "--connect", "127.0.0.1:" + std::to_string(port), "--pcap",
                            pcap, "--pcap-port", std::to_string(port), "--pcap-frames-only", script}))
        << peer.Problem();

    CIECFrame test = Frame(*host);
    test.SetKind(EIECFrameKind::Apci);
    test.SetApciFormat(EIECApciFormat::TestFrCon);
    STransactCounters counters;
    // The cut APDU is dropped once the read time-out has passed; only then does the peer go on.
    ASSERT_TRUE(WaitUntil([&] { return !DriverLines("Frame dropped, incomplete").empty(); }, kBoundMs));
    // This answer releases the peer's first wait. Sent any earlier, it would let the peer continue
    // while the cut APDU was still open, and the next octets would be taken as its rest.
    EXPECT_EQ(host->SendFrame(test, &counters), S_OK);

    CTestStation* station = WaitForStation(*host);
    ASSERT_NE(station, nullptr);
    // Five good frames: STARTDT, three I-frames and the TESTFR act after the pause.
    ASSERT_TRUE(station->WaitForFrames(5, kBoundMs));
    // The peer reports a write once it is done; the driver may have read the frame before.
    ASSERT_TRUE(WaitUntil([&] { return GoodFramesSent(peer).size() >= 5; }, kBoundMs));
    const std::vector<std::string> good = GoodFramesSent(peer);
    ASSERT_EQ(good.size(), 5u);
    // Exactly the good frames, in order.
    EXPECT_THAT(station->Frames(), ElementsAreArray(good));
    EXPECT_THAT(DriverLines("Frame dropped"),
                ElementsAreArray({"Frame dropped, impossible header 68 02",
                                  "Frame dropped, incomplete frame 68 0E... (16 octets expected, hr=8004E000)"}));
    EXPECT_THAT(DriverLines("Octets dropped"), ElementsAreArray({"Octets dropped, 4 octet(s) start no frame"}));
    // Each good frame is traced with its elements, and only those.
    ASSERT_TRUE(WaitUntil([&] { return TracedFrames().size() >= 6; }, kBoundMs));
    // The lengths follow from the layout: 4 control octets, 6 identifier octets and 30 objects of
    // 3 + 4 + 1 make 250; with one address for the sequence, 4 + 6 + 3 + 30 * 5 make 163; the
    // time-tagged point gives 4 + 6 + 3 + 1 + 7 = 21. TESTDT CON comes before TESTDT ACT because
    // the peer waits for it.
    EXPECT_THAT(TracedFrames(), ElementsAreArray({"  << STARTDT ACT", "  << IFRAME[250] (SSeq=0,RSeq=0)",
                                                  "  << IFRAME[163] (SSeq=1,RSeq=0)", "  << IFRAME[21] (SSeq=2,RSeq=0)",
                                                  "  >> TESTDT CON", "  << TESTDT ACT"}));
    const std::string trace = TraceText();
    EXPECT_THAT(trace, HasSubstr(" [M_ME_NC_1=13,cnt=30,cot=3(spont),addr=1]|"));
    ExpectMeasuredTraced(trace, 1000);
    EXPECT_THAT(trace, HasSubstr(" [M_ME_NC_1=13,SEQ,cnt=30,cot=20(inrogen),addr=1]| ADDR=2000|"));
    EXPECT_THAT(trace, HasSubstr(" [M_SP_TB_1=30,cnt=1,cot=3(spont),addr=1]| ADDR=77| SIQ(spi=ON,bl=0,sb=0,nt=0,iv=0)| "
                                    "CP56Time2a(6 26/12/2026 19:00:12.345, iv=0, su=0)"));

    // Frames sent with the host's transport reach the peer.
    CIECFrame interrogation = Frame(*host);
    interrogation.SetKind(EIECFrameKind::Apci);
    interrogation.SetApciFormat(EIECApciFormat::I);
    interrogation.SetSendSequence(0);
    // The peer sent I-frames 0, 1 and 2, so 3 is the next one expected and acknowledges all of
    // them.
    interrogation.SetReceiveSequence(3);
    // Type 0x64 = 100, one object, cause 6, originator 0, common address 1 in two octets, object
    // address 0 in three, then qualifier 0x14 = 20. These 10 octets and the 4 control octets give
    // the IFRAME[14] expected below.
    const CBuffer asdu = BufferOf("64 01 06 00 01 00 00 00 00 14");
    interrogation.GetUserData().AppendBytes(asdu.GetData(), asdu.GetLength());
    CIECFrame acknowledge = Frame(*host);
    acknowledge.SetKind(EIECFrameKind::Apci);
    acknowledge.SetApciFormat(EIECApciFormat::S);
    acknowledge.SetReceiveSequence(3);
    for (CIECFrame* frame : {&interrogation, &acknowledge}) EXPECT_EQ(host->SendFrame(*frame, &counters), S_OK);
    // The counters add up over calls: the TESTFR con from before and the two frames of this loop.
    EXPECT_EQ(counters.FramesSent, 3u);

    // Wait for the peer to exit before reading its "rx" records; only then is the report complete.
    ASSERT_EQ(peer.Wait(kBoundMs), 0) << testing::PrintToString(peer.OutputLines());
    const std::vector<std::string> traced = TracedFrames();
    // The first six traced lines were compared above; what follows are the two frames sent since.
    EXPECT_THAT(std::vector<std::string>(traced.begin() + 6, traced.end()),
                ElementsAreArray({"  >> IFRAME[14] (SSeq=0,RSeq=3)", "  >> SFRAME (RSeq=3)"}));
    EXPECT_THAT(TraceText(), HasSubstr(" [C_IC_NA_1=100,cnt=1,cot=6(act),addr=1]| ADDR=0| QOI(20)"));
    const std::vector<SRecord> received = Records(peer, "rx");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[0].Has("\"frame\": {\"frame\": \"U\", \"u\": \"TESTFR_CON\"}")) << received[0].line;
    // The match is on literal text, so it depends on the order in which the peer prints its
    // fields.
    EXPECT_TRUE(received[1].Has("\"asdu\": {\"ca\": 1, \"cause\": 6, \"count\": 1, \"name\": \"C_IC_NA_1\", \"oa\": 0, "
                                "\"objects\": [{\"QOI\": 20, \"ioa\": 0}], \"pn\": 0, \"sq\": 0, \"test\": 0, "
                                "\"type\": 100}"))
        << received[1].line;
    EXPECT_TRUE(received[1].Has("\"nr\": 3, \"ns\": 0")) << received[1].line;
    EXPECT_TRUE(received[2].Has("\"frame\": {\"frame\": \"S\", \"nr\": 3}")) << received[2].line;

    // Only frames that carry an ASDU give a type id, so the U and S frames do not appear: three
    // from the peer, then the driver's interrogation. The port must be named because it was chosen
    // by the system.
    JudgeWithTshark(pcap, "-d tcp.port==" + std::to_string(port) + ",iec60870_104", {"13", "13", "30", "100"});
}

TEST_F(CIECFramesIntegrationTest, Role1003OnAPseudoTerminalWithSplitWrites)
{
    CPeerProcess peer;
    const std::string pcap = peer.Folder() + "/run.pcap";
    // These bits make control octet 0xD3: DIR 80, PRM 40, FCV 10 and function 3, the same value
    // the test uses for its own interrogation.
    const std::string variable = "{\"frame\": \"variable\", \"prm\": 1, \"dir\": 1, \"fcb\": 0, \"fcv\": 1, \"fc\": 3, "
                                 "\"address\": 3, \"asdu\": ";
    // The waits count all frames received so far: 1 and 2 are met by the acknowledgements sent
    // after each drop, 4 by the last acknowledgement and the interrogation. The lone 68 never
    // shows a length, so the driver expects the 4 header octets; 68 0A 0A 68 expects 10 + 6 = 16.
    // The 0.05 gaps stay far below the 500 ms read time-out and must not cut a frame.
    const std::string script = peer.WriteFile(
        "script.txt",
        "gap 0\n"
        "split 7 " + variable + Asdu("M_ME_NC_1", 0, 3, 3, MeasuredObjects(false, 1000)) + "}\n"
        "# noise, then a stray start octet and a pause until the driver has dropped it (the test\n"
        "# then sends an acknowledgement)\n"
        "send 00 FF 33\n"
        "send 68\n"
        "wait 1 60\n"
        "split 7 " + variable + Asdu("M_ME_NC_1", 1, 20, 3, MeasuredObjects(true, 2000)) + "}\n"
        "# a frame cut by a pause: its rest never comes\n"
        "send 68 0A 0A 68 73 03 64 01\n"
        "wait 2 60\n"
        "# pauses well below the read time-out inside a frame, and one-octet writes\n"
        "gap 0.05\n"
        "split 2 10 D9 03 DC 16\n"
        "gap 0\n"
        "split 1 " + variable + Asdu("M_SP_TB_1", 0, 3, 3, kPointWithTime) + "}\n"
        "wait 4 60\n");
    ASSERT_TRUE(peer.Start({"play", "--profile", "101", "--pty", "--connect-timeout", "20", "--pcap", pcap,
                            "--pcap-port", "2405", "--pcap-frames-only", script}))
        << peer.Problem();
    // The peer's first line names the pseudo-terminal it opened, which is known only at run time.
    const std::string first = peer.WaitFirstLine(kBoundMs);
    const std::string key = "\"path\": \"";
    ASSERT_NE(first.find(key), std::string::npos) << first;
    const std::size_t at = first.find(key) + key.size();
    const std::string device = first.substr(at, first.find('"', at) - at);
    // Must exist before StartDriver, which opens the port by number, and stays in scope for the
    // whole test.
    CSerialPortMapFile map({{kPort, device}});

    TComPtr<CIEC> host = StartDriver({{"IEC.Protocol", 1003}, {"IO.Serial.Port", kPort}, {"IO.TimeoutMs", 500}},
                                     {{"IO.Type", "Serial"}});
    ASSERT_TRUE(host);
    CIECFrame acknowledge = Frame(*host);
    acknowledge.SetKind(EIECFrameKind::Fixed);
    // Only the DIR bit is set: function 0 from the secondary side, a plain acknowledgement. On the
    // line it is 10 80 03 83 16, with 80 + 03 = 83 as checksum.
    acknowledge.SetControl(0x80);
    acknowledge.SetLinkAddress(3);
    STransactCounters counters;
    // Each pause ends once the driver has dropped the frame it cut.
    for (std::size_t cut = 1; cut <= 2; ++cut) {
        // Equality is safe to wait for: after each cut frame the peer stays silent until the
        // acknowledgement comes, so the count cannot run past cut.
        ASSERT_TRUE(WaitUntil([&] { return DriverLines("Frame dropped, incomplete").size() == cut; }, kBoundMs));
        EXPECT_EQ(host->SendFrame(acknowledge, &counters), S_OK);
    }
    CTestStation* station = WaitForStation(*host);
    ASSERT_NE(station, nullptr);
    // The two measured ASDUs, the fixed frame and the time-tagged point; the noise and the two cut
    // frames must not reach the station.
    ASSERT_TRUE(station->WaitForFrames(4, kBoundMs));
    // The peer reports a write once it is done; the driver may have read the frame before.
    ASSERT_TRUE(WaitUntil([&] { return GoodFramesSent(peer).size() >= 4; }, kBoundMs));
    const std::vector<std::string> good = GoodFramesSent(peer);
    ASSERT_EQ(good.size(), 4u);
    EXPECT_THAT(station->Frames(), ElementsAreArray(good));
    EXPECT_EQ(station->GetLinkAddress(), 3u);
    EXPECT_THAT(DriverLines("Frame dropped"),
                ElementsAreArray({"Frame dropped, incomplete frame 68... (4 octets expected, hr=8004E000)",
                                  "Frame dropped, incomplete frame 68 0A 0A 68... (16 octets expected, hr=8004E000)"}));
    EXPECT_THAT(DriverLines("Octets dropped"), ElementsAreArray({"Octets dropped, 3 octet(s) start no frame"}));
    ASSERT_TRUE(WaitUntil([&] { return TracedFrames().size() >= 6; }, kBoundMs));
    // The number is the octet count of control, link address and ASDU: 2 + 4 + 30 * (2 + 4 + 1) =
    // 216 with separate addresses, 2 + 4 + 2 + 30 * 5 = 158 as a sequence, and 2 + 4 + 2 + 1 + 7 =
    // 16 for the point. The two sent frames stand exactly where the script waited.
    EXPECT_THAT(TracedFrames(), ElementsAreArray({"  << 216:", "  >> FIX:", "  << 158:", "  >> FIX:", "  << FIX:",
                                                  "  << 016:"}));
    const std::string trace = TraceText();
    EXPECT_THAT(trace, HasSubstr("  << 216:|  [3:DIR,PRM,SEND/CONFIRM  ,   ,FCV]| [M_ME_NC_1=13,cnt=30,cot=3(spont),addr=3]|"));
    ExpectMeasuredTraced(trace, 1000);
    EXPECT_THAT(trace, HasSubstr("  << FIX:|  [3:DIR,PRM,REQUEST_STATUS,   ,FCV]|"));
    EXPECT_THAT(trace, HasSubstr(" [M_SP_TB_1=30,cnt=1,cot=3(spont),addr=3]| ADDR=77|"));

    // The driver's frames reach the peer: acknowledgements and a general interrogation.
    CIECFrame interrogation = Frame(*host);
    interrogation.SetKind(EIECFrameKind::Variable);
    interrogation.SetControl(0xD3);
    interrogation.SetLinkAddress(3);
    // The same interrogation as for 104 but with narrow fields: one cause octet, common address 3
    // in one octet, object address 0 in two. Its 7 octets plus control and link address give the
    // length 009.
    const CBuffer asdu = BufferOf("64 01 06 03 00 00 14");
    interrogation.GetUserData().AppendBytes(asdu.GetData(), asdu.GetLength());
    EXPECT_EQ(host->SendFrame(acknowledge, &counters), S_OK);
    EXPECT_EQ(host->SendFrame(interrogation, &counters), S_OK);
    // Two acknowledgements from the loop, one more here, and the interrogation.
    EXPECT_EQ(counters.FramesSent, 4u);

    ASSERT_EQ(peer.Wait(kBoundMs), 0) << testing::PrintToString(peer.OutputLines());
    EXPECT_THAT(TracedFrames(), ElementsAreArray({"  << 216:", "  >> FIX:", "  << 158:", "  >> FIX:", "  << FIX:",
                                                  "  << 016:", "  >> FIX:", "  >> 009:"}));
    EXPECT_THAT(TraceText(), HasSubstr("  >> 009:|  [3:DIR,PRM,SEND/CONFIRM  ,   ,FCV]| "
                                       "[C_IC_NA_1=100,cnt=1,cot=6(act),addr=3]| ADDR=0| QOI(20)"));
    const std::vector<SRecord> received = Records(peer, "rx");
    ASSERT_EQ(received.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(received[i].Hex(), "10 80 03 83 16");
    EXPECT_TRUE(received[0].Has("\"acd\": 0, \"address\": 3, \"c\": 128, \"dfc\": 0, \"dir\": 1, \"fc\": 0, "
                                "\"frame\": \"fixed\", \"prm\": 0"))
        << received[0].line;
    EXPECT_TRUE(received[3].Has("\"address\": 3, \"asdu\": {\"ca\": 3, \"cause\": 6, \"count\": 1, \"name\": "
                                "\"C_IC_NA_1\", \"objects\": [{\"QOI\": 20, \"ioa\": 0}]"))
        << received[3].line;

    // The capture holds no field widths, so tshark is told those of this line: one octet each for
    // link address, cause and common address, two for the object address. Port 2405 is merely the
    // label the peer gave the capture.
    JudgeWithTshark(pcap,
                    "-d tcp.port==2405,iec60870_101 -o iec60870_101.linkaddr_len:1 -o iec60870_101.cot_len:1 "
                    "-o iec60870_101.asdu_addr_len:1 -o iec60870_101.asdu_ioa_len:2",
                    {"13", "13", "30", "100"});
}

namespace {

// The transport on a pseudo-terminal whose far end is the peer playing script.
class CIECTransportPtyTest : public CIECFramesIntegrationTest {
protected:
    // Starts the peer first, since its first line gives the device path that the map file must
    // hold before the driver opens the port. Returns null if that line has no path, so callers
    // assert on the result.
    TComPtr<CIEC> StartWithPeer(const std::string& script, std::uint32_t linkRetries, std::uint32_t timeoutMs)
    {
        const std::string path = m_peer.WriteFile("script.txt", script);
        EXPECT_TRUE(m_peer.Start({"play", "--profile", "101", "--pty", "--connect-timeout", "20", path}))
            << m_peer.Problem();
        const std::string first = m_peer.WaitFirstLine(kBoundMs);
        const std::string key = "\"path\": \"";
        if (first.find(key) == std::string::npos) {
            ADD_FAILURE() << first;
            return {};
        }
        const std::size_t at = first.find(key) + key.size();
        // Kept in a member because the driver runs on after this method returns; TearDown stops
        // the driver before the fixture's members are destroyed.
        m_map = std::make_unique<CSerialPortMapFile>(
            std::vector<std::pair<std::uint16_t, std::string>>{{kPort, first.substr(at, first.find('"', at) - at)}});
        return StartDriver({{"IEC.Protocol", 101}, {"IO.Serial.Port", kPort}, {"IO.TimeoutMs", timeoutMs},
                            {"IEC.LinkRetries", linkRetries}},
                           {{"IO.Type", "Serial"}});
    }
    // Waits until the channel is connected (the port open).
    bool WaitConnected(CIEC& host)
    {
        return WaitUntil([&] { return host.IsConnected(); }, kBoundMs);
    }
    CIECFrame Request(CIEC& host, std::uint32_t address)
    {
        CIECFrame frame = Frame(host);
        frame.SetKind(EIECFrameKind::Fixed);
        // 0x5B is PRM (40), FCV (10) and function 0B, a class 2 request with FCB clear.
        frame.SetControl(0x5B);
        frame.SetLinkAddress(address);
        return frame;
    }

    CPeerProcess m_peer;
    std::unique_ptr<CSerialPortMapFile> m_map;
};

} // namespace

// With 2 retries the request goes out 1 + 2 = 3 times, and each attempt ends in its own 200 ms
// time-out, so both counters end at 3.
TEST_F(CIECTransportPtyTest, RetriesTwiceWithoutAnswer)
{
    TComPtr<CIEC> host = StartWithPeer("wait 3 60\n", 2, 200);
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitConnected(*host));
    CIECFrame reply = Frame(*host);
    STransactCounters counters;
    EXPECT_EQ(host->Transact(Request(*host, 5), reply, &counters), E_FAIL);
    EXPECT_THAT(DriverLines("Executing link retry"),
                ElementsAreArray({"Executing link retry 1/2", "Executing link retry 2/2"}));
    EXPECT_EQ(counters.FramesSent, 3u);
    EXPECT_EQ(counters.ReplyTimeouts, 3u);
    // Exit code 0 shows that the script's wait for three frames was met.
    ASSERT_EQ(m_peer.Wait(kBoundMs), 0);
    std::vector<std::string> sent;
    for (const SRecord& record : Records(m_peer, "rx")) sent.push_back(record.Hex());
    // All three are identical: a retry repeats the frame with FCB unchanged. The checksum is 5B +
    // 05 = 60.
    EXPECT_THAT(sent, ElementsAreArray({"10 5B 05 60 16", "10 5B 05 60 16", "10 5B 05 60 16"}));
}

TEST_F(CIECTransportPtyTest, LateReplyOfAnotherStationBeforeTheRightOne)
{
    // The request comes, then the late answer of station 4, then the answer of station 5.
    TComPtr<CIEC> host = StartWithPeer("wait 1 60\nsend 10 08 04 0C 16\nsplit 1 10 08 05 0D 16\n", 0, 5000);
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitConnected(*host));
    CIECFrame reply = Frame(*host);
    STransactCounters counters;
    // With 0 retries there is a single attempt, so the foreign reply must be dropped without
    // ending it. The long time-out leaves room for the right answer, which arrives in one-octet
    // writes.
    EXPECT_EQ(host->Transact(Request(*host, 5), reply, &counters), S_OK);
    EXPECT_EQ(reply.GetLinkAddress(), 5u);
    EXPECT_EQ(reply.GetControl(), 0x08);
    EXPECT_THAT(DriverLines("Frame dropped"),
                ElementsAreArray({"Frame dropped, reply from link address 4 to a request for 5"}));
    EXPECT_EQ(counters.FramesSent, 1u);
    // Dropping the reply of station 4 counts neither as a time-out nor as a reply error.
    EXPECT_EQ(counters.ReplyTimeouts + counters.ReplyErrors, 0u);
}

TEST_F(CIECTransportPtyTest, EndlessRetriesEndOnceTheChannelStops)
{
    // The peer waits for far more frames than will come and never answers, so only stopping the
    // channel can end the transaction.
    TComPtr<CIEC> host = StartWithPeer("wait 100000 60\n", 0xFFFFFFFFu, 100);
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitConnected(*host));
    // What the station's thread leaves behind; shared, so that a thread that never ends (the fault
    // this test guards against) is left running without pointing into the test's stack.
    struct SOutcome {
        // Set last by the thread, after result and counters, so that a true value means both are
        // final.
        std::atomic<bool> done{false};
        HRESULT result = S_OK;
        STransactCounters counters;
    };
    auto outcome = std::make_shared<SOutcome>();
    const CIECFrame request = Request(*host, 5);
    // Everything is captured by value: the copied host pointer keeps the driver's host alive for a
    // thread that outlives the test.
    std::thread station([outcome, host, request] {
        CIECFrame reply(*host, &host->GetFieldSizes());
        outcome->result = host->Transact(request, reply, &outcome->counters);
        outcome->done = true;
    });
    // A few attempts go out, then the driver stops.
    EXPECT_TRUE(WaitUntil([&] { return DriverLines("Executing link retry").size() >= 3; }, kBoundMs));
    const auto stopped = Clock::now();
    // Called from the test thread while the station's thread is inside Transact, which is the
    // situation under test. TearDown calls it again later.
    m_factory->StopComm(0, 0, 0, 0);
    const bool ended = WaitUntil([&] { return outcome->done.load(); }, 10000);
    EXPECT_TRUE(ended) << "the retries did not end with the channel";
    if (!ended) {
        // Destroying a std::thread that is still joinable ends the whole process, and joining
        // would hang here, so the thread is let go.
        station.detach();
        return;
    }
    // After the join the outcome's plain fields can be read without a race.
    station.join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count(), 10000);
    EXPECT_EQ(outcome->result, E_FAIL);
    // The one attempt that meets the stopped channel fails in sending and ends the loop, despite
    // the endless retry setting.
    EXPECT_EQ(outcome->counters.SendFailures, 1u);
    EXPECT_GE(outcome->counters.FramesSent, 3u);
    // No attempt is lost: each frame that was sent ended either in a time-out or in a reply error,
    // including one caught by the stop while waiting. The failed send is in neither sum.
    EXPECT_EQ(outcome->counters.ReplyTimeouts + outcome->counters.ReplyErrors, outcome->counters.FramesSent);
}
