#pragma once
// The ASDU type tables of the protocol hosts: 256 entries indexed by type identification. The host
// constructor clears its table and its variant fills it: the 101/104 table (59 types) or the 102
// table (40 types; the meter extension adds its own).

#include "iec/SIECTypeInfo.h"

// Every entry undefined: no elements, empty name.
void ClearIECTypeTable(SIECTypeInfo (&table)[kIECTypeTableSize]);
// The 101 and 104 types.
void FillIEC101TypeTable(SIECTypeInfo (&table)[kIECTypeTableSize]);
// The 102 types.
void FillIEC102TypeTable(SIECTypeInfo (&table)[kIECTypeTableSize]);
// The meter extension's rows, over the 102 table (they replace rows 1 and 102).
void FillIEC102ZivTypeTable(SIECTypeInfo (&table)[kIECTypeTableSize]);
