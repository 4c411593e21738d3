/*
 * Keeps the open modem lines in a table by handle and passes each request on to the CAtLine it
 * concerns, found by its line handle or by asking the lines which one has the call. Devices are
 * named by their index in the modem list, which is loaded afresh for every listing, opening and
 * dialog, so an index holds only while the list is unchanged. m_lock guards the table and the
 * handle counter; starting, stopping and the requests themselves run outside it, on a shared
 * pointer that keeps the line alive.
 */
#include "platform/CAtLineService.h"

#include "platform/CAtLine.h"
#include "platform/CMessageQueue.h"
#include "platform/LineErrors.h"
#include "platform/ThisThread.h"

#include <utility>

namespace platform {

namespace {

// Guards g_presenter, which is shared by all instances of the service.
std::mutex g_presenterLock;
CAtLineService::ConfigDialogPresenter g_presenter;

// Kept alive until the opening thread has passed every message still queued for the line.
constexpr std::uint32_t kReleaseLineMessage = kMessageUser + 0x11F;

}  // namespace

CAtLineService::CAtLineService(ISerialModemLines* modemLines) : m_modemLines(modemLines) {}

CAtLineService::~CAtLineService()
{
    // The table is emptied under the lock, but the lines are stopped after it is released, because
    // Stop has to end a thread and may drop a call.
    std::map<std::uint32_t, std::shared_ptr<CAtLine>> lines;
    {
        std::lock_guard lock(m_lock);
        lines.swap(m_lines);
    }
    for (auto& entry : lines) entry.second->Stop();
}

CAtLineService& CAtLineService::Instance()
{
    static CAtLineService service;
    return service;
}

CAtLineService::ConfigDialogPresenter CAtLineService::SetConfigDialogPresenter(ConfigDialogPresenter presenter)
{
    std::lock_guard lock(g_presenterLock);
    // After the swap the parameter holds the previous presenter, so the caller can put it back
    // later.
    std::swap(g_presenter, presenter);
    return presenter;
}

std::int32_t CAtLineService::GetDevices(std::vector<SLineDeviceCaps>& devices, std::string& reason)
{
    devices.clear();
    reason.clear();
    CModemList list;
    if (!list.Load()) {
        reason = list.Problem();
        return kLineErrIniFileCorrupt;
    }
    for (const SModemEntry& entry : list.Entries()) {
        SLineDeviceCaps caps;
        caps.PermanentLineId = entry.PermanentId;
        caps.LineName = entry.Name;
        caps.MediaModes = kLineMediaModeDataModem;
        // The two limits differ in unit: 5000 ms for commands and 60 s for dialling give 5000 +
        // 60000 = 65000 ms.
        caps.CallTimeLimitMs = entry.CommandTimeoutMs + entry.DialTimeoutSec * 1000u;
        devices.push_back(std::move(caps));
    }
    return kLineOk;
}

std::int32_t CAtLineService::Open(std::uint32_t deviceIndex, bool owner, LineCallback callback,
                                  std::uintptr_t instance, LineTrace trace, std::uint32_t& line, std::string& reason)
{
    line = 0;
    reason.clear();
    CModemList list;
    if (!list.Load()) {
        reason = list.Problem();
        return kLineErrIniFileCorrupt;
    }
    if (deviceIndex >= list.Entries().size()) {
        reason = "no modem with the device index " + std::to_string(deviceIndex);
        return kLineErrBadDeviceId;
    }
    std::uint32_t handle = 0;
    {
        std::lock_guard lock(m_lock);
        handle = m_nextLine++;
        // Handle 0 is skipped when the counter wraps, since Open reports 0 in line when it fails.
        if (m_nextLine == 0) m_nextLine = 1;
    }
    auto opened = std::make_shared<CAtLine>(handle, list.Entries()[deviceIndex], owner, callback, instance, trace,
                                            m_modemLines);
    // A line enters the table only once started; on failure the last reference goes here and its
    // handle number stays used up.
    if (const std::int32_t result = opened->Start(reason)) return result;
    {
        std::lock_guard lock(m_lock);
        m_lines[handle] = opened;
    }
    line = handle;
    return kLineOk;
}

std::int32_t CAtLineService::Close(std::uint32_t line)
{
    std::shared_ptr<CAtLine> closed;
    {
        std::lock_guard lock(m_lock);
        auto it = m_lines.find(line);
        if (it == m_lines.end()) return kLineErrInvalLineHandle;
        // Taken out under the lock, so of two concurrent closes one stops the line and the other
        // gets the invalid handle error.
        closed = std::move(it->second);
        m_lines.erase(it);
    }
    closed->Stop();
    // Closed on another thread: messages of the line may still wait in the opener's queue, and they
    // point to the line. A last message, after them, lets it go.
    SMessage release;
    release.code = kReleaseLineMessage;
    // The capture is a second reference, so closed is still valid for OwnerThread below.
    release.call = [keep = closed]() {};
    CMessageQueue::Post(closed->OwnerThread(), std::move(release));
    return kLineOk;
}

std::shared_ptr<CAtLine> CAtLineService::FindLine(std::uint32_t line)
{
    std::lock_guard lock(m_lock);
    auto it = m_lines.find(line);
    return it == m_lines.end() ? nullptr : it->second;
}

std::shared_ptr<CAtLine> CAtLineService::FindCall(std::uint32_t call)
{
    std::lock_guard lock(m_lock);
    for (auto& entry : m_lines) {
        // HasCall runs under the service's lock, so it must not call back into the service.
        if (entry.second->HasCall(call)) return entry.second;
    }
    return nullptr;
}

std::int32_t CAtLineService::MakeCall(std::uint32_t line, const std::string& number, std::uint32_t& call)
{
    call = 0;
    const std::shared_ptr<CAtLine> found = FindLine(line);
    return found ? found->MakeCall(number, call) : kLineErrInvalLineHandle;
}

std::int32_t CAtLineService::Accept(std::uint32_t call)
{
    const std::shared_ptr<CAtLine> found = FindCall(call);
    return found ? found->Accept(call) : kLineErrInvalCallHandle;
}

std::int32_t CAtLineService::Answer(std::uint32_t call)
{
    const std::shared_ptr<CAtLine> found = FindCall(call);
    return found ? found->Answer(call) : kLineErrInvalCallHandle;
}

std::int32_t CAtLineService::Drop(std::uint32_t call)
{
    const std::shared_ptr<CAtLine> found = FindCall(call);
    return found ? found->Drop(call) : kLineErrInvalCallHandle;
}

std::int32_t CAtLineService::Deallocate(std::uint32_t call)
{
    const std::shared_ptr<CAtLine> found = FindCall(call);
    return found ? found->Deallocate(call) : kLineErrInvalCallHandle;
}

std::int32_t CAtLineService::GetCommHandle(std::uint32_t call, int& fd)
{
    // Preset to -1 because 0 is a valid descriptor.
    fd = -1;
    const std::shared_ptr<CAtLine> found = FindCall(call);
    return found ? found->GetCommHandle(call, fd) : kLineErrInvalCallHandle;
}

std::int32_t CAtLineService::GetCallRate(std::uint32_t call, std::uint32_t& rate)
{
    rate = 0;
    const std::shared_ptr<CAtLine> found = FindCall(call);
    return found ? found->GetCallRate(call, rate) : kLineErrInvalCallHandle;
}

std::int32_t CAtLineService::ConfigDialog(std::uint32_t deviceIndex, void* parent)
{
    ConfigDialogPresenter presenter;
    {
        std::lock_guard lock(g_presenterLock);
        // Copied so that the dialog runs without the lock and a presenter can be set meanwhile.
        presenter = g_presenter;
    }
    if (!presenter) return kLineErrOperationUnavail;
    CModemList list;
    if (!list.Load()) return kLineErrIniFileCorrupt;
    if (deviceIndex >= list.Entries().size()) return kLineErrBadDeviceId;
    // The entry belongs to the local list, so the presenter must not keep a reference to it after
    // returning.
    return presenter(list.Entries()[deviceIndex], parent);
}

}  // namespace platform
