#pragma once
// The test command of a controlling station: when nothing was received from the remote station for
// the idle limit, a test command goes out; when it fails, the station drops the physical link so
// that the channel reconnects.
//
//   101 (a station without a test sequence): C_TS_NA_1 (104) with the fixed pattern 0x55AA;
//   104 (a station whose link, or the station itself, has TakeTestSequence): C_TS_TA_1 (107) with
//        the counter (0 after each connection, then 1, 2, ...), the codec adding the time tag.
//
// Idle limit: max("IEC.TestCommand.IdleTimeSec", application time-out + 1 s), read once at
// construction; only with "IEC.TestCommand.Enabled" is an operation registered with the station's
// scheduler (repeat, every 200 ms; also run at each activation). A successful test brings an answer,
// which stamps the station's last-activity time, so the next test follows a full idle limit later.
//
// Lifetime: Stop clears the scheduler's operation (no Execute after it returns); the destructor
// stops the scheduler's thread first, so no Execute can run on a primitive being destroyed.
// Threads: Execute runs on the scheduler thread; its transaction takes the station's application
// lock and so waits behind a running host command (and fails when it cannot get it in time). The
// busy flag keeps a slow test from being started again.

#include "iec/CAppCommand.h"
#include "iec/CStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/CIEC.h"
#include "iec/app/CData.h"
#include "iec/app/CTagAppLayerThread.h"
#include "iec/app/CTagTestCommandBase.h"
#include "kit/ELogCategory.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>

// A controlling station that numbers its test commands: its own TakeTestSequence, or that of its
// link (the 104 link layer's counter, reset at every connection).
template <class T>
concept TestSequencedStation = requires(T& station) {
    { station.TakeTestSequence() } -> std::convertible_to<std::uint16_t>;
} || requires(T& station) {
    { station.GetLink().TakeTestSequence() } -> std::convertible_to<std::uint16_t>;
};

template <class T>
class CTagTestCommandMaster : public CTagTestCommandBase<T> {
    using Base = CTagTestCommandBase<T>;

public:
    static constexpr std::uint32_t kPeriodMs = 200;
    // Asked only where T is complete (a station holds the primitive as a member of its own class).
    static constexpr bool IsSequenced() { return TestSequencedStation<T>; }
    static constexpr std::uint16_t TypeId() { return IsSequenced() ? Base::kTypeTestWithTime : Base::kTypeTest; }

    CTagTestCommandMaster(T& station, CTagAppLayerThread& scheduler) : Base(station), m_scheduler(scheduler)
    {
        const SIECPropertyTable& table = SIECPropertyTable::Get();
        const CConfigData& config = station.GetHost().GetConfig();
        if (!table.TestCommandEnabled.IsSet(config)) return;
        const std::uint64_t idleMs = std::uint64_t{table.TestCommandIdleTimeSec.GetNumber(config)} * 1000u;
        const std::uint64_t floorMs = std::uint64_t{station.GetAppTimeoutMs()} + 1000u;
        m_idleLimitMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(idleMs, floorMs), 0xFFFFFFFFu));
        m_scheduler.AddOperation(this, true, kPeriodMs);
    }

    ~CTagTestCommandMaster() override
    {
        m_scheduler.Stop();
        m_scheduler.ClearOperation(this);
    }

    void Stop() override { m_scheduler.ClearOperation(this); }

    void Execute() override
    {
        if (m_busy.load(std::memory_order_acquire) != 0 || m_idleLimitMs == 0) return;
        T& station = this->GetOwner();
        const std::uint64_t idleMs = (platform::PerformanceCounter() - station.GetLastActivity()) / 1000u;
        if (idleMs < m_idleLimitMs) return;
        m_busy.store(1, std::memory_order_release);
        const HRESULT result = TestCommand();
        m_lastResult.store(result, std::memory_order_release);
        if (result < 0) {
            this->Log(ELogCategory::Driver, "Test Command FAILED, forcing reconnection");
            station.Disconnect(true);
        }
        m_busy.store(0, std::memory_order_release);
    }

    // One test transaction: 0 or an error code.
    HRESULT TestCommand()
    {
        T& station = this->GetOwner();
        std::uint32_t sent = Base::kFixedTestPattern;
        if constexpr (requires { station.TakeTestSequence(); }) {
            sent = station.TakeTestSequence();
        } else if constexpr (IsSequenced()) {
            sent = station.GetLink().TakeTestSequence();
        }
        CData request(*this, station.GetRecord(), kCauseActivation, TypeId(), 0, sent);
        if (!request.GetValue()) return E_OUTOFMEMORY;
        CAppCommand command("TestCommand", station, &request, nullptr);
        if (!station.SendAndReceiveCommand(command, -1)) return kIECErrSendReceive;
        const std::uint8_t cot = command.GetAnswerHeader().cot;
        if (cot != kCauseActivationCon) {
            this->Log(ELogCategory::Driver, "Test Command: received unexpected cause-of-transmission %s, expected %s\r\n",
                      this->CotText(cot).c_str(), this->CotText(kCauseActivationCon).c_str());
            return kIECErrWrongCause;
        }
        const CData* answer = command.GetAnswer();
        if (!answer) {
            this->Log(ELogCategory::Driver, "Test Command: failed to receive return value\r\n");
            return E_UNEXPECTED;
        }
        std::uint32_t received = 0;
        if (!answer->GetValue() || !hvGetU32(answer->GetValue(), &received)) {
            this->Log(ELogCategory::Driver, "Test Command: failed to extract return value\r\n");
            return E_FAIL;
        }
        if (received != sent) {
            this->Log(ELogCategory::Driver, "Test Command: incorrect value returned. Expected %u, received %u.\r\n", sent,
                      received);
            return kIECErrWrongCause;
        }
        return S_OK;
    }

    // 0 when disabled.
    std::uint32_t GetIdleLimitMs() const { return m_idleLimitMs; }
    // The result of the last test made by Execute (0 before the first).
    HRESULT GetLastResult() const { return m_lastResult.load(std::memory_order_acquire); }
    bool IsBusy() const { return m_busy.load(std::memory_order_acquire) != 0; }

private:
    static constexpr std::uint8_t kCauseActivation = 6;
    static constexpr std::uint8_t kCauseActivationCon = 7;

    CTagAppLayerThread& m_scheduler;
    std::atomic<std::uint32_t> m_busy{0};
    std::uint32_t m_idleLimitMs = 0;
    std::atomic<HRESULT> m_lastResult{0};
};
