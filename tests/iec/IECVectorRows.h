#pragma once
// The byte vectors of the ASDU codec: one object of every type of both tables, the octets of its
// elements and the fields it decodes into. Times are local (Central European) and, for the
// completion of CP24Time2a, the clock stands at 2026-03-10 10:05:00.000.
//
// The codec tests run each row over several field sizes (decode, then encode back to the same
// octets); the fuzz corpus and the peer cross tests take their ASDUs from here too.

#include <cstdint>

namespace iec_test {

struct SVectorRow {
    std::uint8_t type;
    const char* elements; // hex octets of one object's elements (no IOA)
    const char* fields;   // Describe() of the decoded item
    bool roundTrip;       // the encoder gives the same octets back
};

// CP24Time2a: 10:20:01.000 (minute 20, received at 10:05); CP56Time2a: Tuesday 2026-03-10 10:20:01.000.
#define IEC_CP24 "E8 03 14"
#define IEC_CP56 "E8 03 14 0A 4A 03 1A"
#define IEC_T " t=2026-03-10 10:20:01.000"

inline const SVectorRow k101Rows[] = {
    {1, "01", "v=u8:1 q=0 f=0 hq=D8", true},
    {1, "F1", "v=u8:1 q=1E f=0 hq=07", true},
    {2, "01 " IEC_CP24, "v=u8:1 q=0 f=80000 hq=C0" IEC_T, true},
    {3, "02", "v=i8:2 q=0 f=0 hq=D8", true},
    {4, "01 " IEC_CP24, "v=i8:1 q=0 f=80000 hq=C0" IEC_T, true},
    {5, "85 00", "v=i8:5 q=0 f=10000 hq=D8", true},
    {6, "7F 00 " IEC_CP24, "v=i8:-1 q=0 f=80000 hq=C0" IEC_T, true},
    {7, "78 56 34 12 00", "v=u32:305419896 q=0 f=0 hq=D8", true},
    {8, "78 56 34 12 20 " IEC_CP24, "v=u32:305419896 q=4 f=80000 hq=C4" IEC_T, true},
    {9, "FF 7F 00", "v=r64:0.999969482421875 q=0 f=0 hq=D8", true},
    {9, "00 00 01", "v=r64:0 q=1 f=0 hq=DA", true},
    {9, "00 00 10", "v=r64:0 q=2 f=0 hq=DB", true},
    {9, "00 00 20", "v=r64:0 q=4 f=0 hq=DC", true},
    {9, "00 00 80", "v=r64:0 q=10 f=0 hq=04", true},
    {10, "00 C0 00 " IEC_CP24, "v=r64:-0.5 q=0 f=80000 hq=C0" IEC_T, true},
    {11, "D2 04 00", "v=r64:123.4 q=0 f=0 hq=D8", true},
    {12, "2E FB 40 " IEC_CP24, "v=r64:-123.4 q=8 f=80000 hq=08" IEC_T, true},
    {13, "00 00 C0 3F 00", "v=r32:1.5 q=0 f=0 hq=D8", true},
    {14, "00 00 C0 3F 00 " IEC_CP24, "v=r32:1.5 q=0 f=80000 hq=C0" IEC_T, true},
    {15, "05 00 00 00 A3", "v=i32:5 q=6030 f=0 hq=04", true},
    {16, "05 00 00 00 03 " IEC_CP24, "v=i32:5 q=6000 f=80000 hq=C0" IEC_T, true},
    {17, "02 00 00 " IEC_CP24, "v=r64:2 q=0 f=80000 hq=C0" IEC_T, true},
    {18, "01 00 00 00 " IEC_CP24, "v=u8:1 q=0 f=80000 hq=C0" IEC_T, true},
    {19, "03 08 00 00 " IEC_CP24, "v=u8:3 q=400 f=80000 hq=C0" IEC_T, true},
    {20, "0F 00 F0 00 00", "v=u32:15728655 q=0 f=0 hq=D8", true},
    {21, "00 40", "v=r64:0.5 q=0 f=0 hq=D8", true},
    {30, "01 " IEC_CP56, "v=u8:1 q=0 f=80000 hq=C0" IEC_T, true},
    {31, "02 " IEC_CP56, "v=i8:2 q=0 f=80000 hq=C0" IEC_T, true},
    {32, "05 00 " IEC_CP56, "v=i8:5 q=0 f=80000 hq=C0" IEC_T, true},
    {33, "01 00 00 00 00 " IEC_CP56, "v=u32:1 q=0 f=80000 hq=C0" IEC_T, true},
    {34, "00 40 00 " IEC_CP56, "v=r64:0.5 q=0 f=80000 hq=C0" IEC_T, true},
    {35, "0A 00 00 " IEC_CP56, "v=r64:1 q=0 f=80000 hq=C0" IEC_T, true},
    {36, "00 00 80 BF 00 " IEC_CP56, "v=r32:-1 q=0 f=80000 hq=C0" IEC_T, true},
    {37, "FF FF FF FF 00 " IEC_CP56, "v=i32:-1 q=0 f=80000 hq=C0" IEC_T, true},
    {38, "01 00 00 " IEC_CP56, "v=r64:1 q=0 f=80000 hq=C0" IEC_T, true},
    {39, "3F 00 00 00 " IEC_CP56, "v=u8:63 q=0 f=80000 hq=C0" IEC_T, true},
    {40, "0F 00 00 00 " IEC_CP56, "v=u8:15 q=0 f=80000 hq=C0" IEC_T, true},
    {45, "81", "v=u8:1 q=80 f=0 hq=D8", true},
    {46, "06", "v=u8:2 q=40000 f=0 hq=D8", true},
    {47, "01", "v=u8:1 q=0 f=0 hq=D8", true},
    {48, "00 40 80", "v=r64:0.5 q=80 f=0 hq=D8", true},
    {49, "E8 03 05", "v=r64:100 q=2800000 f=0 hq=D8", true},
    {50, "00 00 20 41 00", "v=r32:10 q=0 f=0 hq=D8", true},
    {51, "01 02 03 04", "v=u32:67305985 q=0 f=0 hq=D8", true},
    {58, "01 " IEC_CP56, "v=u8:1 q=0 f=80000 hq=C0" IEC_T, true},
    {59, "01 " IEC_CP56, "v=u8:1 q=0 f=80000 hq=C0" IEC_T, true},
    {60, "02 " IEC_CP56, "v=u8:2 q=0 f=80000 hq=C0" IEC_T, true},
    {61, "00 C0 00 " IEC_CP56, "v=r64:-0.5 q=0 f=80000 hq=C0" IEC_T, true},
    {62, "9C FF 00 " IEC_CP56, "v=r64:-10 q=0 f=80000 hq=C0" IEC_T, true},
    {63, "00 00 00 00 00 " IEC_CP56, "v=r32:0 q=0 f=80000 hq=C0" IEC_T, true},
    {64, "FF 00 00 00 " IEC_CP56, "v=u32:255 q=0 f=80000 hq=C0" IEC_T, true},
    {70, "81", "v=u8:1 q=800 f=0 hq=D8", true},
    {100, "14", "v=u8:20 q=0 f=0 hq=D8", true},
    {101, "45", "v=u8:69 q=0 f=0 hq=D8", true},
    {102, "", "v=u8:0 q=0 f=0 hq=D8", true},
    {103, IEC_CP56, "v=time:2026-03-10 10:20:01.000 q=0 f=0 hq=D8", true},
    {104, "AA 55", "v=u16:21930 q=0 f=0 hq=D8", true},
    {105, "01", "v=u8:1 q=0 f=0 hq=D8", true},
    {106, "E8 03", "v=r64:1 q=0 f=0 hq=D8", true},
    {107, "AA 55 " IEC_CP56, "v=u16:21930 q=0 f=80000 hq=C0" IEC_T, true},
    {110, "00 20 41", "v=r64:0.25 q=100 f=1 hq=D8", true},
    {111, "64 00 82", "v=r64:10 q=200 f=2 hq=D8", true},
    {112, "00 00 80 3F 03", "v=r32:1 q=0 f=3 hq=D8", true},
    {113, "03", "v=u8:3 q=0 f=0 hq=D8", true},
    // An invalid time tag leaves the value's own timestamp and marks the item.
    {2, "00 E8 03 94", "v=u8:0 q=0 f=100000 hq=D8", false},
    // A time tag that is no time (minute 61) marks the item too.
    {30, "01 E8 03 3D 0A 4A 03 1A", "v=u8:1 q=0 f=100000 hq=D8", false},
    // CP16Time2a of a protection event is read and not kept: it goes out as 0.
    {17, "01 34 12 " IEC_CP24, "v=r64:1 q=0 f=80000 hq=C0" IEC_T, false},
};

// 102: CP40 is 2026-03-10 10:20 (Tuesday), CP56 2026-03-10 10:20:05.250.
#define IEC_CP40 "14 0A 4A 03 1A"
#define IEC_CP40B "15 0A 4A 03 1A"
#define IEC_CP56_102 "FA 14 14 0A 4A 03 1A"
#define IEC_T40 "time:2026-03-10 10:20:00.000"
#define IEC_T41 "time:2026-03-10 10:21:00.000"

// Integrated totals end their ASDU with the trailing CP40: the row's octets hold one object and the
// trailing element, and the decoded item is the gathered one.
inline const SVectorRow k102Rows[] = {
    {1, "01 " IEC_CP56_102, "v=u8:1 q=0 f=0 hq=D8", false},
    {2, "05 00 00 00 21 " IEC_CP40, "v=[i32:5] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {3, "FF FF FF 00 " IEC_CP40, "v=[i32:-1] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {4, "FE FF 80 " IEC_CP40, "v=[i32:-2] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {5, "00 00 00 80 00 " IEC_CP40, "v=[i32:-2147483648] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {6, "00 00 80 00 " IEC_CP40, "v=[i32:-8388608] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {7, "FF 7F 00 " IEC_CP40, "v=[i32:32767] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {8, "01 00 00 00 40 " IEC_CP40, "v=[i32:1] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {9, "02 00 00 00 " IEC_CP40, "v=[i32:2] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {10, "03 00 00 " IEC_CP40, "v=[i32:3] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {11, "04 00 00 00 00 " IEC_CP40, "v=[i32:4] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {12, "05 00 00 00 " IEC_CP40, "v=[i32:5] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {13, "06 00 00 " "94 0A 4A 03 1A", "v=[i32:6] q=10 f=0 hq=C0 t=2026-03-10 10:20:00.000", false},
    {70, "02", "v=u8:2 q=0 f=0 hq=D8", false},
    {71, "93 05 78 56 34 12", "v=[3,9,5,305419896] q=0 f=0 hq=D8", false},
    {72, IEC_CP56_102, "v=time:2026-03-10 10:20:05.250 q=0 f=0 hq=D8", false},
    {100, "", "v=i32:0 q=0 f=0 hq=D8", true},
    {101, "", "v=i32:0 q=0 f=0 hq=D8", true},
    {102, IEC_CP40 " " IEC_CP40B, "v=[" IEC_T40 "," IEC_T41 "] q=0 f=0 hq=D8", true},
    {103, "", "v=i32:0 q=0 f=0 hq=D8", true},
    {104, "", "v=i32:0 q=0 f=0 hq=D8", true},
    {105, "01 08", "v=[null,u32:1,u32:8] q=0 f=0 hq=D8", true},
    {106, IEC_CP40, "v=[null," IEC_T40 "] q=0 f=0 hq=D8", true},
    {107, "01 08 " IEC_CP40, "v=[null,u32:1,u32:8," IEC_T40 "] q=0 f=0 hq=D8", true},
    {108, "", "v=i32:0 q=0 f=0 hq=D8", true},
    {109, "02 09", "v=[null,u32:2,u32:9] q=0 f=0 hq=D8", true},
    {110, IEC_CP40B, "v=[null," IEC_T41 "] q=0 f=0 hq=D8", true},
    {111, "02 09 " IEC_CP40B, "v=[null,u32:2,u32:9," IEC_T41 "] q=0 f=0 hq=D8", true},
    {112, "", "v=i32:0 q=0 f=0 hq=D8", true},
    {113, "03 0A", "v=[null,u32:3,u32:10] q=0 f=0 hq=D8", true},
    {114, IEC_CP40, "v=[null," IEC_T40 "] q=0 f=0 hq=D8", true},
    {115, "03 0A " IEC_CP40, "v=[null,u32:3,u32:10," IEC_T40 "] q=0 f=0 hq=D8", true},
    {116, "", "v=i32:0 q=0 f=0 hq=D8", true},
    {117, "04 0B", "v=[null,u32:4,u32:11] q=0 f=0 hq=D8", true},
    {118, IEC_CP40, "v=[null," IEC_T40 "] q=0 f=0 hq=D8", true},
    {119, "04 0B " IEC_CP40, "v=[null,u32:4,u32:11," IEC_T40 "] q=0 f=0 hq=D8", true},
    {120, "01 02 " IEC_CP40 " " IEC_CP40B, "v=[null,u32:1,u32:2," IEC_T40 "," IEC_T41 "] q=0 f=0 hq=D8", true},
    {121, "05 06 " IEC_CP40 " " IEC_CP40B, "v=[null,u32:5,u32:6," IEC_T40 "," IEC_T41 "] q=0 f=0 hq=D8", true},
    {122, "07 08 " IEC_CP40 " " IEC_CP40B, "v=[null,u32:7,u32:8," IEC_T40 "," IEC_T41 "] q=0 f=0 hq=D8", true},
    {123, "09 0A " IEC_CP40 " " IEC_CP40B, "v=[null,u32:9,u32:10," IEC_T40 "," IEC_T41 "] q=0 f=0 hq=D8", true},
};

}  // namespace iec_test
