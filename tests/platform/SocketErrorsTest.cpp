/*
 * Checks the translations into WSA codes, from errno and from getaddrinfo results, together with
 * the printed names of the codes. A table drives the errno half: a row goes from errno to code and
 * then from code to name, and its trace tells which row failed. Further checks cover success, a
 * code without a name and a failed name lookup.
 */
#include "platform/SocketErrors.h"

#include "platform/ErrorMap.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <string>

namespace {

// The socket wrappers compare with these codes, and the socket texts print their names: each errno that
// the wrappers meet must map to the code and name the texts expect.
TEST(SocketErrorsTest, ErrnoOfTheSocketCallsMapsToCodeAndName)
{
    struct SCase {
        int error;
        std::int32_t code;
        const char* name;
    };
    // EAGAIN and EWOULDBLOCK are one number on Linux but may differ elsewhere, so both have a row
    // and both must give the same code.
    const SCase cases[] = {
        {EINTR, platform::kWsaEIntr, "WSAEINTR"},
        {EAGAIN, platform::kWsaEWouldBlock, "WSAEWOULDBLOCK"},
        {EWOULDBLOCK, platform::kWsaEWouldBlock, "WSAEWOULDBLOCK"},
        {EINVAL, platform::kWsaEInval, "WSAEINVAL"},
        {ENOTSOCK, platform::kWsaENotSock, "WSAENOTSOCK"},
        {EDESTADDRREQ, platform::kWsaEDestAddrReq, "WSAEDESTADDRREQ"},
        {EMSGSIZE, platform::kWsaEMsgSize, "WSAEMSGSIZE"},
        {EAFNOSUPPORT, platform::kWsaEAfNoSupport, "WSAEAFNOSUPPORT"},
        {EADDRINUSE, platform::kWsaEAddrInUse, "WSAEADDRINUSE"},
        {EADDRNOTAVAIL, platform::kWsaEAddrNotAvail, "WSAEADDRNOTAVAIL"},
        {ECONNRESET, platform::kWsaEConnReset, "WSAECONNRESET"},
        {ENOTCONN, platform::kWsaENotConn, "WSAENOTCONN"},
        {ETIMEDOUT, platform::kWsaETimedOut, "WSAETIMEDOUT"},
        {ECONNREFUSED, platform::kWsaEConnRefused, "WSAECONNREFUSED"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ErrnoToWsaError(c.error), c.code);
        EXPECT_STREQ(platform::WsaErrorName(c.code), c.name);
    }
    // Zero means no error and must not turn into a failure code. A code without a name still gives
    // a printable string, so callers can put the result into a text without a null check.
    EXPECT_EQ(platform::ErrnoToWsaError(0), platform::kWsaOk);
    EXPECT_STREQ(platform::WsaErrorName(12345), "(unknown)");
}

TEST(SocketErrorsTest, FailedLookupIsHostNotFound)
{
    EXPECT_EQ(platform::GaiErrorToWsaError(EAI_NONAME, 0), platform::kWsaHostNotFound);
    EXPECT_STREQ(platform::WsaErrorName(platform::kWsaHostNotFound), "WSAHOST_NOT_FOUND");
}

}  // namespace
