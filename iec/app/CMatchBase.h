#pragma once
// One value of an item pattern ('#' in CItemMatcher): it reads what it accepts at the cursor and
// records the value. Its state is not given (never read, or reset after the part it was in failed),
// tried (a read failed) or given (it holds a value).

#include "iec/app/SItemCursor.h"

class CMatchBase {
public:
    enum class EState { NotGiven, Tried, Given };

    CMatchBase() = default;
    CMatchBase(const CMatchBase&) = delete;
    CMatchBase& operator=(const CMatchBase&) = delete;
    virtual ~CMatchBase() = default;

    // Reads at the cursor: true with the value recorded and the cursor after it; false with the
    // cursor unchanged and the state tried.
    bool Read(SItemCursor& cursor)
    {
        SItemCursor work = cursor;
        if (!ReadValue(work)) {
            m_state = EState::Tried;
            return false;
        }
        cursor = work;
        m_state = EState::Given;
        return true;
    }
    // Back to not given, the value back to the default.
    void Reset()
    {
        m_state = EState::NotGiven;
        ResetValue();
    }

    EState GetState() const { return m_state; }
    bool HasValue() const { return m_state == EState::Given; }

protected:
    void MarkGiven() { m_state = EState::Given; }
    // Reads the value at cursor (moving it), or false (the cursor is then discarded).
    virtual bool ReadValue(SItemCursor& cursor) = 0;
    virtual void ResetValue() = 0;

private:
    EState m_state = EState::NotGiven;
};
