#pragma once
// The one notation in which every log line shows a value and a tag.
//
// FormatValue: "(quality; time) body" of a value handle, for example
//     (17:03:22.125) 42                       a good 16-bit value stamped today
//     (0; 17:03:22) 42                        quality 0, no milliseconds
//     (2015.03.06 17:03:22.125) 'text'        stamped on another day
//     (17:03:22.125) array(3;U16) {1,2,3}
//     (17:03:22.125) list(2) { (...) 1, (...) 2 }
// A null handle gives "<null>"; an element that cannot be read gives its marker ("?I32ERR?" ...),
// an unknown type "?TYPE?", a time that cannot be converted "?TIMEX?", a text that does not fit ends
// in "...". Values nested deeper than kValueTextMaxDepth show "?DEPTH?". With kTextHideSecretValues, an
// array of names and values shows "<hidden>" in place of a secret setting's value.
//
// FormatTagReference: "{device}'item'", then "N1.N2.N3.N4" (when there were no texts or any number is
// nonzero), ".Blob:XXXXXXXX" for a parse blob, and the size ("[block].element;and=..;or=.." of a
// request, "[count]" of a descriptor or cache definition when above 1).
//
// The results are fixed buffers returned by value, so a call needs no allocation and the text can be
// passed straight to a log call:  Log(ELogCategory::Tag, "%s", FormatValue(value).c_str());

#include "kit/CTextWriter.h"
#include "kit/EIOOperation.h"
#include "kit/SIORequest.h"
#include "kit/SIOTagDescriptor.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>

class IIOParseBlob;

// Buffer sizes (terminator included): a value text holds at most 2,047 characters, a tag reference
// 1,023.
constexpr std::size_t kValueTextSize = 2048;
constexpr std::size_t kTagTextSize = 1024;

// Nesting (lists, arrays of values, held values) followed by FormatValue.
constexpr std::uint32_t kValueTextMaxDepth = 32;

struct SValueText {
    char text[kValueTextSize];
    const char* c_str() const { return text; }
};

struct STagText {
    char text[kTagTextSize];
    const char* c_str() const { return text; }
};

// The text of a value; flags are the writer flags (kTextNoValuePrefix, kTextNoArrayHeader,
// kTextHideSecretValues). today null: the value library's current day.
SValueText FormatValue(HVALUE value, std::uint8_t flags = 0, const TIMEX* today = nullptr);
// The same into a buffer, with flags 0.
void FormatValue(HVALUE value, char (&buffer)[kValueTextSize]);
// Appends the text of a value to a writer (with the writer's flags); false once the text was cut.
bool WriteValueText(CTextWriter& writer, HVALUE value);
// Appends a time (TIME) as the value texts show it; false once the text was cut.
bool WriteTimeText(CTextWriter& writer, const TIME& time);

// The tag reference of a drvIO request.
STagText FormatTagReference(const SIORequest& request);
// The tag reference of a parsed descriptor, with the device and item texts beside it.
STagText FormatTagReference(const SIOTagDescriptor& descriptor, const char16_t* deviceText, const char16_t* itemText);
// The tag reference from its parts, with narrow texts (the host tag cache's definition): the size
// part is "[blockSize]" when blockSize is above 1.
STagText FormatTagReference(const char* deviceText, const char* itemText, std::int16_t n1, std::int16_t n2,
                            std::uint16_t n3, std::uint16_t n4, const IIOParseBlob* blob, std::uint16_t blockSize);
// Appends the tag reference of a request to a writer; false once the text was cut.
bool WriteTagReference(CTextWriter& writer, const SIORequest& request);

// The name of a drvIO operation ("ReadValue" ...), or null for a code that has none.
inline const char* DriverServiceName(std::uint16_t operation)
{
    return IOOperationName(operation);
}
