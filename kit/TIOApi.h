#pragma once
// The root base of nearly every kit and driver object: a counted reference to the instance's
// globals, and the one logging call.
//
//     class CThing : public CSafeHVALUE {            // CSafeHVALUE derives from TIOApi<CIOGlobals>
//     public:
//         explicit CThing(const TIOApi<CIOGlobals>& owner) : CSafeHVALUE(owner) {}
//         void Tell() { Log(ELogCategory::Driver, "thing %u\r\n", 7u); }
//     };
//
// Construction from another kit object (or from a globals pointer) takes one more reference on the
// globals; destruction gives it back, and the last one deletes the globals. Objects may be made and
// destroyed on any thread: the count is interlocked.

#include "kit/CIOGlobals.h"
#include "kit/ELogCategory.h"

#include <cstdarg>
#include <cstdint>
#include <utility>

template <class TGlobals>
class TIOApi {
public:
    // Shares the globals of owner (one more reference).
    TIOApi(const TIOApi& owner) : m_globals(owner.m_globals) { if (m_globals) m_globals->AddRef(); }
    // Shares the given globals (one more reference); null makes an object that logs nothing.
    explicit TIOApi(TGlobals* globals) : m_globals(globals) { if (m_globals) m_globals->AddRef(); }
    TIOApi& operator=(const TIOApi& other)
    {
        if (this != &other) {
            TGlobals* old = std::exchange(m_globals, other.m_globals);
            if (m_globals) m_globals->AddRef();
            if (old) old->Release();
        }
        return *this;
    }
    virtual ~TIOApi()
    {
        if (TGlobals* globals = std::exchange(m_globals, nullptr)) globals->Release();
    }

    // The instance's globals (no reference added).
    TGlobals* GetGlobals() const { return m_globals; }

    // One log message under category: a printf format and its arguments, written by the instance's
    // logger. A null format writes nothing.
    void Log(ELogCategory category, const char* format, ...) const __attribute__((format(printf, 3, 4)))
    {
        if (!format || !m_globals) return;
        va_list args;
        va_start(args, format);
        m_globals->LogV(category, format, args);
        va_end(args);
    }
    void LogV(ELogCategory category, const char* format, va_list args) const
        __attribute__((format(printf, 3, 0)))
    {
        if (!format || !m_globals) return;
        m_globals->LogV(category, format, args);
    }
    // Octets sent or received on the line, as hexadecimal text (categories IoTx and IoRx).
    void DumpTraffic(ELogCategory category, const void* octets, std::uint32_t count) const
    {
        if (m_globals) m_globals->Dump(category, octets, count);
    }
    // A whole buffer as read or sent, its secret octets as "**" (never held back).
    template <typename TBuffer>
    void DumpBuffer(ELogCategory category, const TBuffer& buffer) const
    {
        if (m_globals) m_globals->DumpBuffer(category, buffer, 0, buffer.GetLength());
    }

private:
    TGlobals* m_globals = nullptr;
};
