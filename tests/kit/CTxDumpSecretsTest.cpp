// Secret octets in the log's dumps: a buffer's marks (kept by copies), the TX dump of a frame whose
// marks the channel's scope makes known, and the RX dump that a frame reader holds back.

#include "kit/CBuffer.h"
#include "kit/CIOGlobals.h"
#include "kit/CIOLogger.h"
#include "kit/CRxDumpHold.h"
#include "kit/CTxDumpSecrets.h"
#include "kit/TComPtr.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace {

CBuffer Frame()
{
    CBuffer frame;
    const std::uint8_t octets[] = {0x68, 0x01, 0xE9, 0xC3, 0x17, 0x5A, 0x40, 0x16};
    frame.AppendBytes(octets, sizeof octets);
    frame.MarkSecret(2, 5);
    return frame;
}

// The log as text: the dumps' octets in place of their "<dump N>" lines.
class CDumpBench {
public:
    CDumpBench() { EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK); }
    CIOGlobals& Globals() { return *m_globals.Get(); }
    std::string Text(ELogCategory category)
    {
        std::string text;
        std::string dumped = m_logger->Dumped(category);
        std::size_t next = 0;
        for (const auto& line : m_logger->Lines()) {
            if (line.category != category) continue;
            if (line.text.rfind("<dump ", 0) == 0) {
                const std::size_t n = std::stoul(line.text.substr(6));
                text += dumped.substr(next, 3 * n);
                next += 3 * n;
            } else {
                text += line.text;
            }
        }
        return text;
    }

private:
    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
};

TEST(CTxDumpSecretsTest, MarksSurviveCopiesAndMovesAndGoWithClear)
{
    CBuffer frame = Frame();
    const CBuffer copy(frame);
    CBuffer assigned;
    assigned = frame;
    CBuffer moved(std::move(assigned));
    for (const CBuffer* b : {static_cast<const CBuffer*>(&frame), &copy, static_cast<const CBuffer*>(&moved)}) {
        EXPECT_FALSE(b->IsSecret(1));
        EXPECT_TRUE(b->IsSecret(2));
        EXPECT_TRUE(b->IsSecret(6));
        EXPECT_FALSE(b->IsSecret(7));
    }
    EXPECT_FALSE(assigned.HasSecrets());
    // More ranges than kept: the last one widens, nothing is left unmarked.
    CBuffer many;
    for (std::uint32_t i = 0; i < 6; ++i) many.MarkSecret(10 * i, 2);
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(many.IsSecret(10 * i + 1)) << i;
    EXPECT_FALSE(many.IsSecret(5));
    many.MarkSecret(0xFFFFFFF0u, 0x100);
    EXPECT_TRUE(many.IsSecret(0xFFFFFFFEu));
    frame.Clear();
    EXPECT_FALSE(frame.HasSecrets());
}

TEST(CTxDumpSecretsTest, TheTxDumpOfAFrameInItsScopeShowsStars)
{
    CDumpBench bench;
    const CBuffer frame = Frame();
    // No scope: the octets as they are (a channel that writes from elsewhere).
    bench.Globals().Dump(ELogCategory::IoTx, frame.GetData(), 2);
    {
        const CTxDumpSecrets scope(frame);
        // The whole frame, and a piece of it (a channel that writes in pieces).
        bench.Globals().Dump(ELogCategory::IoTx, frame.GetData(), frame.GetLength());
        bench.Globals().Dump(ELogCategory::IoTx, frame.GetData() + 5, 3);
        // Octets outside the frame are dumped as they are.
        const std::uint8_t other[] = {0xE9};
        bench.Globals().Dump(ELogCategory::IoTx, other, 1);
    }
    bench.Globals().Dump(ELogCategory::IoTx, frame.GetData() + 2, 1);
    EXPECT_EQ(bench.Text(ELogCategory::IoTx), " 68 01 68 01 ** ** ** ** ** 16 ** ** 16 E9 E9");
}

TEST(CTxDumpSecretsTest, AHeldRxDumpIsLeftToTheReaderOfItsThread)
{
    CDumpBench bench;
    const CBuffer frame = Frame();
    {
        const CRxDumpHold hold;
        bench.Globals().Dump(ELogCategory::IoRx, frame.GetData(), 4);
        // Another thread's dumps are not held.
        std::thread([&] { bench.Globals().Dump(ELogCategory::IoRx, frame.GetData(), 1); }).join();
        // TX is never held.
        bench.Globals().Dump(ELogCategory::IoTx, frame.GetData(), 1);
    }
    EXPECT_FALSE(CRxDumpHold::IsHeld());
    bench.Globals().DumpBuffer(ELogCategory::IoRx, frame, 0, frame.GetLength());
    bench.Globals().DumpBuffer(ELogCategory::IoRx, frame, 6, 99);
    EXPECT_EQ(bench.Text(ELogCategory::IoRx), " 68 68 01 ** ** ** ** ** 16 ** 16");
    EXPECT_EQ(bench.Text(ELogCategory::IoTx), " 68");
}

TEST(CTxDumpSecretsTest, TheLogFileShowsTheMaskedFrameOnOneLine)
{
    char folder[] = "/tmp/pelorin-secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/tx.log";
    auto logger = TComPtr<CIOLogger>::Attach(new CIOLogger());
    logger->Open(file.c_str());
    {
        CIOGlobalsPtr globals;
        ASSERT_EQ(CreateTestGlobals(logger.Get(), globals), S_OK);
        const CBuffer frame = Frame();
        const CTxDumpSecrets scope(frame);
        globals.Get()->Dump(ELogCategory::IoTx, frame.GetData(), frame.GetLength());
        globals.Get()->Dump(ELogCategory::IoTx, nullptr, 0);
    }
    logger->Close();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("IO\tTX:  68 01 ** ** ** ** ** 16\r\n"), std::string::npos) << text.str();
    // As a dumped octet, not inside the line's thread number, "(12E9)".
    EXPECT_EQ(text.str().find(" E9"), std::string::npos) << text.str();
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
