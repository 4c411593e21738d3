#pragma once
// A protocol object for tests that move octets over a real channel: the recording test protocol object
// (CTestProtocolHost) with frame receiving on (frames in its small test framing), that also records
// every host event it posts.
//
// Thread-safe: the connection thread reads and processes while the test thread sends and looks.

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

    // Queues the event as the kit does, then records it.
    HRESULT PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));

    std::vector<SEvent> Events();
    // Waits until an event of source and code was posted count times.
    bool WaitForEvent(std::int32_t source, std::int32_t code, std::size_t count = 1, std::uint32_t boundMs = 10000);

protected:
    ~CEthernetTestProtocolHost() override = default;

private:
    std::size_t CountLocked(std::int32_t source, std::int32_t code) const;

    std::mutex m_recordLock;
    std::condition_variable m_changed;
    std::vector<SEvent> m_events;
};
