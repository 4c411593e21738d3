#pragma once
// Windows Sockets codes that the socket wrappers test for by value. The names and the mapping from errno
// are platform/ErrorMap.h's (ErrnoToWsaError, WsaErrorName); these are the few that code compares with.

#include <cstdint>

namespace platform {

constexpr std::int32_t kWsaOk = 0;
constexpr std::int32_t kWsaNotEnoughMemory = 8;        // WSA_NOT_ENOUGH_MEMORY
constexpr std::int32_t kWsaEIntr = 10004;              // WSAEINTR: a blocking call was cancelled (abort event)
constexpr std::int32_t kWsaEBadF = 10009;              // WSAEBADF
constexpr std::int32_t kWsaEInval = 10022;             // WSAEINVAL
constexpr std::int32_t kWsaEWouldBlock = 10035;        // WSAEWOULDBLOCK
constexpr std::int32_t kWsaENotSock = 10038;           // WSAENOTSOCK
constexpr std::int32_t kWsaEDestAddrReq = 10039;       // WSAEDESTADDRREQ
constexpr std::int32_t kWsaEMsgSize = 10040;           // WSAEMSGSIZE
constexpr std::int32_t kWsaEAfNoSupport = 10047;       // WSAEAFNOSUPPORT
constexpr std::int32_t kWsaEAddrInUse = 10048;         // WSAEADDRINUSE
constexpr std::int32_t kWsaEAddrNotAvail = 10049;      // WSAEADDRNOTAVAIL
constexpr std::int32_t kWsaEConnReset = 10054;         // WSAECONNRESET
constexpr std::int32_t kWsaENotConn = 10057;           // WSAENOTCONN
constexpr std::int32_t kWsaETimedOut = 10060;          // WSAETIMEDOUT
constexpr std::int32_t kWsaEConnRefused = 10061;       // WSAECONNREFUSED
constexpr std::int32_t kWsaHostNotFound = 11001;       // WSAHOST_NOT_FOUND

}  // namespace platform
