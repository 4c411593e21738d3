/*
 * Pins the numbers that POSIX errors turn into when callers expect Windows codes. An errno maps
 * separately to a Win32 code, a socket code and a result code, and socket codes also have
 * printable names. Resolver failures have their own route to socket codes, with errno as a second
 * input. The values are written out as literals, so a changed mapping shows up here instead of in
 * the texts and results built from it.
 */
#include "platform/ErrorMap.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

// win32 and wsa are separate columns because some errors differ between them: EACCES is 5 as a
// Win32 code but 10013 as a socket code.
struct SErrnoCase {
    int error;
    std::uint32_t win32;
    std::int32_t wsa;
    const char* wsaName;
    std::uint32_t hresult;
};

TEST(ErrorMapTest, ErrnoMapsToWin32WsaAndResultCodes)
{
    // The result code normally puts the Win32 number in the low 16 bits below 0x8007: EINVAL is
    // 87, or 0x57, giving 0x80070057. ENOMEM is the exception, with Win32 code 8 but 0x8007000E.
    // Errors without a socket code of their own, such as EBUSY, repeat the Win32 number and have
    // no name.
    const SErrnoCase cases[] = {
        {0, 0, 0, "(unknown)", 0},
        {ENOENT, 2, 2, "(unknown)", 0x80070002u},  // serial texts: "windows error 2"
        {EACCES, 5, 10013, "WSAEACCES", 0x80070005u},
        {EBUSY, 170, 170, "(unknown)", 0x800700AAu},
        {EINVAL, 87, 10022, "WSAEINVAL", 0x80070057u},  // E_INVALIDARG
        {ENOMEM, 8, 8, "WSA_NOT_ENOUGH_MEMORY", 0x8007000Eu},  // E_OUTOFMEMORY
        {EBADF, 6, 10009, "(unknown)", 0x80070006u},
        {EINTR, 995, 10004, "WSAEINTR", 0x800703E3u},
        {EAGAIN, 997, 10035, "WSAEWOULDBLOCK", 0x800703E5u},
        {EMFILE, 4, 10024, "WSAEMFILE", 0x80070004u},
        {ECONNREFUSED, 10061, 10061, "WSAECONNREFUSED", 0x8007274Du},
        {ECONNRESET, 10054, 10054, "WSAECONNRESET", 0x80072746u},
        {ETIMEDOUT, 10060, 10060, "WSAETIMEDOUT", 0x8007274Cu},
        {EADDRINUSE, 10048, 10048, "WSAEADDRINUSE", 0x80072740u},
        {EINPROGRESS, 10036, 10036, "WSAEINPROGRESS", 0x80072734u},
        {EHOSTUNREACH, 10065, 10065, "WSAEHOSTUNREACH", 0x80072751u},
        {ENOTCONN, 10057, 10057, "WSAENOTCONN", 0x80072749u},
        {EMSGSIZE, 10040, 10040, "WSAEMSGSIZE", 0x80072738u},
        {EPIPE, 109, 10054, "WSAECONNRESET", 0x8007006Du},
        {EIO, 1117, 1117, "(unknown)", 0x8007045Du},
        {ENOSPC, 112, 112, "(unknown)", 0x80070070u},
        {ENXIO, 2, 2, "(unknown)", 0x80070002u},  // a serial device that is not there
        {EPERM, 5, 10013, "WSAEACCES", 0x80070005u},
        {ECHRNG, 31, 31, "(unknown)", 0x8007001Fu},  // no entry: ERROR_GEN_FAILURE
    };
    for (const SErrnoCase& c : cases) {
        SCOPED_TRACE(std::string("errno ") + std::to_string(c.error) + " " + std::strerror(c.error));
        EXPECT_EQ(ErrnoToWin32Error(c.error), c.win32);
        EXPECT_EQ(ErrnoToWsaError(c.error), c.wsa);
        EXPECT_STREQ(WsaErrorName(ErrnoToWsaError(c.error)), c.wsaName);
        // Failure results have the top bit set and are negative as signed values, so the cast lets
        // them be compared with the unsigned hex literals.
        EXPECT_EQ(static_cast<std::uint32_t>(ErrnoToHResult(c.error)), c.hresult);
    }
}

TEST(ErrorMapTest, LastWin32ErrorReadsErrno)
{
    // Nothing may come between this assignment and the call, since other library calls can change
    // errno.
    errno = ENOENT;
    EXPECT_EQ(LastWin32Error(), kWin32FileNotFound);
}

TEST(ErrorMapTest, WsaNamesCoverTheNamedCodesOnly)
{
    // The unnamed rows include 10009, which EBADF really maps to, so callers must expect
    // "(unknown)" for valid codes too.
    const std::pair<std::int32_t, const char*> cases[] = {
        {6, "WSA_INVALID_HANDLE"},     {87, "WSA_INVALID_PARAMETER"}, {995, "WSA_OPERATION_ABORTED"},
        {997, "WSA_IO_PENDING"},       {10014, "WSAEFAULT"},          {10067, "WSAEPROCLIM"},
        {10091, "WSASYSNOTREADY"},     {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"},
        {10101, "WSAEDISCON"},         {10109, "WSATYPE_NOT_FOUND"},  {11001, "WSAHOST_NOT_FOUND"},
        {11002, "WSATRY_AGAIN"},       {11003, "WSANO_RECOVERY"},     {11004, "WSANO_DATA"},
        {10064, "WSAEHOSTDOWN"},       {10058, "WSAESHUTDOWN"},       {10047, "WSAEAFNOSUPPORT"},
        {0, "(unknown)"},              {10009, "(unknown)"},          {10062, "(unknown)"},
        {-1, "(unknown)"},             {12345, "(unknown)"},
    };
    for (const auto& [code, name] : cases) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(WsaErrorName(code), name);
    }
}

TEST(ErrorMapTest, ResolverFailuresMapToTheirSocketCodes)
{
    EXPECT_EQ(GaiErrorToWsaError(0, 0), 0);
    EXPECT_EQ(GaiErrorToWsaError(EAI_NONAME, 0), 11001);
    EXPECT_EQ(GaiErrorToWsaError(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(GaiErrorToWsaError(EAI_FAIL, 0), 11003);
    EXPECT_EQ(GaiErrorToWsaError(EAI_MEMORY, 0), 8);
    EXPECT_EQ(GaiErrorToWsaError(EAI_FAMILY, 0), 10047);
    EXPECT_EQ(GaiErrorToWsaError(EAI_SERVICE, 0), 10109);
    // EAI_SYSTEM means that the reason is in errno, so the second argument decides: ECONNREFUSED
    // gives 10061, as in the errno table.
    EXPECT_EQ(GaiErrorToWsaError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(ErrorMapTest, ResultFromWin32KeepsSuccessAndFailureCodes)
{
    EXPECT_EQ(HResultFromWin32(0), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(HResultFromWin32(2)), 0x80070002u);
    EXPECT_EQ(static_cast<std::uint32_t>(HResultFromWin32(10061)), 0x8007274Du);
    // A value that already has the top bit set passes through unchanged; wrapping it again would
    // replace its 0x8004 part with 0x8007.
    EXPECT_EQ(static_cast<std::uint32_t>(HResultFromWin32(0x8004E000u)), 0x8004E000u);
    // Also requires the function to stay usable in constant expressions.
    static_assert(HResultFromWin32(87) == static_cast<std::int32_t>(0x80070057u));
}

}  // namespace
}  // namespace platform
