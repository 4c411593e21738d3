#pragma once
// The result codes, messages, call states and disconnect modes of the modem line service
// (platform/ILineService.h). The values and the LINEERR_ names are those that TAPI 2 documents, so
// that logs and callers read the same as with a telephony line; the texts are built here.
//
//     const char* name = platform::LineErrorName(platform::kLineErrInvalAddress); // "LINEERR_INVALADDRESS"
//
// A request that runs in the background returns a positive request id at once; its LINE_REPLY
// message carries that id and the request's result (0 or a LINEERR_ code) later.

#include <cstdint>

namespace platform {

// --- Results (negative as 32-bit signed numbers) ---
constexpr std::int32_t kLineOk = 0;
constexpr std::int32_t kLineErrAllocated = static_cast<std::int32_t>(0x80000001u);
constexpr std::int32_t kLineErrBadDeviceId = static_cast<std::int32_t>(0x80000002u);
constexpr std::int32_t kLineErrCallUnavail = static_cast<std::int32_t>(0x80000005u);
constexpr std::int32_t kLineErrIniFileCorrupt = static_cast<std::int32_t>(0x8000000Eu);
constexpr std::int32_t kLineErrInvalAddress = static_cast<std::int32_t>(0x80000010u);
constexpr std::int32_t kLineErrInvalCallHandle = static_cast<std::int32_t>(0x80000018u);
constexpr std::int32_t kLineErrInvalCallState = static_cast<std::int32_t>(0x8000001Cu);
constexpr std::int32_t kLineErrInvalDeviceClass = static_cast<std::int32_t>(0x80000023u);
constexpr std::int32_t kLineErrInvalLineHandle = static_cast<std::int32_t>(0x8000002Bu);
constexpr std::int32_t kLineErrInvalParam = static_cast<std::int32_t>(0x80000032u);
constexpr std::int32_t kLineErrInvalPointer = static_cast<std::int32_t>(0x80000035u);
constexpr std::int32_t kLineErrNoDevice = static_cast<std::int32_t>(0x80000042u);
constexpr std::int32_t kLineErrNoMem = static_cast<std::int32_t>(0x80000044u);
constexpr std::int32_t kLineErrOperationFailed = static_cast<std::int32_t>(0x80000048u);
constexpr std::int32_t kLineErrOperationUnavail = static_cast<std::int32_t>(0x80000049u);
constexpr std::int32_t kLineErrResourceUnavail = static_cast<std::int32_t>(0x8000004Bu);
constexpr std::int32_t kLineErrUninitialized = static_cast<std::int32_t>(0x80000050u);
constexpr std::int32_t kLineErrNoMultipleInstance = static_cast<std::int32_t>(0x80000056u);

// The LINEERR_ name of a line error code (0x80000001 to 0x80000056; two values in that range are
// no code), or null for any other value.
const char* LineErrorName(std::int32_t code);

// --- Messages (the message argument of a line callback) ---
constexpr std::uint32_t kLineMessageCallState = 2; // LINE_CALLSTATE: param1 state, param2 mode
constexpr std::uint32_t kLineMessageClose = 3;     // LINE_CLOSE: the line was closed under its owner
constexpr std::uint32_t kLineMessageReply = 12;    // LINE_REPLY: param1 request id, param2 result

// --- Call states (param1 of LINE_CALLSTATE) ---
constexpr std::uint32_t kLineCallStateIdle = 0x0001;
constexpr std::uint32_t kLineCallStateOffering = 0x0002;
constexpr std::uint32_t kLineCallStateConnected = 0x0100;
constexpr std::uint32_t kLineCallStateDisconnected = 0x4000;

// --- Disconnect modes (param2 of LINE_CALLSTATE disconnected) ---
constexpr std::uint32_t kLineDisconnectModeNormal = 0x0001;
constexpr std::uint32_t kLineDisconnectModeUnknown = 0x0002;
constexpr std::uint32_t kLineDisconnectModeBusy = 0x0020;
constexpr std::uint32_t kLineDisconnectModeNoAnswer = 0x0040;
constexpr std::uint32_t kLineDisconnectModeUnavail = 0x0800;
constexpr std::uint32_t kLineDisconnectModeNoDialtone = 0x1000;

// --- Media modes of a device ---
constexpr std::uint32_t kLineMediaModeDataModem = 0x0010;

}  // namespace platform
