/*
 * Checks that a CIOLoggerHold locks the logger of a globals object from its construction to its
 * destruction. One test uses a logger that merely counts, so nesting can be read off as a number.
 * The other uses a real logger with a file and a second thread, and judges by the order of the
 * lines on disk. Both hand their logger to CIOGlobals::Create, and the hold reaches it through the
 * globals.
 */
#include "kit/CIOLoggerHold.h"

#include "kit/CIOGlobals.h"
#include "kit/CIOLogger.h"
#include "platform/ThisThread.h"
#include "tests/kit/CRecordingLogger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace {

// A recording logger that counts how deep its lock is held.
class CLockCountingLogger : public CRecordingLogger {
public:
    // Nothing is really locked here: a plain int is enough because the test that uses this logger
    // runs on one thread.
    void Lock() override { ++m_depth; }
    void Unlock() override { --m_depth; }
    int Depth() const { return m_depth; }

private:
    int m_depth = 0;
};

} // namespace

TEST(CIOLoggerHoldTest, HoldsTheInstanceLoggerForItsScopeAndNests)
{
    auto logger = TComPtr<CLockCountingLogger>::Attach(new CLockCountingLogger);
    CIOGlobals* created = nullptr;
    ASSERT_EQ(CIOGlobals::Create(nullptr, &created, logger.Get()), S_OK);
    CIOGlobalsPtr globals = CIOGlobalsPtr::Attach(created);
    {
        CIOLoggerHold outer(globals.Get());
        EXPECT_EQ(logger->Depth(), 1);
        {
            CIOLoggerHold inner(globals.Get());
            EXPECT_EQ(logger->Depth(), 2);
        }
        EXPECT_EQ(logger->Depth(), 1);
    }
    EXPECT_EQ(logger->Depth(), 0);
}

TEST(CIOLoggerHoldTest, KeepsAnotherThreadsLinesOutOfTheHeldOnes)
{
    char folder[] = "/tmp/pelorin-hold-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/hold.log";
    auto logger = TComPtr<CIOLogger>::Attach(new CIOLogger);
    logger->Open(file.c_str());
    CIOGlobals* created = nullptr;
    ASSERT_EQ(CIOGlobals::Create(nullptr, &created, logger.Get()), S_OK);
    CIOGlobalsPtr globals = CIOGlobalsPtr::Attach(created);

    // done is taken by reference and set after Log returns, so it must outlive the thread; true
    // means that the line got past the lock.
    auto logFromAnotherThread = [&](const char* text, std::atomic<bool>& done) {
        return std::thread([&logger, &done, text] {
            logger->Log(ELogCategory::Driver, kLogReservedWord, "%s", text);
            done = true;
        });
    };
    std::atomic<bool> done{false};
    std::optional<CIOLoggerHold> hold(std::in_place, globals.Get());
    logger->Log(ELogCategory::Driver, kLogReservedWord, "first of the held lines");
    std::thread other = logFromAnotherThread("the other thread's line", done);
    // The wait is bounded because done staying false is the good outcome; the yields merely give
    // the other thread time to get through if the lock does not hold.
    for (int i = 0; i < 2000 && !done; ++i) platform::YieldThread();
    EXPECT_FALSE(done.load()) << "another thread logged inside the hold";
    logger->Log(ELogCategory::Driver, kLogReservedWord, "second of the held lines");
    // The hold has to end before join(): the other thread is waiting for the logger, so joining it
    // first would block for good. The optional makes this early end possible.
    hold.reset();
    other.join();
    EXPECT_TRUE(done.load());
    {
        // Without globals the hold takes nothing: another thread logs at once.
        CIOLoggerHold none(nullptr);
        std::atomic<bool> freed{false};
        std::thread free = logFromAnotherThread("free", freed);
        free.join();
        EXPECT_TRUE(freed.load());
    }
    globals.Reset();
    logger->Close();
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t first = text.find("first of the held lines");
    const std::size_t second = text.find("second of the held lines");
    const std::size_t otherLine = text.find("the other thread's line");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(otherLine, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, otherLine);
    std::remove(file.c_str());
    ::rmdir(folder);
}
