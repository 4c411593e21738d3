/*
 * Walks a pattern and the input side by side, calling itself for each bracketed part. The pattern
 * position and the next matcher are members shared by all levels, while each level keeps its own
 * success flag; Match sets both members to the start and undoes the whole walk if it fails.
 */
#include "iec/app/CItemMatcher.h"

#include "platform/Text.h"

CItemMatcher::CItemMatcher(std::u16string_view pattern, std::initializer_list<CMatchBase*> matchers)
    : m_pattern(pattern), m_matchers(matchers)
{
}

bool CItemMatcher::Match(SItemCursor& cursor, bool wholeInput)
{
    const SItemCursor start = cursor;
    m_at = 0;
    m_nextMatcher = 0;
    cursor.SkipBlanks();
    bool matched = WalkPart(cursor, true);
    if (matched) {
        cursor.SkipBlanks();
        if (wholeInput && !cursor.AtEnd()) matched = false;
    }
    if (!matched) {
        cursor = start;
        ResetFrom(0);
    }
    return matched;
}

bool CItemMatcher::MatchPrefix(SItemCursor& cursor, CMatchBase& matcher)
{
    CItemMatcher single(u"#", {&matcher});
    return single.Match(cursor, false);
}

bool CItemMatcher::WalkPart(SItemCursor& cursor, bool active)
{
    bool ok = active;
    while (m_at < m_pattern.size()) {
        const char16_t c = m_pattern[m_at++];
        if (c == u']') return ok;
        if (c == u'[') {
            const SItemCursor begin = cursor;
            const std::size_t firstMatcher = m_nextMatcher;
            // A failed part does not fail the level around it. If this level had already failed,
            // the part read nothing and there is nothing to undo.
            if (!WalkPart(cursor, ok) && ok) {
                cursor = begin;
                ResetFrom(firstMatcher);
            }
            continue;
        }
        if (c == u'#') {
            CMatchBase* matcher = m_nextMatcher < m_matchers.size() ? m_matchers[m_nextMatcher] : nullptr;
            // Counted even after a failure, so in "[#]#" the second '#' takes the second matcher
            // whether or not the part matched.
            ++m_nextMatcher;
            if (ok && (!matcher || !matcher->Read(cursor))) ok = false;
            continue;
        }
        if (!ok) continue;
        if (cursor.AtEnd() || platform::AsciiToUpper(*cursor.pos) != platform::AsciiToUpper(c)) {
            ok = false;
        } else {
            ++cursor.pos;
        }
    }
    return ok;
}

void CItemMatcher::ResetFrom(std::size_t first)
{
    // A pattern with more '#' than matchers pushes the index past the list, so it is capped here.
    const std::size_t taken = m_nextMatcher < m_matchers.size() ? m_nextMatcher : m_matchers.size();
    for (std::size_t i = first; i < taken; ++i) m_matchers[i]->Reset();
}
