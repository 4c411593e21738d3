/*
 * Turns a negative line result code into its LINEERR_ name by direct indexing, with no search and
 * no text built at run time. The code is read as an unsigned number, checked against both ends of
 * the table, and its distance from the first code picks the entry. Values outside the table and
 * the empty entries inside it both come back as null, so a caller has one case to handle. The
 * table is constant, so calls share no changing state and need no order.
 */
#include "platform/LineErrors.h"

#include <array>

namespace platform {

namespace {

// The trailing numbers in the table are the low byte of the code, one more than the index:
// 0x80000010 minus this value is 0x0F, the entry marked 10. Leaving out an entry would shift the
// names after it, and the compiler would not object, because missing initialisers just become null
// at the end.
constexpr std::uint32_t kFirstCode = 0x80000001u;

// Indexed by code - 0x80000001; null where the range holds no code.
constexpr std::array<const char*, 0x56> kNames = {
    "LINEERR_ALLOCATED",              // 01
    "LINEERR_BADDEVICEID",            // 02
    "LINEERR_BEARERMODEUNAVAIL",      // 03
    nullptr,                          // 04
    "LINEERR_CALLUNAVAIL",            // 05
    "LINEERR_COMPLETIONOVERRUN",      // 06
    "LINEERR_CONFERENCEFULL",         // 07
    "LINEERR_DIALBILLING",            // 08
    "LINEERR_DIALDIALTONE",           // 09
    "LINEERR_DIALPROMPT",             // 0A
    "LINEERR_DIALQUIET",              // 0B
    "LINEERR_INCOMPATIBLEAPIVERSION", // 0C
    "LINEERR_INCOMPATIBLEEXTVERSION", // 0D
    "LINEERR_INIFILECORRUPT",         // 0E
    "LINEERR_INUSE",                  // 0F
    "LINEERR_INVALADDRESS",           // 10
    "LINEERR_INVALADDRESSID",         // 11
    "LINEERR_INVALADDRESSMODE",       // 12
    "LINEERR_INVALADDRESSSTATE",      // 13
    "LINEERR_INVALAPPHANDLE",         // 14
    "LINEERR_INVALAPPNAME",           // 15
    "LINEERR_INVALBEARERMODE",        // 16
    "LINEERR_INVALCALLCOMPLMODE",     // 17
    "LINEERR_INVALCALLHANDLE",        // 18
    "LINEERR_INVALCALLPARAMS",        // 19
    "LINEERR_INVALCALLPRIVILEGE",     // 1A
    "LINEERR_INVALCALLSELECT",        // 1B
    "LINEERR_INVALCALLSTATE",         // 1C
    "LINEERR_INVALCALLSTATELIST",     // 1D
    "LINEERR_INVALCARD",              // 1E
    "LINEERR_INVALCOMPLETIONID",      // 1F
    "LINEERR_INVALCONFCALLHANDLE",    // 20
    "LINEERR_INVALCONSULTCALLHANDLE", // 21
    "LINEERR_INVALCOUNTRYCODE",       // 22
    "LINEERR_INVALDEVICECLASS",       // 23
    "LINEERR_INVALDEVICEHANDLE",      // 24
    "LINEERR_INVALDIALPARAMS",        // 25
    "LINEERR_INVALDIGITLIST",         // 26
    "LINEERR_INVALDIGITMODE",         // 27
    "LINEERR_INVALDIGITS",            // 28
    "LINEERR_INVALEXTVERSION",        // 29
    "LINEERR_INVALGROUPID",           // 2A
    "LINEERR_INVALLINEHANDLE",        // 2B
    "LINEERR_INVALLINESTATE",         // 2C
    "LINEERR_INVALLOCATION",          // 2D
    "LINEERR_INVALMEDIALIST",         // 2E
    "LINEERR_INVALMEDIAMODE",         // 2F
    "LINEERR_INVALMESSAGEID",         // 30
    nullptr,                          // 31
    "LINEERR_INVALPARAM",             // 32
    "LINEERR_INVALPARKID",            // 33
    "LINEERR_INVALPARKMODE",          // 34
    "LINEERR_INVALPOINTER",           // 35
    "LINEERR_INVALPRIVSELECT",        // 36
    "LINEERR_INVALRATE",              // 37
    "LINEERR_INVALREQUESTMODE",       // 38
    "LINEERR_INVALTERMINALID",        // 39
    "LINEERR_INVALTERMINALMODE",      // 3A
    "LINEERR_INVALTIMEOUT",           // 3B
    "LINEERR_INVALTONE",              // 3C
    "LINEERR_INVALTONELIST",          // 3D
    "LINEERR_INVALTONEMODE",          // 3E
    "LINEERR_INVALTRANSFERMODE",      // 3F
    "LINEERR_LINEMAPPERFAILED",       // 40
    "LINEERR_NOCONFERENCE",           // 41
    "LINEERR_NODEVICE",               // 42
    "LINEERR_NODRIVER",               // 43
    "LINEERR_NOMEM",                  // 44
    "LINEERR_NOREQUEST",              // 45
    "LINEERR_NOTOWNER",               // 46
    "LINEERR_NOTREGISTERED",          // 47
    "LINEERR_OPERATIONFAILED",        // 48
    "LINEERR_OPERATIONUNAVAIL",       // 49
    "LINEERR_RATEUNAVAIL",            // 4A
    "LINEERR_RESOURCEUNAVAIL",        // 4B
    "LINEERR_REQUESTOVERRUN",         // 4C
    "LINEERR_STRUCTURETOOSMALL",      // 4D
    "LINEERR_TARGETNOTFOUND",         // 4E
    "LINEERR_TARGETSELF",             // 4F
    "LINEERR_UNINITIALIZED",          // 50
    "LINEERR_USERUSERINFOTOOBIG",     // 51
    "LINEERR_REINIT",                 // 52
    "LINEERR_ADDRESSBLOCKED",         // 53
    "LINEERR_BILLINGREJECTED",        // 54
    "LINEERR_INVALFEATURE",           // 55
    "LINEERR_NOMULTIPLEINSTANCE",     // 56
};

}  // namespace

// The result points to a string literal, so the caller must not free it and may keep it. Test it
// for null before printing: 0 and positive request ids have no name.
const char* LineErrorName(std::int32_t code)
{
    // The conversion keeps the 32 bits as they are: -2147483632 becomes 0x80000010.
    const std::uint32_t value = static_cast<std::uint32_t>(code);
    // The table has 0x56 entries, so 0x80000056 (index 0x55) is the last code accepted and
    // 0x80000057 is refused.
    if (value < kFirstCode || value - kFirstCode >= kNames.size()) return nullptr;
    // Still null for 0x80000004 and 0x80000031, whose entries hold no name.
    return kNames[value - kFirstCode];
}

}  // namespace platform
