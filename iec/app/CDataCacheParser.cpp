/*
 * Turns a text such as "M_SP_NA_1:1-3,7" into a queue of items with empty values, here four of
 * type 1 with addresses 1, 2, 3 and 7. Parse cuts the text into entries at line ends and
 * semicolons and counts the lines; ParseEntry checks the type name and walks the address list one
 * character at a time; Append makes each item. The first error ends the work: ParseEntry gives the
 * bare reason, Parse adds the line number and empties the queue, so a caller gets the whole list
 * or nothing.
 */
#include "iec/app/CDataCacheParser.h"

#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "platform/Format.h"
#include "platform/Text.h"

#include <cstddef>
#include <iterator>
#include <new>

namespace {

constexpr char kErrorLine[] = "ERROR (line %u): %s";
constexpr char kMissingColon[] = "invalid syntax, missing ':'";
constexpr char kMissingTypeName[] = "invalid syntax, missing type name before ':'";
constexpr char kMissingRange[] = "invalid syntax, missing address range after ':'";
constexpr char kUnknownTypeName[] = "invalid syntax, unrecognized type name ('%s')";
constexpr char kUnexpectedEnd[] = "unexpected end of string after '%c'";
constexpr char kUnexpectedBeforeComma[] = "unexpected character '%c' before ','";
constexpr char kUnexpectedBeforeDash[] = "unexpected character '%c' before '-'";
constexpr char kUnexpectedAfter[] = "unexpected character '%c' after '%c'";
constexpr char kTwoDashes[] = "invalid syntax, two consecutive '-'";
constexpr char kOutOfMemory[] = "out of memory";
constexpr char kTooManyObjects[] = "too many objects";

struct STypeName {
    const char* name;
    std::uint16_t typeId;
};

// The monitoring-direction types of IEC 60870-5-101 and -104.
constexpr STypeName kTypeNames[] = {
    {"M_SP_NA_1", 1},  {"M_SP_TA_1", 2},  {"M_DP_NA_1", 3},  {"M_DP_TA_1", 4},  {"M_ST_NA_1", 5},
    {"M_ST_TA_1", 6},  {"M_BO_NA_1", 7},  {"M_BO_TA_1", 8},  {"M_ME_NA_1", 9},  {"M_ME_TA_1", 10},
    {"M_ME_NB_1", 11}, {"M_ME_TB_1", 12}, {"M_ME_NC_1", 13}, {"M_ME_TC_1", 14}, {"M_IT_NA_1", 15},
    {"M_IT_TA_1", 16}, {"M_EP_TA_1", 17}, {"M_EP_TB_1", 18}, {"M_EP_TC_1", 19}, {"M_PS_NA_1", 20},
    {"M_ME_ND_1", 21}, {"M_SP_TB_1", 30}, {"M_DP_TB_1", 31}, {"M_ST_TB_1", 32}, {"M_BO_TB_1", 33},
    {"M_ME_TD_1", 34}, {"M_ME_TE_1", 35}, {"M_ME_TF_1", 36}, {"M_IT_TB_1", 37}, {"M_EP_TD_1", 38},
    {"M_EP_TE_1", 39}, {"M_EP_TF_1", 40},
};

// A fixed ASCII set, so the answer does not depend on the locale.
constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The result is a view into the same characters and lives no longer than they do; text made only
// of blanks gives an empty view.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A character as the error texts show it: printable ASCII as it is, anything else as '?', so an error
// text never carries a control character or a piece of a multi-octet sequence.
char Shown(char c)
{
    return (c >= 0x20 && c < 0x7F) ? c : '?';
}

// Removes every run of blanks next to a ',' or a '-' (what replacing " ,", ", ", " -" and "- " until
// none is left gives), in one pass.
std::string JoinSeparators(std::string_view list)
{
    std::string joined;
    joined.reserve(list.size());
    std::size_t i = 0;
    while (i < list.size()) {
        // Only spaces need handling, because Parse has already turned tabs into spaces.
        if (list[i] != ' ') {
            joined.push_back(list[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < list.size() && list[end] == ' ') ++end;
        const bool afterSeparator = !joined.empty() && (joined.back() == ',' || joined.back() == '-');
        const bool beforeSeparator = end < list.size() && (list[end] == ',' || list[end] == '-');
        // A run between two other characters is kept, so "1 - 3" becomes "1-3" but "1 2" stays and
        // is rejected later instead of being read as 12.
        if (!afterSeparator && !beforeSeparator) joined.append(end - i, ' ');
        i = end;
    }
    return joined;
}

} // namespace

bool CDataCacheParser::Append(CDataQueue& output, std::uint16_t typeId, std::uint32_t address) const
{
    CData* item = new (std::nothrow) CData(*this, typeId, address);
    if (!item) return false;
    bool added = false;
    if (item->GetValue()) { // an item whose empty value could not be made is no item
        try {
            added = output.AddTail(item);
        } catch (...) {
            added = false;
        }
    }
    // The queue owns the item only after AddTail returned true; a refusal, an exception and a
    // missing value all end here.
    if (!added) delete item;
    return added;
}

CDataCacheParser::CDataCacheParser(const TIOApi<CIOGlobals>& owner, std::uint32_t maxItems)
    : CSafeHVALUE(owner), m_maxItems(maxItems)
{
}

// Ignores case, and leaves typeId untouched when no name matches.
bool CDataCacheParser::FindTypeName(std::string_view name, std::uint16_t& typeId)
{
    for (const STypeName& entry : kTypeNames) {
        if (platform::EqualsNoCase(name, entry.name)) {
            typeId = entry.typeId;
            return true;
        }
    }
    return false;
}

bool CDataCacheParser::Parse(CDataQueue& output, std::string_view text, std::string& error)
{
    error.clear();
    output.RemoveAll();
    unsigned line = 1;
    std::string piece;
    std::string entryError;
    std::size_t start = 0;
    // Runs one step past the last character, so a final entry without a line end is handled like
    // the others.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        const char c = end ? '\0' : text[i];
        // Tests the end by position, not by character, so a zero character inside the text does
        // not cut it short.
        if (!end && c != '\r' && c != '\n' && c != ';') continue;
        try {
            piece.assign(text.substr(start, i - start));
        } catch (...) {
            error = platform::Format(kErrorLine, line, kOutOfMemory);
            output.RemoveAll();
            return false;
        }
        for (char& p : piece) {
            if (p == '\t') p = ' ';
        }
        const std::string_view entry = Trim(piece);
        // Blank pieces are skipped, which allows empty lines, a trailing ';' and the empty piece
        // between '\r' and '\n'.
        if (!entry.empty() && !ParseEntry(output, entry, entryError)) {
            error = platform::Format(kErrorLine, line, entryError.c_str());
            output.RemoveAll();
            return false;
        }
        // Only '\n' counts, so "\r\n" is one line and entries parted by ';' share a number. It
        // follows the parsing, so an error names the line its entry stands on.
        if (c == '\n') ++line;
        start = i + 1;
    }
    return true;
}

bool CDataCacheParser::ParseEntry(CDataQueue& output, std::string_view entry, std::string& error)
{
    try {
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos) {
            error = kMissingColon;
            return false;
        }
        const std::string_view name = Trim(entry.substr(0, colon));
        std::string list = JoinSeparators(Trim(entry.substr(colon + 1)));
        if (name.empty()) {
            error = kMissingTypeName;
            return false;
        }
        if (list.empty()) {
            error = kMissingRange;
            return false;
        }
        std::uint16_t typeId = 0;
        if (!FindTypeName(name, typeId)) {
            // The name is a view without a terminator, so it is copied before it goes to a "%s".
            error = platform::Format(kUnknownTypeName, std::string(name).c_str());
            return false;
        }

        // The added comma closes the last address or range through the same branch as the others.
        list.push_back(',');
        // Starts from what earlier entries added, so the limit holds for the whole text and not
        // for each entry.
        std::size_t count = output.GetCount();
        // Not a digit, so a list that begins with ',' or '-' is refused.
        char previous = ' ';
        std::uint16_t number = 0;
        std::uint16_t first = 0;
        bool range = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const char c = list[i];
            if (IsDigit(c)) {
                number = static_cast<std::uint16_t>(number * 10u + static_cast<unsigned>(c - '0'));
            } else if (c == ',') {
                if (!IsDigit(previous)) {
                    // A failure at the last position is at the added comma, so the text itself
                    // ended too early: "1," reports the end after ',', while "1,,2" reports a ','
                    // before ','.
                    error = platform::Format(i + 1 == list.size() ? kUnexpectedEnd : kUnexpectedBeforeComma,
                                             Shown(previous));
                    return false;
                }
                const std::uint32_t from = range ? first : number;
                // The counter is wider than the 16-bit addresses: after 65535 it reaches 65536 and
                // the loop ends, where a 16-bit one would wrap to 0 and run on. For "5-8", first
                // is 5 and number is 8, giving four items.
                for (std::uint32_t address = from; address <= number; ++address) {
                    if (count >= m_maxItems) {
                        error = kTooManyObjects;
                        return false;
                    }
                    if (!Append(output, typeId, address)) {
                        error = kOutOfMemory;
                        return false;
                    }
                    ++count;
                }
                number = 0;
                first = 0;
                range = false;
            } else if (c == '-') {
                if (!IsDigit(previous)) {
                    error = platform::Format(kUnexpectedBeforeDash, Shown(previous));
                    return false;
                }
                // Catches a second dash in one range, as in "1-2-3"; "1--2" has already failed the
                // digit test above.
                if (range) {
                    error = kTwoDashes;
                    return false;
                }
                first = number;
                number = 0;
                range = true;
            } else {
                error = platform::Format(kUnexpectedAfter, Shown(c), Shown(previous));
                return false;
            }
            previous = c;
        }
        return true;
    } catch (...) {
        // Items appended before the failure stay in the queue here; Parse removes them.
        error = kOutOfMemory;
        return false;
    }
}
