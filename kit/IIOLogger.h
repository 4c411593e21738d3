#pragma once
// The log file of a driver instance as every object sees it. CIOGlobals holds the one logger of
// the instance (a CIOLogger); objects log through TIOApi::Log, which forwards to LogV.

#include "kit/ELogCategory.h"
#include "kit/IOCom.h"

#include <cstdarg>
#include <cstdint>

// {FCCC55A3-CB80-45DA-8DEA-4FD6277F85B3}
constexpr GUID IID_IIOLogger = {0xFCCC55A3, 0xCB80, 0x45DA, {0x8D, 0xEA, 0x4F, 0xD6, 0x27, 0x7F, 0x85, 0xB3}};

// Flags of SetFlags: with this bit, Dump writes printable octets as characters and the others as
// "[0D]"; without it every octet is a blank and two hexadecimal digits.
constexpr std::uint32_t kLogFlagPrintableDump = 2;

class IIOLogger : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOLogger;

    // Opens (or switches to) the file named by pattern, with "%PROCESS%" and "%DATE%" expanded.
    // A null or empty pattern closes the log.
    virtual void Open(const char* pattern) = 0;
    // Stores new flags and returns the old ones.
    virtual std::uint32_t SetFlags(std::uint32_t flags) = 0;
    // One message: a header (unless it continues the line before), then the formatted text.
    virtual void Log(ELogCategory category, std::uint32_t reserved, const char* format, ...)
        __attribute__((format(printf, 4, 5))) = 0;
    virtual void LogV(ELogCategory category, std::uint32_t reserved, const char* format, va_list args)
        __attribute__((format(printf, 4, 0))) = 0;
    // Octets as hexadecimal text (category IoTx or IoRx). No octets: ends the current line.
    virtual void Dump(ELogCategory category, std::uint32_t reserved, const void* octets, std::uint32_t count) = 0;
    // Writes the closing line and closes the file; later messages are dropped until Open.
    virtual void Close() = 0;
    // Keep several messages together: the lock is recursive, other threads wait until Unlock.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~IIOLogger() = default;
};
