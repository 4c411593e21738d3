#pragma once
// A channel for tests of the I/O host: an IIOInterface with a scripted state, fixed statistics,
// scripted octets for ReadByte and Read, and a record of what the host called. No thread, no port.
//
//     auto channel = TComPtr<CFakeInterface>::Attach(new CFakeInterface);
//     channel->SetState(EPhysicalLayerState::Connected);
//     channel->SetStatistics(statistics);            // e.g. Total.TimeConnectedMs = 3500
//
// It also has StartThread (scripted result), so CIOHost::StartChannel can be tried on it.
// Thread-safe: every member is read and written under one lock.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOInterface.h"
#include "kit/SPhysicalLayerStatistics.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CFakeInterface : public CInterfaceImpl<IIOInterface> {
public:
    CFakeInterface() = default;

    // --- IIOInterface ---
    // Counts the call; the state becomes Stopped.
    HRESULT Stop() override;
    // E_FAIL with SendFailures 1 (the host's tests do not transact).
    HRESULT Transact(CBuffer* send, CBuffer* reply, STransactCounters* counters) override;
    // The next scripted octet, or the scripted read failure (kIOErrTimeout by default) when none.
    HRESULT ReadByte(std::uint8_t* octet) override;
    // count scripted octets, or the read failure when fewer are scripted (nothing is taken then).
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count) override;
    // N3 0 and N4 2: the state as a signed 32-bit number, S_OK. Other numbers: recorded as
    // "GetProperty(n3,n4,op)", the value set to n3 * 1000 + n4 (unsigned 32-bit), S_OK.
    HRESULT GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    // Recorded as "SetProperty(n3,n4,op)"; S_OK.
    HRESULT SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    // The state; kIOStatePending while the first attempt is scripted as pending.
    HRESULT GetStatus(EPhysicalLayerState* state) override;
    HRESULT ForceDisconnect(bool switchoverAllowed) override;
    // The fixed statistics; counts the call.
    HRESULT GetStatistics(SPhysicalLayerStatistics* statistics) override;

    // For CIOHost::StartChannel: the scripted result (true by default); counts the call.
    bool StartThread();

    // --- Script ---
    void SetState(EPhysicalLayerState state);
    void SetStatistics(const SPhysicalLayerStatistics& statistics);
    // GetStatus answers kIOStatePending for the next count calls.
    void SetPendingCalls(std::uint32_t count);
    // GetStatus answers kIOStatePending until ms of real time (monotonic tick count) have passed
    // from now.
    void SetPendingForMs(std::uint32_t ms);
    void SetStartResult(bool running);
    void AddOctets(const std::vector<std::uint8_t>& octets);
    void SetReadFailure(HRESULT failure);

    // --- Record ---
    std::uint32_t StopCalls();
    std::uint32_t StatusCalls();
    std::uint32_t StatisticsCalls();
    std::uint32_t StartCalls();
    std::vector<std::string> PropertyCalls();

protected:
    ~CFakeInterface() override = default;

private:
    bool IsPendingLocked();

    std::mutex m_lock;
    EPhysicalLayerState m_state = EPhysicalLayerState::Disconnected;
    SPhysicalLayerStatistics m_statistics;
    std::uint32_t m_pendingCalls = 0;
    bool m_pendingByTime = false;
    std::uint32_t m_pendingFromTick = 0;
    std::uint32_t m_pendingMs = 0;
    bool m_startResult = true;
    std::deque<std::uint8_t> m_octets;
    HRESULT m_readFailure = kIOErrTimeout;
    std::uint32_t m_stopCalls = 0;
    std::uint32_t m_statusCalls = 0;
    std::uint32_t m_statisticsCalls = 0;
    std::uint32_t m_startCalls = 0;
    std::vector<std::string> m_propertyCalls;
};
