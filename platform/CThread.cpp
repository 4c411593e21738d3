#include "platform/CThread.h"

#include "platform/CMessageQueue.h"
#include "platform/ThisThread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

namespace platform {

// Shared by the CThread object and its running thread, so either may go first.
struct CThread::SState {
    Body body;
    std::string name;
    CEvent started{CEvent::EReset::Manual};
    CEvent resume{CEvent::EReset::Manual};
    CEvent ended{CEvent::EReset::Manual};
    std::atomic<std::uint32_t> id{0};
    std::atomic<std::uint32_t> exitCode{0};
    std::atomic<bool> running{false};
    pthread_t handle{};
    bool joined = false;  // touched only by the owner of the CThread object
};

CThread::CThread() = default;

CThread::~CThread()
{
    if (m_state && !m_state->joined) {
        // Still running or never joined: let it finish on its own.
        ::pthread_detach(m_state->handle);
    }
}

bool CThread::Start(Body body, const char* name, bool suspended)
{
    if (m_state || !body) {
        errno = m_state ? EBUSY : EINVAL;
        return false;
    }
    std::shared_ptr<SState> state(new (std::nothrow) SState);
    if (!state || !state->started.IsValid() || !state->resume.IsValid() || !state->ended.IsValid()) {
        errno = ENOMEM;
        return false;
    }
    state->body = std::move(body);
    if (name != nullptr) {
        state->name = name;
    }
    if (!suspended) {
        state->resume.Set();
    }
    state->exitCode.store(kExitCodeStillActive);
    state->running.store(true);

    struct SStart {
        std::shared_ptr<SState> state;
    };
    auto* start = new (std::nothrow) SStart{state};
    if (start == nullptr) {
        errno = ENOMEM;
        return false;
    }
    auto entry = [](void* argument) -> void* {
        std::shared_ptr<SState> self = std::move(static_cast<SStart*>(argument)->state);
        delete static_cast<SStart*>(argument);
        self->id.store(CurrentThreadId());
        if (!self->name.empty()) {
            SetCurrentThreadName(self->name.c_str());
        }
        // The queue exists before Start returns, so a Post to the new id succeeds at once.
        CMessageQueue::ForCurrentThread();
        self->started.Set();
        self->resume.Wait(kInfinite);
        std::uint32_t code = kExitCodeException;
        try {
            code = self->body();
        } catch (...) {
            code = kExitCodeException;
        }
        self->body = nullptr;  // release what the body captured on this thread
        self->exitCode.store(code);
        self->running.store(false);
        self->ended.Set();
        return nullptr;
    };
    const int error = ::pthread_create(&state->handle, nullptr, entry, start);
    if (error != 0) {
        delete start;
        errno = error;
        return false;
    }
    m_state = std::move(state);
    m_state->started.Wait(kInfinite);
    return true;
}

void CThread::Resume()
{
    if (m_state) {
        m_state->resume.Set();
    }
}

bool CThread::Join(std::uint32_t timeoutMs)
{
    if (!m_state || m_state->joined) {
        return true;
    }
    if (IsCurrentThread()) {
        return false;  // a thread cannot wait for its own end
    }
    if (!m_state->ended.Wait(timeoutMs)) {
        return false;
    }
    // The body returned; the thread is about to end, so this join is short.
    ::pthread_join(m_state->handle, nullptr);
    m_state->joined = true;
    return true;
}

bool CThread::IsRunning() const { return m_state && m_state->running.load(); }

std::uint32_t CThread::Id() const { return m_state ? m_state->id.load() : 0; }

bool CThread::IsCurrentThread() const { return m_state && m_state->id.load() == CurrentThreadId(); }

std::uint32_t CThread::ExitCode() const { return m_state ? m_state->exitCode.load() : 0; }

CEvent* CThread::EndedEvent() const { return m_state ? &m_state->ended : nullptr; }

}  // namespace platform
