/*
 * Checks the activation flags of a station, first the text that describes a change and then a live
 * control. Flags are changed through a scoped guard or through calls such as Activate, whose
 * result tells whether it took effect. The live test is one sequence, so each step depends on the
 * flags left by the step before.
 */
#include "iec/CActivationControl.h"
#include "iec/CStation.h"
#include "tests/iec/IECHostFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using CActivationControlTest = CIECHostFixture;

TEST(CActivationControlChange, NamesEveryFlagAndMarksTheChangedOnes)
{
    struct SCase {
        std::uint32_t before;
        std::uint32_t after;
        const char* text;
    };
    // Upper case means set afterwards and a star means changed. For 12 to 4, bit 4 stays
    // (LINKACTIVE) and bit 8 is cleared (*activateNow).
    const SCase cases[] = {
        {0, 2, "alwaysactive,*ACTIVE,linkActive,activateNow"},
        {3, 1, "ALWAYSACTIVE,*active,linkActive,activateNow"},
        {0, 15, "*ALWAYSACTIVE,*ACTIVE,*LINKACTIVE,*ACTIVATENOW"},
        {12, 4, "alwaysactive,active,LINKACTIVE,*activateNow"},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CActivationControl::DescribeChange(row.before, row.after), row.text);
    }
}

TEST_F(CActivationControlTest, OperationsChangeTheFlagsUnderOneLoggedGuard)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    const TComPtr<CStation> station = host->FindOrCreateStation(5);
    ASSERT_TRUE(station);
    CActivationControl& control = station->GetActivation();
    m_logger->Clear();
    {
        CActivationControl::CLockControl guard(control);
    }
    EXPECT_EQ(LogCount("Station 5: ["), 0u) << "a guard that changes nothing logs nothing";

    EXPECT_TRUE(control.Activate());
    EXPECT_TRUE(LogHas("Station 5: [alwaysactive,*ACTIVE,linkActive,activateNow]\r\n"));
    EXPECT_FALSE(control.Activate());
    EXPECT_TRUE(control.Deactivate());
    EXPECT_FALSE(control.Deactivate());

    EXPECT_FALSE(control.TakeActivateNow()) << "timer stopped, ACTIVATENOW clear";
    {
        CActivationControl::CLockControl guard(control);
        guard.Set(EActivationFlags::ActivateNow);
    }
    EXPECT_TRUE(control.TakeActivateNow());
    EXPECT_FALSE(control.TakeActivateNow());

    control.StartActivateTimer(0);
    EXPECT_TRUE(control.TakeActivateNow()) << "an expired timer makes the activation due";
    // Taking the activation also uses up the expired timer, so it is due only once.
    EXPECT_FALSE(control.TakeActivateNow());

    {
        CActivationControl::CLockControl guard(control);
        guard.Set(EActivationFlags::AlwaysActive | EActivationFlags::Active);
    }
    // AlwaysActive blocks Deactivate, which reports no change and leaves Active set.
    EXPECT_FALSE(control.Deactivate());
    EXPECT_TRUE(control.Has(EActivationFlags::Active));
    host->OnAfterStop();
}

} // namespace
