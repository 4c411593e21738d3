#pragma once
// A yes/no setting: an int option kind with exactly the options 0 and 1, "Disabled" and "Enabled"
// unless the table gives other texts.

#include "iec/COptionProp.h"

class CBoolProp : public COptionProp<int> {
public:
    // default = initial = value; a null text keeps "Disabled" (0) or "Enabled" (1).
    CBoolProp(CPropRegistry& owner, const char* caption, const char* key, int value, const char* textFor0 = nullptr,
              const char* textFor1 = nullptr);

    // True when the stored value (or the default) is not 0.
    bool IsSet(const CConfigData& store) const { return GetNumber(store) != 0; }
};
