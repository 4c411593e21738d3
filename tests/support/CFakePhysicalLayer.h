#pragma once
// A channel kind for connection manager tests: every channel operation is scripted by the test and
// recorded, the octets it "receives" come from a queue the test fills (reported through the traffic spy
// like a port does), and the frames it sends are kept as hexadecimal text.
//
// Header only: the test support library is linked after the channel library, so the fake must not
// leave references to the channel base in an archive member of its own.
//
// Thread-safe: the connection thread runs the operations while the test thread scripts and reads.

#include "kit/CBuffer.h"
#include "kit/channels/CPhysicalLayer.h"
#include "platform/CEvent.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CFakePhysicalLayer : public CPhysicalLayer {
public:
    CFakePhysicalLayer(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings)
        : CPhysicalLayer(owner, host, settings)
    {
    }

    // --- Script ---
    void SetInitializeResult(bool result) { m_initializeResult.store(result); }
    // The outcomes of the next Connect calls, in order; once used up, every Connect gives the default.
    void ScriptConnects(std::initializer_list<bool> results)
    {
        std::lock_guard lock(m_lock);
        m_connects.insert(m_connects.end(), results.begin(), results.end());
    }
    void SetConnectDefault(bool result) { m_connectDefault.store(result); }
    // Runs inside every Connect (and Initialize), before its outcome is taken.
    void SetAttemptHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_lock);
        m_attemptHook = std::move(hook);
    }
    // Runs inside every OnIdle (once per turn of the thread).
    void SetIdleHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_lock);
        m_idleHook = std::move(hook);
    }
    // Called by the destructor (to see when and on which thread the object goes).
    void SetDestroyedHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_lock);
        m_destroyedHook = std::move(hook);
    }
    // The next IsConnectionLost while the link is up reports a loss (once).
    void DropLink(bool switchoverAllowed = false)
    {
        m_lossSwitchover.store(switchoverAllowed);
        m_lossPending.store(true);
    }
    // The next AcceptIncoming reports a peer (once per call of this).
    void OfferPeer() { m_peersOffered.fetch_add(1); }
    void SetPassive(bool passive) { m_passive.store(passive); }
    void SetSwitchResult(bool result) { m_switchResult.store(result); }
    void SetSendResult(bool result) { m_sendResult.store(result); }
    // HasIncomingData answers true whatever the input queue holds.
    void SetAlwaysHasData(bool always) { m_alwaysHasData.store(always); }
    // The event WaitHandle gives (null: none).
    void SetWaitHandle(platform::CEvent* handle) { m_waitHandle.store(handle); }
    // Octets for ReadByte and Read.
    void PushInput(const std::vector<std::uint8_t>& octets)
    {
        std::lock_guard lock(m_lock);
        m_input.insert(m_input.end(), octets.begin(), octets.end());
    }
    // A frame in the recording host's test framing: its length octet, then the octets.
    void PushFrame(const std::vector<std::uint8_t>& octets)
    {
        std::vector<std::uint8_t> framed;
        framed.push_back(static_cast<std::uint8_t>(octets.size()));
        framed.insert(framed.end(), octets.begin(), octets.end());
        PushInput(framed);
    }

    // --- Records ---
    // The channel operations in order ("Initialize", "Connect", "Disconnect", "Terminate", "AbortIO",
    // "SwitchToOtherIP"; "Send 01 02").
    std::vector<std::string> Operations()
    {
        std::lock_guard lock(m_lock);
        return m_operations;
    }
    std::vector<std::string> SentFrames()
    {
        std::lock_guard lock(m_lock);
        return m_sent;
    }
    std::uint32_t ConnectCalls() const { return m_connectCalls.load(); }
    std::uint32_t DisconnectCalls() const { return m_disconnectCalls.load(); }
    std::uint32_t IdleCalls() const { return m_idleCalls.load(); }
    bool IsLinkUp() const { return m_up.load(); }

    // --- Reading (IIOInterface) ---
    HRESULT ReadByte(std::uint8_t* octet) override
    {
        if (!octet) return E_POINTER;
        *octet = 0;
        return Read(octet, 1);
    }
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count) override
    {
        if (!buffer) return E_POINTER;
        std::uint32_t taken = 0;
        {
            std::lock_guard lock(m_lock);
            while (taken < count && !m_input.empty()) {
                buffer[taken++] = m_input.front();
                m_input.pop_front();
            }
        }
        if (taken > 0) OnReceived(taken);
        return taken == count ? S_OK : kIOErrTimeout;
    }

    // The protected steps, for tests that call them directly.
    using CPhysicalLayer::WakeThread;

protected:
    ~CFakePhysicalLayer() override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_lock);
            hook = std::move(m_destroyedHook);
        }
        if (hook) hook();
    }

    bool Initialize() override
    {
        Record("Initialize");
        RunAttemptHook();
        return m_initializeResult.load();
    }
    bool Connect() override
    {
        Record("Connect");
        m_connectCalls.fetch_add(1);
        RunAttemptHook();
        bool result = m_connectDefault.load();
        {
            std::lock_guard lock(m_lock);
            if (!m_connects.empty()) {
                result = m_connects.front();
                m_connects.pop_front();
            }
        }
        m_up.store(result);
        return result;
    }
    bool Send(CBuffer& frame) override
    {
        GetHost()->OnBeforeSend(frame);
        if (!m_sendResult.load()) {
            Record("Send failed");
            return false;
        }
        std::string hex;
        char octet[4];
        for (std::uint32_t i = 0; i < frame.GetLength(); ++i) {
            std::snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", frame.GetData()[i]);
            hex += octet;
        }
        {
            std::lock_guard lock(m_lock);
            m_sent.push_back(hex);
            m_operations.push_back("Send " + hex);
        }
        OnSent(frame.GetLength());
        GetHost()->OnSent(frame);
        return true;
    }
    void OnIdle() override
    {
        m_idleCalls.fetch_add(1);
        std::function<void()> hook;
        {
            std::lock_guard lock(m_lock);
            hook = m_idleHook;
        }
        if (hook) hook();
    }
    bool IsConnectionLost(bool& switchoverAllowed) override
    {
        if (!m_up.load() || !m_lossPending.exchange(false)) return false;
        switchoverAllowed = m_lossSwitchover.load();
        m_up.store(false);
        return true;
    }
    bool AcceptIncoming() override
    {
        std::uint32_t offered = m_peersOffered.load();
        while (offered > 0) {
            if (m_peersOffered.compare_exchange_weak(offered, offered - 1)) {
                m_up.store(true);
                return true;
            }
        }
        return false;
    }
    bool HasIncomingData() override
    {
        if (m_alwaysHasData.load()) return true;
        std::lock_guard lock(m_lock);
        return !m_input.empty();
    }
    bool Disconnect() override
    {
        Record("Disconnect");
        m_disconnectCalls.fetch_add(1);
        m_up.store(false);
        return true;
    }
    bool Terminate() override
    {
        Record("Terminate");
        return true;
    }
    void AbortIO() override { Record("AbortIO"); }
    bool IsPassive() override { return m_passive.load(); }
    bool SwitchToOtherIP() override
    {
        Record("SwitchToOtherIP");
        return m_switchResult.load();
    }
    platform::CEvent* WaitHandle() override { return m_waitHandle.load(); }

private:
    void RunAttemptHook()
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_lock);
            hook = m_attemptHook;
        }
        if (hook) hook();
    }
    void Record(const char* operation)
    {
        std::lock_guard lock(m_lock);
        m_operations.emplace_back(operation);
    }

    std::mutex m_lock;
    std::function<void()> m_attemptHook;
    std::function<void()> m_idleHook;
    std::function<void()> m_destroyedHook;
    std::deque<bool> m_connects;
    std::deque<std::uint8_t> m_input;
    std::vector<std::string> m_operations;
    std::vector<std::string> m_sent;
    std::atomic<bool> m_initializeResult{true};
    std::atomic<bool> m_connectDefault{false};
    std::atomic<bool> m_lossPending{false};
    std::atomic<bool> m_lossSwitchover{false};
    std::atomic<std::uint32_t> m_peersOffered{0};
    std::atomic<bool> m_passive{false};
    std::atomic<bool> m_switchResult{false};
    std::atomic<bool> m_sendResult{true};
    std::atomic<bool> m_alwaysHasData{false};
    std::atomic<platform::CEvent*> m_waitHandle{nullptr};
    std::atomic<bool> m_up{false};
    std::atomic<std::uint32_t> m_connectCalls{0};
    std::atomic<std::uint32_t> m_disconnectCalls{0};
    std::atomic<std::uint32_t> m_idleCalls{0};
};
