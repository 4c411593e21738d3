#pragma once
// The modem line service of this platform: the AT modems of the administrator's modem list
// (platform/CModemList.h), each device driven by a line thread of its own (platform/CAtLine.h).
//
//     platform::ILineService& service = platform::CAtLineService::Instance();
//     std::vector<platform::SLineDeviceCaps> devices;
//     std::string reason;
//     if (service.GetDevices(devices, reason) == platform::kLineErrIniFileCorrupt) log(reason);
//
// The list is read anew at every GetDevices, Open and ConfigDialog. The setup registers the
// presenter of the configuration dialog (SetConfigDialogPresenter); without one the dialog is
// LINEERR_OPERATIONUNAVAIL.
//
// Locks: the service lock guards the handle table a moment at a time; a line is used outside it
// through a shared reference. The presenter lock guards the presenter, which is called outside it.

#include "platform/CModemList.h"
#include "platform/ILineService.h"
#include "platform/SerialModemLines.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class CAtLine;

class CAtLineService final : public ILineService {
public:
    // The configuration dialog of one modem: 0 when it was shown and closed, else a LINEERR_ code.
    using ConfigDialogPresenter = std::function<std::int32_t(const SModemEntry& modem, void* parent)>;

    // modemLines replaces the devices' modem-line calls (tests: DCD); null takes the real ones.
    explicit CAtLineService(ISerialModemLines* modemLines = nullptr);
    // Closes every line still open.
    ~CAtLineService() override;
    CAtLineService(const CAtLineService&) = delete;
    CAtLineService& operator=(const CAtLineService&) = delete;

    // The process-wide service.
    static CAtLineService& Instance();
    // Registers the presenter (an empty function removes it); returns the one it replaces.
    static ConfigDialogPresenter SetConfigDialogPresenter(ConfigDialogPresenter presenter);

    std::int32_t GetDevices(std::vector<SLineDeviceCaps>& devices, std::string& reason) override;
    std::int32_t Open(std::uint32_t deviceIndex, bool owner, LineCallback callback, std::uintptr_t instance,
                      LineTrace trace, std::uint32_t& line, std::string& reason) override;
    std::int32_t Close(std::uint32_t line) override;
    std::int32_t MakeCall(std::uint32_t line, const std::string& number, std::uint32_t& call) override;
    std::int32_t Accept(std::uint32_t call) override;
    std::int32_t Answer(std::uint32_t call) override;
    std::int32_t Drop(std::uint32_t call) override;
    std::int32_t Deallocate(std::uint32_t call) override;
    std::int32_t GetCommHandle(std::uint32_t call, int& fd) override;
    std::int32_t GetCallRate(std::uint32_t call, std::uint32_t& rate) override;
    std::int32_t ConfigDialog(std::uint32_t deviceIndex, void* parent) override;

private:
    std::shared_ptr<CAtLine> FindLine(std::uint32_t line);
    std::shared_ptr<CAtLine> FindCall(std::uint32_t call);

    ISerialModemLines* const m_modemLines;
    std::mutex m_lock;
    std::map<std::uint32_t, std::shared_ptr<CAtLine>> m_lines;
    std::uint32_t m_nextLine = 1;
};

}  // namespace platform
