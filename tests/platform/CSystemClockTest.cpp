#include "platform/CSystemClock.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

// Takes the privilege to set the clock (CAP_SYS_TIME) out of the calling thread's effective capabilities
// for one scope, and puts it back at its end. Capabilities belong to each thread, so the rest of the
// process keeps its own. Tests never set the real clock: they call it only once Dropped() confirms
// that the kernel will refuse.
class CDroppedTimePrivilege {
public:
    CDroppedTimePrivilege()
    {
        if (!Read(m_saved)) {
            return;
        }
        if ((m_saved[0].effective & kTimeBit) != 0) {
            __user_cap_data_struct changed[2] = {m_saved[0], m_saved[1]};
            changed[0].effective &= ~kTimeBit;
            m_restore = Write(changed);
        }
        __user_cap_data_struct now[2] = {};
        m_dropped = Read(now) && (now[0].effective & kTimeBit) == 0;
    }
    ~CDroppedTimePrivilege()
    {
        if (m_restore) {
            Write(m_saved);
        }
    }
    CDroppedTimePrivilege(const CDroppedTimePrivilege&) = delete;
    CDroppedTimePrivilege& operator=(const CDroppedTimePrivilege&) = delete;

    bool Dropped() const { return m_dropped; }

private:
    static_assert(CAP_SYS_TIME < 32, "the time privilege is in the first capability word");
    static constexpr std::uint32_t kTimeBit = std::uint32_t{1} << CAP_SYS_TIME;

    static bool Read(__user_cap_data_struct (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool Write(__user_cap_data_struct (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct m_saved[2] = {};
    bool m_restore = false;
    bool m_dropped = false;
};

TEST(CSystemClockTest, SettingTheClockWithoutTheTimePrivilegeIsRefused)
{
    CDroppedTimePrivilege drop;
    if (!drop.Dropped()) {
        GTEST_SKIP() << "the time privilege could not be dropped; the real clock is never set by a test";
    }
    CSystemClock& clock = CSystemClock::Instance();
    // The current time, so that even a wrong refusal would not move the clock noticeably.
    EXPECT_EQ(clock.SetSystemTime(clock.UtcMicroseconds()), EPERM);
    EXPECT_EQ(clock.SetSystemTime(-1), EINVAL);  // before 1970: refused before asking the kernel
}

}  // namespace
}  // namespace platform
