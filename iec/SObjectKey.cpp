#include "iec/SObjectKey.h"

#include "iec/app/CData.h"

SObjectKey SObjectKey::Of(const CData& item)
{
    return SObjectKey(CData::ObjectTypeLabel(item.GetObjectType()), item.GetIOA());
}

bool SObjectKey::operator<(const SObjectKey& other) const
{
    if (!familyName || !other.familyName) throw E_FAIL;
    // Octet by octet, as unsigned values: the order of multibyte strings.
    const int order = familyName->compare(*other.familyName);
    if (order != 0) return order < 0;
    return ioa < other.ioa;
}
