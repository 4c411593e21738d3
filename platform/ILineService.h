#pragma once
// A modem line service in the shape of a telephony API: devices and their capabilities, open and
// close a line, make, accept, answer, drop and deallocate a call, the call's port descriptor and
// rate, and the device's configuration dialog. Results are the LINEERR_ codes of
// platform/LineErrors.h. CAtLineService is the real one (AT modems of the administrator's modem
// list); tests of the kit's modem line use a fake.
//
// Asynchronous requests (MakeCall, Accept, Answer, Drop) return a positive request id at once, or a
// negative LINEERR_ code. A LINE_REPLY message answers the id later with the request's result; it
// comes before the call states that the request causes. LINE_CALLSTATE messages report offering,
// connected, disconnected (param2: the disconnect mode) and idle.
//
// Messages go to the platform::CMessageQueue of the thread that opened the line, as messages whose
// dispatch calls the line's callback on that thread (its pump, or a wait that dispatches). Closing a
// line drops the messages still queued for it, so none reaches a later line.
//
//     std::uint32_t line = 0;
//     service.Open(index, true, &Callback, reinterpret_cast<std::uintptr_t>(this), &Trace, line);
//     std::uint32_t call = 0;
//     std::int32_t request = service.MakeCall(line, "5551002", call);   // > 0: wait for its LINE_REPLY

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// device: the call handle for call messages, the line handle for line messages.
using LineCallback = void (*)(std::uint32_t device, std::uint32_t message, std::uintptr_t instance,
                              std::uintptr_t param1, std::uintptr_t param2, std::uintptr_t param3);
// One line of the dialogue with the modem ("-> ATDT5551002", "<- CONNECT 9600"), from the line's
// own thread; control characters already shown as \xHH.
using LineTrace = void (*)(std::uintptr_t instance, const std::string& text);

struct SLineDeviceCaps {
    std::uint32_t PermanentLineId = 0;
    std::string LineName;
    std::uint32_t MediaModes = 0;
    // How long a call may take at most before the line ends it by itself (commands and dial).
    std::uint32_t CallTimeLimitMs = 0;
};

class ILineService {
public:
    virtual ~ILineService() = default;

    // The devices, index = position. 0, or LINEERR_INIFILECORRUPT with reason.
    virtual std::int32_t GetDevices(std::vector<SLineDeviceCaps>& devices, std::string& reason) = 0;
    // Opens device index. owner: the line takes incoming calls (it initialises the modem and keeps
    // it ready to answer). 0 with line, or LINEERR_BADDEVICEID, LINEERR_NODEVICE, LINEERR_ALLOCATED,
    // LINEERR_OPERATIONFAILED, LINEERR_INIFILECORRUPT (reason).
    virtual std::int32_t Open(std::uint32_t deviceIndex, bool owner, LineCallback callback, std::uintptr_t instance,
                              LineTrace trace, std::uint32_t& line, std::string& reason) = 0;
    // Ends the line's thread and its call, drops its queued messages. 0 or LINEERR_INVALLINEHANDLE.
    virtual std::int32_t Close(std::uint32_t line) = 0;
    // Request id with call, or LINEERR_INVALADDRESS (an unsafe number), LINEERR_INVALLINEHANDLE,
    // LINEERR_CALLUNAVAIL (a call exists), LINEERR_RESOURCEUNAVAIL (the device cannot be reopened).
    virtual std::int32_t MakeCall(std::uint32_t line, const std::string& number, std::uint32_t& call) = 0;
    virtual std::int32_t Accept(std::uint32_t call) = 0;
    virtual std::int32_t Answer(std::uint32_t call) = 0;
    // Ends the call in any state; it goes idle.
    virtual std::int32_t Drop(std::uint32_t call) = 0;
    // Releases the call handle (after idle).
    virtual std::int32_t Deallocate(std::uint32_t call) = 0;
    // A descriptor of the connected call's port ("comm/datamodem"), a dup the caller closes.
    virtual std::int32_t GetCommHandle(std::uint32_t call, int& fd) = 0;
    // The rate of the connected call.
    virtual std::int32_t GetCallRate(std::uint32_t call, std::uint32_t& rate) = 0;
    // The device's configuration dialog, shown by the presenter that the setup registered;
    // LINEERR_OPERATIONUNAVAIL without one.
    virtual std::int32_t ConfigDialog(std::uint32_t deviceIndex, void* parent) = 0;
};

}  // namespace platform
