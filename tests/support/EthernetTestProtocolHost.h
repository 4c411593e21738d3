#pragma once
// A protocol object for tests that move octets over a real channel: the recording test protocol object
// (CTestProtocolHost) that also reads unsolicited frames, in a small test framing (one length octet,
// then that many octets), records each frame it processes and every host event it posts, and sends
// frames in the same framing through its channel.
//
// Thread-safe: the connection thread reads and processes while the test thread sends and looks.

#include "kit/CBuffer.h"
#include "tests/support/CTestProtocolHost.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CEthernetTestProtocolHost : public CTestProtocolHost {
public:
    struct SEvent {
        std::int32_t severity = 0;
        std::int32_t source = 0;
        std::int32_t code = 0;
        std::string text;
    };

    explicit CEthernetTestProtocolHost(CIOFactory& instance);

    // S_OK: unsolicited frames are read.
    HRESULT CanReceive() override;
    // One length octet, then that many octets into frame (through sgetc and sgets).
    HRESULT ReadFrame(CBuffer& frame, CBuffer& request) override;
    // Records the frame as hexadecimal text ("68 01 02").
    HRESULT ProcessFrame(CBuffer& frame) override;
    // Queues the event as the kit does, then records it.
    HRESULT PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));

    // Sends the octets as one framed message through the channel (a posted transaction).
    HRESULT SendFrame(const std::vector<std::uint8_t>& octets);
    std::vector<std::string> Frames();
    std::vector<SEvent> Events();
    // Waits (real time) until count frames were processed.
    bool WaitForFrames(std::size_t count, std::uint32_t boundMs = 10000);
    // Waits until an event of source and code was posted count times.
    bool WaitForEvent(std::int32_t source, std::int32_t code, std::size_t count = 1, std::uint32_t boundMs = 10000);

protected:
    ~CEthernetTestProtocolHost() override = default;

private:
    std::size_t CountLocked(std::int32_t source, std::int32_t code) const;

    std::mutex m_recordLock;
    std::condition_variable m_changed;
    std::vector<std::string> m_frames;
    std::vector<SEvent> m_events;
};
