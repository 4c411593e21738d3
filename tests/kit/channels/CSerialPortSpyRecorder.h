#pragma once
// The traffic spy of the serial port's tests: counts what the port reports, as the connection
// manager's statistics would.

#include "kit/channels/SPhysicalLayerSpy.h"

#include <atomic>
#include <cstdint>

class CSerialPortSpyRecorder : public SPhysicalLayerSpy {
public:
    virtual ~CSerialPortSpyRecorder() = default;

    void OnSent(std::uint32_t count) override
    {
        m_sent += count;
        ++m_sentCalls;
    }
    void OnReceived(std::uint32_t count) override { m_received += count; }
    void OnReceivedData(const std::uint8_t*, std::uint32_t) override {}

    std::uint32_t Sent() const { return m_sent.load(); }
    std::uint32_t SentCalls() const { return m_sentCalls.load(); }
    std::uint32_t Received() const { return m_received.load(); }

private:
    std::atomic<std::uint32_t> m_sent {0};
    std::atomic<std::uint32_t> m_sentCalls {0};
    std::atomic<std::uint32_t> m_received {0};
};
