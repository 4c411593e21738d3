/*
 * Builds a two-option setting by replacing the option texts for which the caller gave one.
 */
#include "iec/CBoolProp.h"

CBoolProp::CBoolProp(CPropRegistry& owner, const char* caption, const char* key, int value, const char* textFor0,
                     const char* textFor1)
    : COptionProp<int>(owner, caption, key, value)
{
    if (textFor0) SetOptionText(0, textFor0);
    if (textFor1) SetOptionText(1, textFor1);
}
