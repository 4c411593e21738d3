#pragma once
// The state of a channel (the value of the driver tag "IO.PhysicalLayerStatus").

#include <cstdint>

enum class EPhysicalLayerState : std::int32_t {
    // No connection thread: not started, failed initialisation, after giving up or at the end.
    Stopped = 0,
    // The thread runs without a link: initialising, connecting, lost, waiting to reconnect.
    Disconnected = 1,
    // The link is up; the only state in which transactions are served.
    Connected = 2,
};
