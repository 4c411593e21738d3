#include "kit/CIOLoggerHold.h"

#include "kit/CIOGlobals.h"
#include "tests/kit/CRecordingLogger.h"

#include <gtest/gtest.h>

namespace {

// A recording logger that counts how deep its lock is held.
class CLockCountingLogger : public CRecordingLogger {
public:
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

TEST(CIOLoggerHoldTest, WithoutGlobalsHoldsNothing)
{
    CIOLoggerHold hold(nullptr);
    SUCCEED();
}
