/*
 * Lets codec tests compare whole octet strings and item texts instead of single fields. Hex and
 * Fill turn readable octets into input, a CCodecBench supplies the codecs with their settings and
 * log, and ValueText, TimeText and Describe flatten the decoded result into one string. The
 * functions are inline because several test sources may include the header.
 */
#pragma once
// What the codec tests share: the codec over a recording logger, a settings store and a type table
// of one protocol; hex texts; the fields of a decoded item as one comparable text; a frozen clock.

#include "iec/CIEC101ElementCodec.h"
#include "iec/CIEC102ElementCodec.h"
#include "iec/CIECAsduCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/IECTypeTables.h"
#include "iec/SIECDataUnitId.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace iec_test {

// Reads two hex digits per octet and skips other characters wherever they stand, so "68 04",
// "6804" and "6 8 0 4" give the same octets. A single digit left at the end is dropped. Prefixes
// are not understood: in "0x10" the first 0 counts as a digit.
inline std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d < 0) continue;
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

inline std::string ToHex(const std::uint8_t* data, std::uint32_t length)
{
    std::string out;
    // Room for the longest piece: a space, two digits and the closing null.
    char digits[4];
    for (std::uint32_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", data[i]);
        out += digits;
    }
    return out;
}

inline std::string ToHex(const CBuffer& buffer) { return ToHex(buffer.GetData(), buffer.GetLength()); }

// Replaces the contents of the buffer; an empty list just leaves it cleared.
inline void Fill(CBuffer& buffer, const std::vector<std::uint8_t>& octets)
{
    buffer.Clear();
    if (!octets.empty()) buffer.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size()));
}

inline std::string TimeText(TIME time)
{
    TIMEX x{};
    // A time the library cannot convert shows as "?", so a comparison fails visibly instead of
    // using a zeroed date.
    if (!hvTimeToX(time, &x)) return "?";
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{x.year}, unsigned{x.month},
                  unsigned{x.day}, unsigned{x.hour}, unsigned{x.minute}, unsigned{x.second}, unsigned{x.millisecond});
    return text;
}

inline TIME TimeOf(double seconds)
{
    TIME t{};
    t.seconds = static_cast<std::uint32_t>(seconds);
    t.milliseconds = static_cast<std::uint16_t>((seconds - t.seconds) * 1000.0 + 0.5);
    if (t.milliseconds >= 1000) {
        t.milliseconds -= 1000;
        ++t.seconds;
    }
    return t;
}

// "u8:1", "r64:0.5", "time:2026-03-10 10:20:01.000", "[null,u32:1]", "null".
inline std::string ValueText(HVALUE value)
{
    const std::uint32_t type = hvGetType(value);
    char text[64];
    // Arrays are told by a flag bit within the type, so they are handled before the switch on
    // exact types.
    if (type & MORVEL_TYPE_ARRAY) {
        std::string out = "[";
        const std::uint32_t count = hvGetCount(value);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i) out += ",";
            // Elements of this array may differ in type, so each is formatted by a recursive call
            // and brings its own prefix. The element handle is released after use.
            if (type == MORVEL_TYPE_ARRAY_HVAL) {
                HVALUE element = 0;
                hvGetAtHVALUE(value, i, &element);
                out += ValueText(element);
                hvRelease(element);
            } else if (type == MORVEL_TYPE_ARRAY_TIME) {
                TIME t{};
                hvGetAtTIME(value, i, &t);
                out += "time:" + TimeText(t);
            } else {
                // Other arrays are read as doubles and printed without a type prefix, so arrays of
                // different number types with equal values give the same text.
                double d = 0;
                hvGetAtR64(value, i, &d);
                std::snprintf(text, sizeof text, "%.15g", d);
                out += text;
            }
        }
        return out + "]";
    }
    switch (type) {
    case MORVEL_TYPE_NULL: return "null";
    case MORVEL_TYPE_TIME: {
        TIME t{};
        hvGetTIME(value, &t);
        return "time:" + TimeText(t);
    }
    case MORVEL_TYPE_R32: {
        float f = 0;
        hvGetR32(value, &f);
        // Nine digits tell any two floats apart, at the price that 0.1 appears as 0.100000001.
        std::snprintf(text, sizeof text, "r32:%.9g", static_cast<double>(f));
        return text;
    }
    case MORVEL_TYPE_R64: {
        double d = 0;
        hvGetR64(value, &d);
        // Fifteen digits keep 0.1 as 0.1; doubles that differ only beyond that look equal.
        std::snprintf(text, sizeof text, "r64:%.15g", d);
        return text;
    }
    default: break;
    }
    // Indexed by the type code itself. The codes 1 to 6 alternate between signed (odd) and
    // unsigned (even), and the branch below relies on this to choose the reading function.
    static const char* const kNames[] = {"", "i8", "u8", "i16", "u16", "i32", "u32"};
    if (type >= 1 && type <= 6) {
        if (type % 2 == 1) {
            std::int32_t v = 0;
            hvGetI32(value, &v);
            std::snprintf(text, sizeof text, "%s:%d", kNames[type], v);
        } else {
            std::uint32_t v = 0;
            hvGetU32(value, &v);
            std::snprintf(text, sizeof text, "%s:%u", kNames[type], v);
        }
        return text;
    }
    // A type without a format of its own still shows its number, so an unexpected one is visible
    // in the failure text.
    std::snprintf(text, sizeof text, "type%u", type);
    return text;
}

// The fields of a decoded item: "v=u8:1 q=0 f=80000 hq=C0 t=2026-03-10 10:20:01.000" (t only when
// the timestamp came from the frame, or always with withTime).
inline std::string Describe(const CData& item, bool withTime = false)
{
    char text[96];
    const HVALUE value = item.GetValue();
    std::snprintf(text, sizeof text, " q=%X f=%X hq=%02X", item.GetQuality(), item.GetFlags(), unsigned{hvGetQuality(value)});
    std::string out = "v=" + ValueText(value) + text;
    // The stored timestamp is a double, so it goes through TimeOf to be rounded to milliseconds
    // before printing.
    if (withTime || (item.GetFlags() & IECFlags::kTimeFromFrame)) out += " t=" + TimeText(TimeOf(hvGetTimeStamp(value)));
    return out;
}

// The local time as seconds since 1970.
inline double LocalSeconds(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                           unsigned millisecond = 0)
{
    const TIMEX x = Timex(year, month, day, hour, minute, second, millisecond);
    TIME t{};
    // A date that cannot be converted fails the running test, but the function still returns a
    // number.
    EXPECT_TRUE(hvXToTime(&x, &t));
    return t.seconds + t.milliseconds / 1000.0;
}

// The element codec's trace text of one element read from octets (hex): the whole text, the reader
// at the end of the octets; one octet short, no text and the reader at the end.
inline void ExpectTraceText(IIECElementCodec& codec, std::uint8_t code, const char* octets, const std::string& text)
{
    SCOPED_TRACE(text);
    CBuffer in;
    Fill(in, Hex(octets));
    CIECBufferReader reader(in);
    std::string written;
    EXPECT_TRUE(codec.FormatElement(code, reader, 1, written));
    EXPECT_EQ(written, text);
    EXPECT_TRUE(reader.AtEnd());
    // The same octets without the last one. The text passed in must therefore hold at least one
    // octet, or the length minus one would wrap around.
    CIECBufferReader shortReader(in.GetData(), in.GetLength() - 1);
    // Cleared so that the check for no text concerns the short read alone.
    written.clear();
    codec.FormatElement(code, shortReader, 1, written);
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(shortReader.AtEnd());
}

// Freezes the value library's clock for one scope.
class CFrozenClock {
public:
    explicit CFrozenClock(double seconds) { hvSetNowForTesting(seconds); }
    // No earlier value is saved, so scopes do not nest: the end of an inner one also ends the
    // freeze of the outer one.
    ~CFrozenClock() { hvResetNowForTesting(); }
    // Not copyable, because the destructor of a copy would release the clock while the original is
    // still in scope.
    CFrozenClock(const CFrozenClock&) = delete;
    CFrozenClock& operator=(const CFrozenClock&) = delete;
};

// The codec of one protocol family over a recording logger.
class CCodecBench {
public:
    // Builds from the bottom up: the globals need the logger, the settings need the globals, and
    // both codecs need the settings. The flag picks the type table and element codec; the sizes
    // are handed to the ASDU codec.
    explicit CCodecBench(bool is102, SIECFieldSizes sizes = {})
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger()))
    {
        EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_owner = std::make_unique<CConfigData>(m_globals.Get());
        m_sizes = sizes;
        // A protocol given by the caller is kept, so a bench for 101 passes it in the sizes. Zero
        // means not given and becomes 102 or 104.
        if (m_sizes.protocol == 0) m_sizes.protocol = is102 ? 102 : 104;
        ClearIECTypeTable(m_table);
        if (is102) {
            FillIEC102TypeTable(m_table);
            m_elements = std::make_unique<CIEC102ElementCodec>(*m_owner);
        } else {
            FillIEC101TypeTable(m_table);
            m_elements = std::make_unique<CIEC101ElementCodec>(*m_owner, m_owner.get());
        }
        m_codec = std::make_unique<CIECAsduCodec>(*m_owner, m_sizes, m_table, Elements());
    }

    IIECElementCodec& Elements()
    {
        // The pointer is kept as CSafeHVALUE, so the real class has to be found by casting. The
        // constructor creates one of just these two, which is why the second cast is dereferenced
        // without a test.
        if (auto* e101 = dynamic_cast<CIEC101ElementCodec*>(m_elements.get())) return *e101;
        return *dynamic_cast<CIEC102ElementCodec*>(m_elements.get());
    }
    CIECAsduCodec& Codec() { return *m_codec; }
    CConfigData& Settings() { return *m_owner; }
    const TIOApi<CIOGlobals>& Owner() const { return *m_owner; }
    CRecordingLogger& Logger() { return *m_logger; }
    SIECFieldSizes& Sizes() { return m_sizes; }
    // Returned as a reference to the array, so its size stays part of the type.
    const SIECTypeInfo (&Table() const)[kIECTypeTableSize] { return m_table; }

    // A new item in the object form (type, IOA), owned by the caller.
    CData* NewItem(std::uint16_t type, std::uint32_t ioa) { return new CData(*m_owner, type, ioa); }

    // The DRIVER lines logged so far.
    std::vector<std::string> DriverLines()
    {
        std::vector<std::string> out;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Driver) out.push_back(line.text);
        }
        return out;
    }
    // The FRAMES pieces logged so far, joined.
    std::string FrameText()
    {
        std::string out;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Frames) out += line.text;
        }
        return out;
    }

private:
    // Members are destroyed in reverse order, so the codecs go before the settings, globals and
    // logger they were built from. Keep the order when adding members.
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_owner;
    SIECFieldSizes m_sizes;
    SIECTypeInfo m_table[kIECTypeTableSize];
    std::unique_ptr<CSafeHVALUE> m_elements;
    std::unique_ptr<CIECAsduCodec> m_codec;
};

}  // namespace iec_test
