#pragma once
// A logger that keeps nothing, and instance globals that log into one: for benchmarks and fuzz
// targets, where the log would only cost time.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOLogger.h"
#include "kit/TComPtr.h"
#include "tests/support/TestGlobals.h"

#include <cstdarg>
#include <cstdint>

class CNullLogger : public CInterfaceImpl<IIOLogger> {
public:
    void Open(const char*) override {}
    std::uint32_t SetFlags(std::uint32_t flags) override { return flags; }
    void Log(ELogCategory, std::uint32_t, const char*, ...) override {}
    void LogV(ELogCategory, std::uint32_t, const char*, va_list) override {}
    void Dump(ELogCategory, std::uint32_t, const void*, std::uint32_t) override {}
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}
};

struct SQuietGlobals {
    SQuietGlobals() : logger(TComPtr<CNullLogger>::Attach(new CNullLogger())) { CreateTestGlobals(logger.Get(), globals); }
    TComPtr<CNullLogger> logger;
    CIOGlobalsPtr globals;  // empty when the globals could not be made
};
