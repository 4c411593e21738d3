// The AT modem line service on its own, against the test exchange: a closed line's queued messages
// never reach anyone, and a modem that went away is taken again at the next call without a restart.

#include "platform/CAtLineService.h"

#include "platform/CMessageQueue.h"
#include "platform/LineErrors.h"
#include "tests/support/CModemListFile.h"
#include "tests/support/CModemPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace {

// Upper limit for a single wait. A passing run ends its waits as soon as the event arrives, so a
// generous value costs time only on failure.
constexpr std::uint32_t kBoundMs = 10000;

struct SReceived {
    std::vector<std::string> Messages;
};

// Line callback that turns a message into text such as "5 2 0": message, param1, param2. The
// instance value is the address of the SReceived given to Open, so that object has to outlive the
// open line.
void Record(std::uint32_t, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t param2,
            std::uintptr_t)
{
    auto* received = reinterpret_cast<SReceived*>(instance);
    received->Messages.push_back(std::to_string(message) + " " + std::to_string(param1) + " " + std::to_string(param2));
}

// Dispatches this thread's messages until done() holds or kBoundMs has passed. Callbacks run
// inside PumpPending on the calling thread, so the tests read their SReceived without a lock. The
// condition is tested before the deadline, so a result that arrives with the last pump still
// counts.
bool PumpUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    CMessageQueue* queue = CMessageQueue::ForCurrentThread();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // The short wait makes the loop look at the deadline again even when no message comes.
        if (WaitForMessage(50)) queue->PumpPending();
    }
    return true;
}

class CAtLineServiceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_peer.IsRunning()) {
            // On a CI machine a peer that does not run is a failure; elsewhere the test is only
            // skipped.
            if (CModemPeer::InCi()) FAIL() << m_peer.Problem();
            GTEST_SKIP() << m_peer.Problem();
        }
        m_link = m_list.Folder() + "/modem-a";
        ASSERT_TRUE(m_peer.AddModem("A", m_link));
        // The section is numbered 3, yet the tests open device 0: a device id is the position in
        // the list, not the number in the heading.
        m_list.Rewrite("[modem 3]\ndevice = " + m_link + "\ncommand-timeout-ms = 500\ndial-timeout-sec = 1\n");
    }

    // The list first: its folder holds the peer's modem links, which go with the peer.
    CModemListFile m_list {""};
    CModemPeer m_peer;
    std::string m_link;
    // Declared last and so destroyed first, while the peer and its modem links still exist.
    CAtLineService m_service;
};

TEST_F(CAtLineServiceIntegrationTest, OpenFailuresNameTheirCause)
{
    SReceived received;
    const auto instance = reinterpret_cast<std::uintptr_t>(&received);
    std::uint32_t line = 0;
    std::string reason;
    ASSERT_EQ(m_service.Open(0, true, &Record, instance, nullptr, line, reason), 0) << reason;
    // The device is this process's alone.
    std::uint32_t second = 0;
    EXPECT_EQ(m_service.Open(0, false, &Record, instance, nullptr, second, reason), kLineErrAllocated);
    EXPECT_NE(reason.find("cannot be opened"), std::string::npos) << reason;
    // One modem is listed, so 0 is the only valid id.
    EXPECT_EQ(m_service.Open(1, false, &Record, instance, nullptr, second, reason), kLineErrBadDeviceId);
    EXPECT_EQ(m_service.Close(line), 0);
    EXPECT_EQ(m_service.Close(line), kLineErrInvalLineHandle);

    // The same service object sees each rewritten list at its next Open, without being built
    // again.
    m_list.Rewrite("[modem 3]\ndevice = " + m_list.Folder() + "/none\n");
    EXPECT_EQ(m_service.Open(0, false, &Record, instance, nullptr, line, reason), kLineErrNoDevice);
    // Unlike the path before, /dev/null exists, but it is no serial line, so the error is a
    // different one.
    m_list.Rewrite("[modem 3]\ndevice = /dev/null\n");
    EXPECT_EQ(m_service.Open(0, false, &Record, instance, nullptr, line, reason), kLineErrOperationFailed);
    m_list.Rewrite("[modem 3]\n[modem 3]\n");
    EXPECT_EQ(m_service.Open(0, false, &Record, instance, nullptr, line, reason), kLineErrIniFileCorrupt);
    EXPECT_NE(reason.find("line 2"), std::string::npos) << reason;
    std::vector<SLineDeviceCaps> devices;
    EXPECT_EQ(m_service.GetDevices(devices, reason), kLineErrIniFileCorrupt);
    EXPECT_EQ(m_service.ConfigDialog(0, nullptr), kLineErrOperationUnavail);
    EXPECT_TRUE(received.Messages.empty());
}

TEST_F(CAtLineServiceIntegrationTest, AClosedLineLeavesNoMessageBehind)
{
    SReceived received;
    std::uint32_t line = 0;
    std::string reason;
    ASSERT_EQ(m_service.Open(0, false, &Record, reinterpret_cast<std::uintptr_t>(&received), nullptr, line, reason), 0)
        << reason;
    // Set before the call, so that the modem already answers busy when the dial command arrives.
    ASSERT_TRUE(m_peer.Command("script A busy"));
    std::uint32_t call = 0;
    const std::int32_t request = m_service.MakeCall(line, "5551002", call);
    // A positive result is the number of a request whose reply comes later as a message.
    ASSERT_GT(request, 0);
    // The reply and the disconnected state are queued for this thread, not yet dispatched.
    ASSERT_TRUE(m_peer.WaitForLine("cmd A ATDT5551002", kBoundMs));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    // Size() looks at the queue without dispatching. Pumping here would deliver the two messages
    // and leave nothing for Close to drop.
    while (CMessageQueue::ForCurrentThread()->Size() < 2 && std::chrono::steady_clock::now() < until) {
        WaitForMessage(50);
    }
    ASSERT_GE(CMessageQueue::ForCurrentThread()->Size(), 2u);
    EXPECT_EQ(m_service.Close(line), 0);
    // Both messages were queued while the line was open, so this shows that Close keeps even those
    // from the callback.
    CMessageQueue::ForCurrentThread()->PumpPending();
    EXPECT_TRUE(received.Messages.empty());
    EXPECT_TRUE(m_peer.WaitForLine("hangup A", kBoundMs));
}

TEST_F(CAtLineServiceIntegrationTest, AModemThatWentAwayIsTakenAgainAtTheNextCall)
{
    SReceived received;
    std::uint32_t line = 0;
    std::string reason;
    ASSERT_EQ(m_service.Open(0, false, &Record, reinterpret_cast<std::uintptr_t>(&received), nullptr, line, reason), 0)
        << reason;
    ASSERT_TRUE(m_peer.Command("script A busy"));
    std::uint32_t call = 0;
    std::int32_t request = m_service.MakeCall(line, "5551002", call);
    ASSERT_GT(request, 0);
    // Written in the form that Record produces, so that whole messages can be compared as text.
    const std::string busy = std::to_string(kLineMessageCallState) + " " + std::to_string(kLineCallStateDisconnected) +
                             " " + std::to_string(kLineDisconnectModeBusy);
    ASSERT_TRUE(PumpUntil([&] { return !received.Messages.empty() && received.Messages.back() == busy; }));
    // A call that is not idle is not released.
    EXPECT_EQ(m_service.Deallocate(call), kLineErrInvalCallState);
    const std::int32_t drop = m_service.Drop(call);
    ASSERT_GT(drop, 0);
    const std::string idle = std::to_string(kLineMessageCallState) + " " + std::to_string(kLineCallStateIdle) + " 0";
    ASSERT_TRUE(PumpUntil([&] { return received.Messages.back() == idle; }));
    // The reply came before the state it caused.
    ASSERT_GE(received.Messages.size(), 2u);
    // The reply carries the request number that Drop returned, and 0 for success.
    EXPECT_EQ(received.Messages[received.Messages.size() - 2],
              std::to_string(kLineMessageReply) + " " + std::to_string(drop) + " 0");
    EXPECT_EQ(m_service.Deallocate(call), 0);
    ASSERT_TRUE(m_peer.WaitForLine("hangup A", kBoundMs));

    // Unplugged: the next call finds no device.
    const std::string kept = m_link + ".kept";
    // Moving the link away makes the configured path vanish while the peer's modem goes on
    // running.
    ASSERT_EQ(std::rename(m_link.c_str(), kept.c_str()), 0);
    EXPECT_EQ(m_service.MakeCall(line, "5551002", call), kLineErrResourceUnavail);
    // Plugged in again: the same line calls.
    ASSERT_EQ(std::rename(kept.c_str(), m_link.c_str()), 0);
    // The first call sent the very same command, so the peer's record is dropped before the
    // WaitForLine below looks for it.
    m_peer.Forget();
    request = m_service.MakeCall(line, "5551002", call);
    EXPECT_GT(request, 0);
    EXPECT_TRUE(m_peer.WaitForLine("cmd A ATDT5551002", kBoundMs));
    // An unsafe number never reaches the modem.
    EXPECT_EQ(m_service.MakeCall(line, "555;ATH", call), kLineErrInvalAddress);
    EXPECT_EQ(m_service.Close(line), 0);
}

}  // namespace
}  // namespace platform
