#pragma once
// The matcher of item patterns. A pattern is walked against the input with an ordered list of value
// matchers:
//   '#'        the next matcher of the list reads the input at the cursor (or the walk fails);
//   '[' ... ']' an optional part: when it fails, the cursor goes back to where the part began and the
//              matchers taken inside are reset to not given, but stay used (a later '#' takes the
//              matchers after them); while an earlier piece of a part has failed, the rest of the
//              part is walked without reading input;
//   any other  a literal, compared with the next input character without regard to ASCII case.
//
//     CMatch<std::uint16_t> station;
//     CItemMatcher device(u"[#[:]]", {&station});
//     device.Match(cursor, true);            // "", "7", "7:" (blanks around), not "7x"

#include "iec/app/CMatchBase.h"
#include "iec/app/SItemCursor.h"

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

class CItemMatcher {
public:
    CItemMatcher(std::u16string_view pattern, std::initializer_list<CMatchBase*> matchers);

    // Skips blanks, walks the pattern, skips blanks after what it read. True when the pattern was
    // satisfied and, with wholeInput, nothing is left. On failure the cursor is back where it was
    // and every matcher taken is reset.
    bool Match(SItemCursor& cursor, bool wholeInput);
    // The same with the single matcher and no need to reach the end of the input.
    static bool MatchPrefix(SItemCursor& cursor, CMatchBase& matcher);

private:
    // Walks the pattern from m_at up to the ']' that closes the part (or the end); false when the
    // part failed. Reads input only while active.
    bool WalkPart(SItemCursor& cursor, bool active);
    void ResetFrom(std::size_t first);

    std::u16string_view m_pattern;
    std::vector<CMatchBase*> m_matchers;
    std::size_t m_at = 0;          // position in the pattern
    std::size_t m_nextMatcher = 0; // the matcher the next '#' takes
};
