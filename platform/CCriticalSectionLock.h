#pragma once
// Scoped holder of a CCriticalSection: entered by the constructor, left by the destructor.

#include "platform/CCriticalSection.h"

namespace platform {

// Unlock/Lock let a holder step out for a blocking call and come back; the destructor leaves only
// what this holder still holds.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CCriticalSection& section) : m_section(section)
    {
        m_section.Enter();
        m_held = true;
    }
    ~CCriticalSectionLock()
    {
        if (m_held) {
            m_section.Leave();
        }
    }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

    void Unlock()
    {
        if (m_held) {
            m_held = false;
            m_section.Leave();
        }
    }
    void Lock()
    {
        if (!m_held) {
            m_section.Enter();
            m_held = true;
        }
    }
    bool IsLocked() const { return m_held; }

private:
    CCriticalSection& m_section;
    bool m_held = false;
};

}  // namespace platform
