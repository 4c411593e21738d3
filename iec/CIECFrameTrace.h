#pragma once
// The frame log: every frame the channel reads or writes, as one readable line in category FRAMES:
// direction prefix, frame format, link address and control field, and for frames with user data
// the data unit identifier and every information element decoded into its fields.
//
// The trace reads the raw frame octets itself and changes no state of the driver. It holds the
// logger's lock for the whole frame, so the pieces of one frame (several log calls that continue
// one line) stay together.

#include "iec/SIECFieldSizes.h"
#include "iec/SIECTypeInfo.h"
#include "kit/TIOApi.h"

#include <cstdint>
#include <string>

class CBuffer;
class CIECBufferReader;
class IIECElementCodec;

// The link function of an FT1.2 control octet (PRM and bits 0-3), 14 characters, blank-padded;
// "?function?" for a code without a name.
const char* GetLinkFunctionName(std::uint8_t control);

// "%u(%s%s%s)": the cause octet as a number, "test " (bit 7), "negative " (bit 6) and the name of
// the cause in bits 0-5 ("unknown" for a cause without one); the 102 hosts (102, 1001) have names
// of their own.
void FormatCauseOfTransmission(std::string& out, std::uint8_t cot, std::int32_t protocol);

class CIECFrameTrace {
public:
    // All references must outlive the trace. The protocol code comes from the field sizes.
    CIECFrameTrace(const TIOApi<CIOGlobals>& log, const SIECFieldSizes& sizes,
                   const SIECTypeInfo (&table)[kIECTypeTableSize], IIECElementCodec& elements);

    // One frame; linkOctetsPlusOne = the control octet and the link-address octets (n + 1). The 104
    // roles hand over to TraceApci.
    void TraceFrame(const CBuffer& frame, const char* prefix, std::uint32_t linkOctetsPlusOne);
    // One 104 APCI (no line end of its own).
    void TraceApci(const CBuffer& frame, const char* prefix);
    // The data unit identifier at the reader's position, its objects and the undecoded rest.
    void TraceAsdu(CIECBufferReader& reader);

private:
    bool IsBalancedLike() const;
    bool Is104() const;
    bool Is102() const;
    void Write(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const TIOApi<CIOGlobals>& m_log;
    const SIECFieldSizes& m_sizes;
    const SIECTypeInfo (&m_table)[kIECTypeTableSize];
    IIECElementCodec& m_elements;
};
