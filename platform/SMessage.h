#pragma once
// One message of a thread's message queue.

#include <cstdint>
#include <functional>

namespace platform {

class IMessageHandler;

// Message codes are our own: 0 is never used, kMessageQuit ends a message pump, codes from kMessageUser
// upwards belong to the users of the queue (the fd notifier's default code is kMessageFdNotify).
constexpr std::uint32_t kMessageNone = 0;
constexpr std::uint32_t kMessageQuit = 0x0012;
constexpr std::uint32_t kMessageUser = 0x0400;
constexpr std::uint32_t kMessageFdNotify = 0x08D8;

struct SMessage {
    std::uint32_t code = kMessageNone;
    std::uint64_t arg1 = 0;
    std::int64_t arg2 = 0;
    // Dispatch calls the handler's OnMessage, or else the call; with neither, dispatching does nothing
    // (the message only woke the thread). The poster must keep a handler alive until the message was
    // dispatched or discarded (CMessageQueue::DiscardFor); a call owns what it captures.
    IMessageHandler* handler = nullptr;
    std::function<void()> call;

    bool IsQuit() const { return code == kMessageQuit; }
};

}  // namespace platform
