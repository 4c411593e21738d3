#pragma once
// The receiver of dispatched messages (what a window procedure is to a message loop).

#include "platform/SMessage.h"

namespace platform {

class IMessageHandler {
public:
    // Runs on the thread that owns the queue, from CMessageQueue::Dispatch.
    virtual void OnMessage(const SMessage& message) = 0;

protected:
    virtual ~IMessageHandler() = default;
};

}  // namespace platform
