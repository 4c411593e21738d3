/*
 * Translates errno and getaddrinfo failures by searching constant tables. One table serves the
 * file world, one the socket world, and a third is shared: ErrnoToWin32Error asks the file table
 * before the shared one, while ErrnoToWsaError asks the shared one, then the socket-only one, and
 * falls back to ErrnoToWin32Error. GaiErrorToWsaError and ErrnoToHResult build on these two
 * functions, and WsaErrorName turns a code into text. Apart from LastWin32Error, which reads the
 * thread's errno, results depend on the arguments alone.
 */
#include "platform/ErrorMap.h"

#include <netdb.h>

#include <cerrno>

namespace platform {

namespace {

// One row of an errno table. The code is signed like the Windows Sockets codes; the cast to
// unsigned in ErrnoToWin32Error loses nothing, as the rows hold positive numbers.
struct SErrnoEntry {
    int error;
    std::int32_t code;
};

// Windows Sockets codes (the standard values).
constexpr std::int32_t kWsaInvalidHandle = 6;
constexpr std::int32_t kWsaNotEnoughMemory = 8;
constexpr std::int32_t kWsaInvalidParameter = 87;
constexpr std::int32_t kWsaOperationAborted = 995;
constexpr std::int32_t kWsaIoPending = 997;
constexpr std::int32_t kWsaEIntr = 10004;
// Has no row in kWsaNames, so WsaErrorName gives "(unknown)" for 10009 although ErrnoToWsaError
// returns it for EBADF. The same holds for 10059, 10062, 10063, 10066 and 10068 to 10071.
constexpr std::int32_t kWsaEBadf = 10009;
constexpr std::int32_t kWsaEAcces = 10013;
constexpr std::int32_t kWsaEFault = 10014;
constexpr std::int32_t kWsaEInval = 10022;
constexpr std::int32_t kWsaEMfile = 10024;
constexpr std::int32_t kWsaEWouldBlock = 10035;
constexpr std::int32_t kWsaEInProgress = 10036;
constexpr std::int32_t kWsaEAlready = 10037;
constexpr std::int32_t kWsaENotSock = 10038;
constexpr std::int32_t kWsaEDestAddrReq = 10039;
constexpr std::int32_t kWsaEMsgSize = 10040;
constexpr std::int32_t kWsaEPrototype = 10041;
constexpr std::int32_t kWsaENoProtoOpt = 10042;
constexpr std::int32_t kWsaEProtoNoSupport = 10043;
constexpr std::int32_t kWsaESocktNoSupport = 10044;
constexpr std::int32_t kWsaEOpNotSupp = 10045;
constexpr std::int32_t kWsaEPfNoSupport = 10046;
constexpr std::int32_t kWsaEAfNoSupport = 10047;
constexpr std::int32_t kWsaEAddrInUse = 10048;
constexpr std::int32_t kWsaEAddrNotAvail = 10049;
constexpr std::int32_t kWsaENetDown = 10050;
constexpr std::int32_t kWsaENetUnreach = 10051;
constexpr std::int32_t kWsaENetReset = 10052;
constexpr std::int32_t kWsaEConnAborted = 10053;
constexpr std::int32_t kWsaEConnReset = 10054;
constexpr std::int32_t kWsaENoBufs = 10055;
constexpr std::int32_t kWsaEIsConn = 10056;
constexpr std::int32_t kWsaENotConn = 10057;
constexpr std::int32_t kWsaEShutdown = 10058;
constexpr std::int32_t kWsaETooManyRefs = 10059;
constexpr std::int32_t kWsaETimedOut = 10060;
constexpr std::int32_t kWsaEConnRefused = 10061;
constexpr std::int32_t kWsaELoop = 10062;
constexpr std::int32_t kWsaENameTooLong = 10063;
constexpr std::int32_t kWsaEHostDown = 10064;
constexpr std::int32_t kWsaEHostUnreach = 10065;
constexpr std::int32_t kWsaENotEmpty = 10066;
constexpr std::int32_t kWsaEProcLim = 10067;
constexpr std::int32_t kWsaEUsers = 10068;
constexpr std::int32_t kWsaEDquot = 10069;
constexpr std::int32_t kWsaEStale = 10070;
constexpr std::int32_t kWsaERemote = 10071;
// This code, the two after it and 10067, 10101 and 10103 have a name but no errno row:
// WsaErrorName knows them, the errno functions do not return them. ECANCELED gives 995, not 10103.
constexpr std::int32_t kWsaSysNotReady = 10091;
constexpr std::int32_t kWsaVerNotSupported = 10092;
constexpr std::int32_t kWsaNotInitialised = 10093;
constexpr std::int32_t kWsaEDiscon = 10101;
constexpr std::int32_t kWsaECancelled = 10103;
constexpr std::int32_t kWsaTypeNotFound = 10109;
constexpr std::int32_t kWsaHostNotFound = 11001;
constexpr std::int32_t kWsaTryAgain = 11002;
constexpr std::int32_t kWsaNoRecovery = 11003;
constexpr std::int32_t kWsaNoData = 11004;

// errno values that only sockets produce (or whose socket meaning wins): the same code in both tables,
// as the system's last error after a failed socket call is the Windows Sockets code.
constexpr SErrnoEntry kSocketErrnos[] = {
    {EWOULDBLOCK, kWsaEWouldBlock}, {EINPROGRESS, kWsaEInProgress}, {EALREADY, kWsaEAlready},
    {ENOTSOCK, kWsaENotSock}, {EDESTADDRREQ, kWsaEDestAddrReq}, {EMSGSIZE, kWsaEMsgSize},
    {EPROTOTYPE, kWsaEPrototype}, {ENOPROTOOPT, kWsaENoProtoOpt}, {EPROTONOSUPPORT, kWsaEProtoNoSupport},
    {ESOCKTNOSUPPORT, kWsaESocktNoSupport}, {EOPNOTSUPP, kWsaEOpNotSupp}, {EPFNOSUPPORT, kWsaEPfNoSupport},
    {EAFNOSUPPORT, kWsaEAfNoSupport}, {EADDRINUSE, kWsaEAddrInUse}, {EADDRNOTAVAIL, kWsaEAddrNotAvail},
    {ENETDOWN, kWsaENetDown}, {ENETUNREACH, kWsaENetUnreach}, {ENETRESET, kWsaENetReset},
    {ECONNABORTED, kWsaEConnAborted}, {ECONNRESET, kWsaEConnReset}, {ENOBUFS, kWsaENoBufs},
    {EISCONN, kWsaEIsConn}, {ENOTCONN, kWsaENotConn}, {ESHUTDOWN, kWsaEShutdown},
    {ETOOMANYREFS, kWsaETooManyRefs}, {ETIMEDOUT, kWsaETimedOut}, {ECONNREFUSED, kWsaEConnRefused},
    {ELOOP, kWsaELoop}, {EHOSTDOWN, kWsaEHostDown}, {EHOSTUNREACH, kWsaEHostUnreach},
    {EUSERS, kWsaEUsers}, {EDQUOT, kWsaEDquot}, {ESTALE, kWsaEStale}, {EREMOTE, kWsaERemote},
};

// errno values whose meaning differs between the file and the socket world.
constexpr SErrnoEntry kWin32Errnos[] = {
    {EPERM, 5},          // ERROR_ACCESS_DENIED
    {ENOENT, 2},         // ERROR_FILE_NOT_FOUND
    {ESRCH, 2},          // ERROR_FILE_NOT_FOUND
    {EINTR, 995},        // ERROR_OPERATION_ABORTED
    {EIO, 1117},         // ERROR_IO_DEVICE
    {ENXIO, 2},          // ERROR_FILE_NOT_FOUND (a device that is not there)
    {E2BIG, 24},         // ERROR_BAD_LENGTH
    {EBADF, 6},          // ERROR_INVALID_HANDLE
    {EAGAIN, 997},       // ERROR_IO_PENDING (would block)
    {ENOMEM, 8},         // ERROR_NOT_ENOUGH_MEMORY
    {EACCES, 5},         // ERROR_ACCESS_DENIED
    {EFAULT, 487},       // ERROR_INVALID_ADDRESS
    {EBUSY, 170},        // ERROR_BUSY
    {EEXIST, 80},        // ERROR_FILE_EXISTS
    {EXDEV, 17},         // ERROR_NOT_SAME_DEVICE
    {ENODEV, 2},         // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},        // ERROR_PATH_NOT_FOUND
    {EISDIR, 5},         // ERROR_ACCESS_DENIED
    {EINVAL, 87},        // ERROR_INVALID_PARAMETER
    {ENFILE, 4},         // ERROR_TOO_MANY_OPEN_FILES
    {EMFILE, 4},         // ERROR_TOO_MANY_OPEN_FILES
    {ENOTTY, 1},         // ERROR_INVALID_FUNCTION
    {EFBIG, 223},        // ERROR_FILE_TOO_LARGE
    {ENOSPC, 112},       // ERROR_DISK_FULL
    {ESPIPE, 132},       // ERROR_SEEK_ON_DEVICE
    {EROFS, 19},         // ERROR_WRITE_PROTECT
    {EMLINK, 1142},      // ERROR_TOO_MANY_LINKS
    {EPIPE, 109},        // ERROR_BROKEN_PIPE
    {EDEADLK, 33},       // ERROR_LOCK_VIOLATION
    {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
    {ENOLCK, 36},        // ERROR_SHARING_BUFFER_EXCEEDED
    {ENOSYS, 50},        // ERROR_NOT_SUPPORTED
    {ENOTEMPTY, 145},    // ERROR_DIR_NOT_EMPTY
    {ENOTSUP, 50},       // ERROR_NOT_SUPPORTED (equals EOPNOTSUPP on Linux; ErrnoToWsaError gives 10045)
    {ECANCELED, 995},    // ERROR_OPERATION_ABORTED
    {ETIME, 1460},       // ERROR_TIMEOUT
    {ENODATA, 232},      // ERROR_NO_DATA
};

// errno values whose socket code is not the Windows system error.
constexpr SErrnoEntry kWsaOnlyErrnos[] = {
    {EINTR, kWsaEIntr},       {EBADF, kWsaEBadf},           {EACCES, kWsaEAcces},
    {EPERM, kWsaEAcces},      {EFAULT, kWsaEFault},         {EINVAL, kWsaEInval},
    {EMFILE, kWsaEMfile},     {ENFILE, kWsaEMfile},         {EAGAIN, kWsaEWouldBlock},
    {ENAMETOOLONG, kWsaENameTooLong}, {ENOTEMPTY, kWsaENotEmpty}, {ENOMEM, kWsaNotEnoughMemory},
    {ECANCELED, kWsaOperationAborted}, {EPIPE, kWsaEConnReset},
};

// Scans from the top and stops at the first match, so a second row for the same errno would have
// no effect. N is deduced from the array, so a table can grow without a separate count. On a miss
// code keeps its value, which lets callers chain two tables with || and read code only after a
// match.
template <std::size_t N>
bool Lookup(const SErrnoEntry (&table)[N], int error, std::int32_t& code)
{
    for (const SErrnoEntry& entry : table) {
        if (entry.error == error) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

struct SWsaName {
    std::int32_t code;
    const char* name;
};

// The codes that the socket texts name.
constexpr SWsaName kWsaNames[] = {
    {kWsaInvalidHandle, "WSA_INVALID_HANDLE"},
    {kWsaNotEnoughMemory, "WSA_NOT_ENOUGH_MEMORY"},
    {kWsaInvalidParameter, "WSA_INVALID_PARAMETER"},
    {kWsaOperationAborted, "WSA_OPERATION_ABORTED"},
    {kWsaIoPending, "WSA_IO_PENDING"},
    {kWsaEIntr, "WSAEINTR"},
    {kWsaEAcces, "WSAEACCES"},
    {kWsaEFault, "WSAEFAULT"},
    {kWsaEInval, "WSAEINVAL"},
    {kWsaEMfile, "WSAEMFILE"},
    {kWsaEWouldBlock, "WSAEWOULDBLOCK"},
    {kWsaEInProgress, "WSAEINPROGRESS"},
    {kWsaEAlready, "WSAEALREADY"},
    {kWsaENotSock, "WSAENOTSOCK"},
    {kWsaEDestAddrReq, "WSAEDESTADDRREQ"},
    {kWsaEMsgSize, "WSAEMSGSIZE"},
    {kWsaEPrototype, "WSAEPROTOTYPE"},
    {kWsaENoProtoOpt, "WSAENOPROTOOPT"},
    {kWsaEProtoNoSupport, "WSAEPROTONOSUPPORT"},
    {kWsaESocktNoSupport, "WSAESOCKTNOSUPPORT"},
    {kWsaEOpNotSupp, "WSAEOPNOTSUPP"},
    {kWsaEPfNoSupport, "WSAEPFNOSUPPORT"},
    {kWsaEAfNoSupport, "WSAEAFNOSUPPORT"},
    {kWsaEAddrInUse, "WSAEADDRINUSE"},
    {kWsaEAddrNotAvail, "WSAEADDRNOTAVAIL"},
    {kWsaENetDown, "WSAENETDOWN"},
    {kWsaENetUnreach, "WSAENETUNREACH"},
    {kWsaENetReset, "WSAENETRESET"},
    {kWsaEConnAborted, "WSAECONNABORTED"},
    {kWsaEConnReset, "WSAECONNRESET"},
    {kWsaENoBufs, "WSAENOBUFS"},
    {kWsaEIsConn, "WSAEISCONN"},
    {kWsaENotConn, "WSAENOTCONN"},
    {kWsaEShutdown, "WSAESHUTDOWN"},
    {kWsaETimedOut, "WSAETIMEDOUT"},
    {kWsaEConnRefused, "WSAECONNREFUSED"},
    {kWsaEHostDown, "WSAEHOSTDOWN"},
    {kWsaEHostUnreach, "WSAEHOSTUNREACH"},
    {kWsaEProcLim, "WSAEPROCLIM"},
    {kWsaSysNotReady, "WSASYSNOTREADY"},
    {kWsaVerNotSupported, "WSAVERNOTSUPPORTED"},
    {kWsaNotInitialised, "WSANOTINITIALISED"},
    {kWsaEDiscon, "WSAEDISCON"},
    {kWsaECancelled, "WSAECANCELLED"},
    {kWsaTypeNotFound, "WSATYPE_NOT_FOUND"},
    {kWsaHostNotFound, "WSAHOST_NOT_FOUND"},
    {kWsaTryAgain, "WSATRY_AGAIN"},
    {kWsaNoRecovery, "WSANO_RECOVERY"},
    {kWsaNoData, "WSANO_DATA"},
};
// Pins the number of rows, so adding or dropping a name stops the build until this count is
// changed too. It does not detect duplicate codes.
static_assert(sizeof(kWsaNames) / sizeof(kWsaNames[0]) == 49);

}  // namespace

std::uint32_t ErrnoToWin32Error(int error)
{
    // Zero has no row in the tables, so without this test success would come out as 31.
    if (error == 0) {
        return kWin32Success;
    }
    std::int32_t code = 0;
    // The file table must come first. On Linux EAGAIN and EWOULDBLOCK are the same number: this
    // order gives 997, the reverse would give 10035. Likewise ENOTSUP gives 50 rather than 10045.
    // ECONNREFUSED has no file row and falls through to the shared table, giving 10061.
    if (Lookup(kWin32Errnos, error, code) || Lookup(kSocketErrnos, error, code)) {
        return static_cast<std::uint32_t>(code);
    }
    return kWin32GenFailure;
}

// Reads errno at the moment of the call, so it must directly follow the failed call; a library
// call in between may change errno.
std::uint32_t LastWin32Error() { return ErrnoToWin32Error(errno); }

std::int32_t ErrnoToWsaError(int error)
{
    if (error == 0) {
        return 0;
    }
    std::int32_t code = 0;
    // On Linux EAGAIN already matches the EWOULDBLOCK row of the first table, with the same 10035.
    // The second table catches errnos whose file number differs: EINVAL gives 10022 instead of 87,
    // EPIPE 10054 instead of 109.
    if (Lookup(kSocketErrnos, error, code) || Lookup(kWsaOnlyErrnos, error, code)) {
        return code;
    }
    // Reached by errnos without a socket row: ENOENT gives 2, and one found in no table gives 31,
    // so a nonzero errno never comes out as 0.
    return static_cast<std::int32_t>(ErrnoToWin32Error(error));
}

// Takes the return value of getaddrinfo, which has its own number range; an errno passed as
// gaiError would be misread.
std::int32_t GaiErrorToWsaError(int gaiError, int savedErrno)
{
    switch (gaiError) {
    case 0: return 0;
    case EAI_NONAME: return kWsaHostNotFound;
#ifdef EAI_NODATA
    // EAI_NODATA and EAI_ADDRFAMILY are extensions that netdb.h may leave undefined, hence the
    // guards around both cases.
    case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNoData;
#endif
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
    case EAI_MEMORY: return kWsaNotEnoughMemory;
    case EAI_FAMILY: return kWsaEAfNoSupport;
    case EAI_SOCKTYPE: return kWsaESocktNoSupport;
    case EAI_SERVICE: return kWsaTypeNotFound;
    case EAI_BADFLAGS: return kWsaEInval;
    case EAI_OVERFLOW: return kWsaEFault;
    // Here the real reason is in errno, so the caller must save it right after getaddrinfo
    // returns, before another call changes it. With ECONNREFUSED saved, the result is 10061.
    case EAI_SYSTEM: return ErrnoToWsaError(savedErrno);
    // An unlisted failure counts as unrecoverable (11003), as EAI_FAIL does, and not as success or
    // as worth a retry.
    default: return kWsaNoRecovery;
    }
}

const char* WsaErrorName(std::int32_t code)
{
    // The names are string literals, so the returned pointer stays valid for the whole run and the
    // caller frees nothing.
    for (const SWsaName& entry : kWsaNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "(unknown)";
}

std::int32_t ErrnoToHResult(int error)
{
    // Without this case ENOMEM would go through 8 and give 0x80070008 instead of E_OUTOFMEMORY.
    if (error == ENOMEM) {
        return static_cast<std::int32_t>(0x8007000Eu);  // E_OUTOFMEMORY
    }
    // Socket errnos pass through here as well: ECONNREFUSED gives 10061, which is 0x274D, and so
    // 0x8007274D.
    return HResultFromWin32(ErrnoToWin32Error(error));
}

}  // namespace platform
