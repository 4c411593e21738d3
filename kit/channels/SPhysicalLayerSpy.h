#pragma once
// The traffic callbacks that the ports (CSerialPort, CSocket) call on the channel that owns them, from
// whatever thread reads or writes. CPhysicalLayer implements them under its statistics lock. Byte
// counts are taken in every state.

#include <cstdint>

struct SPhysicalLayerSpy {
    // count octets were written.
    virtual void OnSent(std::uint32_t count) = 0;
    // count octets were handed to a reader; stamps the channel's last-activity time.
    virtual void OnReceived(std::uint32_t count) = 0;
    // The raw octets as the port receives them, before anyone reads them (a kind may watch them).
    virtual void OnReceivedData(const std::uint8_t* octets, std::uint32_t count) = 0;

protected:
    ~SPhysicalLayerSpy() = default;
};
