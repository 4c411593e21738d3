#include "iec/CNumericProp.h"

// The numeric kinds the settings table uses, compiled once here.
template class CNumericProp<std::uint32_t>;
template class CNumericProp<int>;
template class CNumericProp<unsigned short>;
template class CNumericProp<unsigned char>;
