#pragma once
// The error numbers the driver prints and returns, mapped from errno: Windows system error numbers (the
// serial texts print "windows error 2" for a port that does not exist), Windows Sockets codes and names
// (the socket texts print "WSAECONNREFUSED" and 10061), and result codes (HRESULT).

#include <cstdint>

namespace platform {

// Windows system error numbers used by the tables (the values are the standard ones).
constexpr std::uint32_t kWin32Success = 0;             // ERROR_SUCCESS
constexpr std::uint32_t kWin32InvalidFunction = 1;     // ERROR_INVALID_FUNCTION
constexpr std::uint32_t kWin32FileNotFound = 2;        // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kWin32PathNotFound = 3;        // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t kWin32TooManyOpenFiles = 4;    // ERROR_TOO_MANY_OPEN_FILES
constexpr std::uint32_t kWin32AccessDenied = 5;        // ERROR_ACCESS_DENIED
constexpr std::uint32_t kWin32InvalidHandle = 6;       // ERROR_INVALID_HANDLE
constexpr std::uint32_t kWin32NotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
constexpr std::uint32_t kWin32OutOfMemory = 14;        // ERROR_OUTOFMEMORY
constexpr std::uint32_t kWin32GenFailure = 31;         // ERROR_GEN_FAILURE
constexpr std::uint32_t kWin32NotSupported = 50;       // ERROR_NOT_SUPPORTED
constexpr std::uint32_t kWin32InvalidParameter = 87;   // ERROR_INVALID_PARAMETER
constexpr std::uint32_t kWin32Timeout = 1460;          // ERROR_TIMEOUT
constexpr std::uint32_t kWin32OperationAborted = 995;  // ERROR_OPERATION_ABORTED
constexpr std::uint32_t kWin32IoPending = 997;         // ERROR_IO_PENDING

// errno to a Windows system error number. 0 gives 0; an errno without its own entry gives
// kWin32GenFailure (31). Socket errnos (ECONNREFUSED, ...) give their WSA code, as the system's last
// error does after a failed socket call.
std::uint32_t ErrnoToWin32Error(int error);
// The same for the calling thread's errno.
std::uint32_t LastWin32Error();

// errno to a Windows Sockets code (ECONNREFUSED -> 10061, EWOULDBLOCK -> 10035, EINVAL -> 10022,
// ENOMEM -> 8 WSA_NOT_ENOUGH_MEMORY ...). 0 gives 0; an errno without a socket meaning gives its
// ErrnoToWin32Error number.
std::int32_t ErrnoToWsaError(int error);
// A getaddrinfo failure (EAI_...) to a Windows Sockets code (EAI_NONAME -> 11001 WSAHOST_NOT_FOUND,
// EAI_AGAIN -> 11002, EAI_FAIL -> 11003, EAI_NODATA -> 11004 ...); EAI_SYSTEM uses savedErrno.
std::int32_t GaiErrorToWsaError(int gaiError, int savedErrno);
// The constant name of a Windows Sockets code ("WSAECONNREFUSED") for the 48 codes the socket texts
// name, "(unknown)" for every other code. Never null.
const char* WsaErrorName(std::int32_t code);

// Result code of a Windows system error number: 0 stays 0 (S_OK), a value that already is a failure
// code (high bit set) stays as it is, others become 0x8007xxxx with the low 16 bits of the number.
constexpr std::int32_t HResultFromWin32(std::uint32_t error)
{
    if (error == 0) {
        return 0;
    }
    if ((error & 0x80000000u) != 0) {
        return static_cast<std::int32_t>(error);
    }
    return static_cast<std::int32_t>((error & 0xFFFFu) | 0x80070000u);
}
// errno to a result code: ENOMEM gives E_OUTOFMEMORY (0x8007000E), others HResultFromWin32 of
// ErrnoToWin32Error (ENOENT -> 0x80070002, EINVAL -> 0x80070057 E_INVALIDARG).
std::int32_t ErrnoToHResult(int error);

}  // namespace platform
