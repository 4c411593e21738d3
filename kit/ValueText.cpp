/*
 * Turns value handles and tag references into log text by appending to a CTextWriter, which
 * carries the buffer, the flags and the current day. A value passes through WriteValueText, which
 * puts quality and time in front, to WriteBody and WriteElement; lists and held values lead back
 * into WriteBody one level deeper. A tag passes through WriteTexts and WriteNumbersAndBlob before
 * its size part. The write functions stop at the first failed append and pass false up; the Format
 * functions ignore that result, call Finish last and return what fitted.
 */
#include "kit/ValueText.h"

#include "kit/CConfigData.h"
#include "kit/IIOParseBlob.h"
#include "platform/Text.h"

#include <cmath>
#include <cstdint>

namespace {

// Expects the type with its array bit already removed. The code is the index into the table, so
// the order of the names is fixed: 4 gives "U16", 9 gives "STR", and 13 or more gives "?TYPE?".
const char* TypeName(std::uint32_t type)
{
    static constexpr const char* kNames[] = {"null", "I8",  "U8",  "I16", "U16",  "I32", "U32",
                                             "R32",  "R64", "STR", "HVAL", "TIME", "LIST"};
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "?TYPE?";
}

// Leaves out the date when it equals the writer's current day, and the milliseconds when they are
// zero. 17:03:22 and 5 ms, stamped today, gives "17:03:22.005".
bool WriteTimeX(CTextWriter& writer, const TIMEX& x)
{
    const TIMEX& today = writer.Today();
    const bool sameDay = x.year == today.year && x.month == today.month && x.day == today.day;
    const unsigned ms = x.millisecond;
    if (sameDay) {
        if (ms == 0) return writer.AppendFormat("%02u:%02u:%02u", unsigned{x.hour}, unsigned{x.minute}, unsigned{x.second});
        return writer.AppendFormat("%02u:%02u:%02u.%03u", unsigned{x.hour}, unsigned{x.minute}, unsigned{x.second}, ms);
    }
    if (ms == 0) {
        return writer.AppendFormat("%u.%02u.%02u %02u:%02u:%02u", unsigned{x.year}, unsigned{x.month}, unsigned{x.day},
                                   unsigned{x.hour}, unsigned{x.minute}, unsigned{x.second});
    }
    return writer.AppendFormat("%u.%02u.%02u %02u:%02u:%02u.%03u", unsigned{x.year}, unsigned{x.month},
                               unsigned{x.day}, unsigned{x.hour}, unsigned{x.minute}, unsigned{x.second}, ms);
}

// The timestamp rounded to the millisecond: + 0.0005 s, then whole seconds and milliseconds truncated.
bool WriteTimeStamp(CTextWriter& writer, double stamp)
{
    // Adding before truncating lets the carry reach the seconds: 10.9996 becomes 11.0001 and shows
    // as second 11 without milliseconds, not as 10.999.
    const double t = stamp + 0.0005;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper bound is 2^32: converting a larger double to a 32-bit unsigned integer would be
    // undefined.
    if (!(t >= 0.0 && t < 4294967296.0)) return writer.Append("?TIMEX?");
    TIME time{};
    time.seconds = static_cast<std::uint32_t>(t);
    auto ms = static_cast<std::uint32_t>((t - time.seconds) * 1000.0);
    if (ms > 999) ms = 999;
    time.milliseconds = static_cast<std::uint16_t>(ms);
    TIMEX x{};
    if (!hvTimeToX(time, &x)) return writer.Append("?TIMEX?");
    return WriteTimeX(writer, x);
}

// Good quality is left out and any other is shown as a number. The handle must not be null;
// WriteValueText deals with null before coming here.
bool WritePrefix(CTextWriter& writer, HVALUE value)
{
    if (!writer.Append("(")) return false;
    const unsigned quality = hvGetQuality(value);
    if (quality != MORVEL_QUALITY_GOOD && !writer.AppendFormat("%u; ", quality)) return false;
    if (!WriteTimeStamp(writer, hvGetTimeStamp(value))) return false;
    return writer.Append(") ");
}

bool WriteBody(CTextWriter& writer, HVALUE value, std::uint32_t depth);

// Items carry their own quality and time, so each gets its own prefix unless the flags suppress
// it; array elements get none. An empty list gives "list(0) { }".
bool WriteList(CTextWriter& writer, HVALUE list, std::uint32_t depth)
{
    if (!writer.AppendFormat("list(%u) {", hvGetListCount(list))) return false;
    HVPOSITION position = 0;
    bool first = true;
    for (HVALUE item = hvGetListFirst(list, &position); item; item = hvGetListNext(list, &position)) {
        bool ok = writer.Append(first ? " " : ", ");
        first = false;
        if (ok && !(writer.Flags() & kTextNoValuePrefix)) ok = WritePrefix(writer, item);
        if (ok) ok = WriteBody(writer, item, depth + 1);
        // The release comes before the failure test; returning first would leak the item's handle
        // when the text is cut.
        hvRelease(item);
        if (!ok) return false;
    }
    return writer.Append(" }");
}

// Element index of value, read as type (the element type of an array, or the value's own type).
bool WriteElement(CTextWriter& writer, HVALUE value, std::uint32_t index, std::uint32_t type, std::uint32_t depth)
{
    // For an array, type is the element type; a scalar is read as its own element 0. A failed read
    // writes a marker and returns the writer's result, so the remaining elements are still shown.
    switch (type) {
    case MORVEL_TYPE_NULL:
        return writer.Append("null");
    case MORVEL_TYPE_I8:
    case MORVEL_TYPE_I16:
    case MORVEL_TYPE_I32: {
        std::int32_t number = 0;
        if (!hvGetAtI32(value, index, &number)) return writer.Append("?I32ERR?");
        return writer.AppendFormat("%d", number);
    }
    case MORVEL_TYPE_U8:
    case MORVEL_TYPE_U16:
    case MORVEL_TYPE_U32: {
        std::uint32_t number = 0;
        if (!hvGetAtU32(value, index, &number)) return writer.Append("?U32ERR?");
        return writer.AppendFormat("%u", number);
    }
    case MORVEL_TYPE_R32: {
        float number = 0;
        if (!hvGetAtR32(value, index, &number)) return writer.Append("?R32ERR?");
        // Seven significant digits suit a 32-bit float: 0.1f shows as 0.1, where fifteen would
        // give 0.100000001490116.
        return writer.AppendFormat("%.7g", static_cast<double>(number));
    }
    case MORVEL_TYPE_R64: {
        double number = 0;
        if (!hvGetAtR64(value, index, &number)) return writer.Append("?R64ERR?");
        return writer.AppendFormat("%.15g", number);
    }
    case MORVEL_TYPE_STR: {
        const char* text = nullptr;
        if (!hvGetAtSTR(value, index, &text) || !text) return writer.Append("?STRERR?");
        // The library lends its own text: it goes straight into the writer, nothing is allocated.
        return writer.Append("'") && writer.Append(text) && writer.Append("'");
    }
    case MORVEL_TYPE_HVAL: {
        HVALUE held = 0;
        if (!hvGetAtHVALUE(value, index, &held) || !held) return writer.Append("?HVALERR?");
        // The held value goes through WriteBody, not WriteValueText, so its own quality and time
        // are not shown. Its handle is released only after the text is written.
        const bool ok = WriteBody(writer, held, depth + 1);
        hvRelease(held);
        return ok;
    }
    case MORVEL_TYPE_TIME: {
        TIME time{};
        if (!hvGetAtTIME(value, index, &time)) return writer.Append("?TIMEERR?");
        return WriteTimeText(writer, time);
    }
    case MORVEL_TYPE_LIST:
        return WriteList(writer, value, depth);
    default:
        return writer.Append("?TYPE?");
    }
}

// True when element index of an array of texts or of values is a text, which the special tag for a set of
// settings takes as a setting's name; name then lends it.
bool ElementIsName(HVALUE array, std::uint32_t index, std::uint32_t elementType, const char*& name)
{
    name = nullptr;
    if (elementType == MORVEL_TYPE_STR) return hvGetAtSTR(array, index, &name) && name;
    if (elementType != MORVEL_TYPE_HVAL) return false;
    HVALUE element{};
    if (!hvGetAtHVALUE(array, index, &element) || !element) return false;
    const bool isName = hvGetType(element) == MORVEL_TYPE_STR && hvGetSTR(element, &name) && name;
    hvRelease(element);
    return isName;
}

bool WriteBody(CTextWriter& writer, HVALUE value, std::uint32_t depth)
{
    // A pathological value (nested as deep as the library allows) must not run the stack out.
    if (depth > kValueTextMaxDepth) return writer.Append("?DEPTH?");
    const std::uint32_t type = hvGetType(value);
    if (!(type & MORVEL_TYPE_ARRAY)) return WriteElement(writer, value, 0, type, depth);

    const std::uint32_t elementType = type & ~static_cast<std::uint32_t>(MORVEL_TYPE_ARRAY);
    const std::uint32_t count = hvGetCount(value);
    const bool header = !(writer.Flags() & kTextNoArrayHeader);
    if (header ? !writer.AppendFormat("array(%u;%s) {", count, TypeName(elementType)) : !writer.Append("{")) {
        return false;
    }
    // Names and values are read as the special tag for a set of settings reads them: a name, then its
    // value; the value of a secret setting is not shown.
    const bool hideSecrets = (writer.Flags() & kTextHideSecretValues) &&
                             (elementType == MORVEL_TYPE_STR || elementType == MORVEL_TYPE_HVAL);
    // valueNext is true when the element before was a name, and hideValue then tells whether that
    // name was a secret one. With hiding off, valueNext stays false and every element is written.
    bool valueNext = false;
    bool hideValue = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0 && !writer.Append(",")) return false;
        // Tested before WriteElement, so the hidden value is not written at all. It still counts
        // as the value, and the next element is read as a name again.
        if (valueNext && hideValue) {
            valueNext = false;
            if (!writer.Append(kHiddenValueText)) return false;
            continue;
        }
        // A held value in an array costs two levels, one here and one in WriteElement, while a
        // list item costs one. Arrays of values nested in each other thus use depths 0, 2, 4 up to
        // 32, seventeen in all, before "?DEPTH?" appears.
        if (!WriteElement(writer, value, i, elementType, depth + 1)) return false;
        // A value that is itself a text must not be taken for the next name: in {a,b,c,d}, all
        // texts, a and c are names, b and d values.
        if (valueNext) {
            valueNext = false;
            continue;
        }
        const char* name = nullptr;
        // An element that is no name leaves valueNext false, so the one after it is tested afresh:
        // in {5,a,b} the 5 is passed over and a is paired with b.
        if (hideSecrets && ElementIsName(value, i, elementType, name)) {
            valueNext = true;
            hideValue = IsSecretSetting(name);
        }
    }
    return writer.Append("}");
}

// Appends a UTF-16 text as UTF-8 (a lone surrogate as U+FFFD, as platform::ToUtf8 does), converted in
// small pieces on the stack, so a tag reference allocates nothing and stops converting once it is full.
bool AppendText(CTextWriter& writer, const char16_t* text)
{
    if (!text) return true;
    char piece[128];
    std::size_t fill = 0;
    for (const char16_t* at = text; *at; ++at) {
        char32_t point = *at;
        // Reading at[1] stays inside the text, since *at is not the terminator; a terminator there
        // fails the range test, and the high surrogate counts as lone.
        if (point >= 0xD800 && point <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step then skips the
            // low half.
            point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<char32_t>(at[1]) - 0xDC00);
            ++at;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = platform::kReplacementCharacter;
        }
        // Leaves room for the longest sequence, four bytes, and the terminator: from 123 the fill
        // can reach 127, the last index. Flushing only between characters keeps a sequence from
        // being split over two appends.
        if (fill + 4 >= sizeof piece) {
            piece[fill] = '\0';
            if (!writer.Append(piece)) return false;
            fill = 0;
        }
        if (point < 0x80) {
            piece[fill++] = static_cast<char>(point);
        } else if (point < 0x800) {
            piece[fill++] = static_cast<char>(0xC0 | (point >> 6));
            piece[fill++] = static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            piece[fill++] = static_cast<char>(0xE0 | (point >> 12));
            piece[fill++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            piece[fill++] = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            piece[fill++] = static_cast<char>(0xF0 | (point >> 18));
            piece[fill++] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            piece[fill++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            piece[fill++] = static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    piece[fill] = '\0';
    return writer.Append(piece);
}

bool AppendText(CTextWriter& writer, const char* text)
{
    return writer.Append(text);
}

template <typename TChar>
bool WriteTexts(CTextWriter& writer, const TChar* device, const TChar* item, bool& hadTexts)
{
    // Tells WriteNumbersAndBlob whether a text names the tag already. A device text brings the
    // item's quotes with it even when the item is empty, as in "{PLC}''".
    hadTexts = false;
    if (device && *device) {
        hadTexts = true;
        return writer.Append("{") && AppendText(writer, device) && writer.Append("}") && writer.Append("'") &&
               AppendText(writer, item) && writer.Append("'");
    }
    if (item && *item) {
        hadTexts = true;
        return writer.Append("'") && AppendText(writer, item) && writer.Append("'");
    }
    return true;
}

bool WriteNumbersAndBlob(CTextWriter& writer, bool hadTexts, std::int16_t n1, std::int16_t n2, std::uint16_t n3,
                         std::uint16_t n4, const IIOParseBlob* blob)
{
    if (!hadTexts || n1 != 0 || n2 != 0 || n3 != 0 || n4 != 0) {
        if (!writer.AppendFormat("%u.%u.%u.%u", unsigned{static_cast<std::uint16_t>(n1)},
                                 unsigned{static_cast<std::uint16_t>(n2)}, unsigned{n3}, unsigned{n4})) {
            return false;
        }
    }
    // The blob's identity is its address: all of it, at least eight digits.
    if (blob && !writer.AppendFormat(".Blob:%08llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(blob)))) {
        return false;
    }
    return true;
}

template <typename TChar>
bool WriteCountedTag(CTextWriter& writer, const TChar* device, const TChar* item, std::int16_t n1, std::int16_t n2,
                     std::uint16_t n3, std::uint16_t n4, const IIOParseBlob* blob, std::uint32_t count)
{
    bool hadTexts = false;
    if (!WriteTexts(writer, device, item, hadTexts)) return false;
    if (!WriteNumbersAndBlob(writer, hadTexts, n1, n2, n3, n4, blob)) return false;
    if (count > 1) return writer.AppendFormat("[%u]", count);
    return true;
}

} // namespace

bool WriteValueText(CTextWriter& writer, HVALUE value)
{
    // Answered first because the prefix asks the handle for its quality and time.
    if (!value) return writer.Append("<null>");
    if (!(writer.Flags() & kTextNoValuePrefix) && !WritePrefix(writer, value)) return false;
    return WriteBody(writer, value, 0);
}

bool WriteTimeText(CTextWriter& writer, const TIME& time)
{
    TIMEX x{};
    if (!hvTimeToX(time, &x)) return writer.Append("?TIMEX?");
    return WriteTimeX(writer, x);
}

SValueText FormatValue(HVALUE value, std::uint8_t flags, const TIMEX* today)
{
    SValueText result;
    CTextWriter writer(result.text, sizeof result.text, flags, today);
    // The result is not needed, since a cut text is still worth logging.
    WriteValueText(writer, value);
    writer.Finish();
    return result;
}

void FormatValue(HVALUE value, char (&buffer)[kValueTextSize])
{
    CTextWriter writer(buffer, kValueTextSize, 0);
    WriteValueText(writer, value);
    writer.Finish();
}

bool WriteTagReference(CTextWriter& writer, const SIORequest& request)
{
    bool hadTexts = false;
    if (!WriteTexts(writer, request.m_deviceText, request.m_itemText, hadTexts)) return false;
    if (!WriteNumbersAndBlob(writer, hadTexts, request.m_n1, request.m_n2, request.m_n3, request.m_n4,
                             request.m_parseBlob)) {
        return false;
    }
    // A request takes its size part from the operation bits, not from a count above 1: a block of
    // one still gives "[1]". The element index appears only within a block, as in "[10].3".
    const std::uint16_t operation = request.m_operation;
    if (operation & kIOOpBlock) {
        if (!writer.AppendFormat("[%u]", unsigned{request.m_blockSize})) return false;
        if ((operation & kIOOpBlockElement) && !writer.AppendFormat(".%u", unsigned{request.m_elementIndex})) {
            return false;
        }
    }
    if (operation & kIOOpMasked) return writer.AppendFormat(";and=%04X;or=%04X", request.m_andMask, request.m_orMask);
    return true;
}

STagText FormatTagReference(const SIORequest& request)
{
    STagText result;
    CTextWriter writer(result.text, sizeof result.text);
    WriteTagReference(writer, request);
    writer.Finish();
    return result;
}

STagText FormatTagReference(const SIOTagDescriptor& descriptor, const char16_t* deviceText, const char16_t* itemText)
{
    STagText result;
    CTextWriter writer(result.text, sizeof result.text);
    WriteCountedTag(writer, deviceText, itemText, descriptor.m_n1, descriptor.m_n2, descriptor.m_n3,
                    descriptor.m_n4, descriptor.m_parseBlob, descriptor.m_elementCount);
    writer.Finish();
    return result;
}

STagText FormatTagReference(const char* deviceText, const char* itemText, std::int16_t n1, std::int16_t n2,
                            std::uint16_t n3, std::uint16_t n4, const IIOParseBlob* blob, std::uint16_t blockSize)
{
    STagText result;
    CTextWriter writer(result.text, sizeof result.text);
    WriteCountedTag(writer, deviceText, itemText, n1, n2, n3, n4, blob, blockSize);
    writer.Finish();
    return result;
}
