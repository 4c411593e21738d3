#pragma once
// A modem line service for tests of the kit's modem line and channel: scripted devices and results,
// every request recorded as text ("Open 0", "MakeCall 5551002", "Accept 1", "Answer 1", "Drop 1",
// "Deallocate 1", "Close 1", ...), and line messages posted to the opener's queue as the real service
// does: a request's LINE_REPLY at once (unless held back), Drop's reply followed by LINE_CALLSTATE idle.
// The test plays the rest of a call with PostCallState.
//
// Thread-safe: the line's thread calls it while the test scripts and reads it.

#include "platform/ILineService.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CFakeLineService final : public platform::ILineService {
public:
    CFakeLineService();
    ~CFakeLineService() override;

    // --- Script ---
    void SetDevices(std::vector<platform::SLineDeviceCaps> devices);
    void SetOpenResult(std::int32_t result);
    // A MakeCall result below 0 is returned as is; 0 (default) gives a request id.
    void SetMakeCallResult(std::int32_t result);
    // false: MakeCall's LINE_REPLY never comes.
    void SetReplyToMakeCall(bool reply);
    void SetRate(std::uint32_t rate);
    // A call state posted right after each MakeCall's reply (0: none, the test posts them).
    void SetStateAfterMakeCall(std::uint32_t state, std::uint32_t mode = 0);
    // Runs inside Drop (before its messages are posted), on the caller's thread.
    void SetOnDrop(std::function<void()> onDrop);
    // A call state of the current call (or a new offered call) to the line's opener.
    void PostCallState(std::uint32_t state, std::uint32_t mode = 0);

    // --- Readings ---
    std::vector<std::string> Calls() const;
    std::size_t Count(const std::string& prefix) const;
    std::uint32_t CurrentCall() const;

    // --- ILineService ---
    std::int32_t GetDevices(std::vector<platform::SLineDeviceCaps>& devices, std::string& reason) override;
    std::int32_t Open(std::uint32_t deviceIndex, bool owner, platform::LineCallback callback, std::uintptr_t instance,
                      platform::LineTrace trace, std::uint32_t& line, std::string& reason) override;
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
    void Record(std::string text);
    void Post(std::uint32_t device, std::uint32_t message, std::uint32_t param1, std::uint32_t param2);
    std::int32_t NextRequest();

    mutable std::mutex m_lock;
    std::vector<platform::SLineDeviceCaps> m_devices;
    std::int32_t m_openResult = 0;
    std::int32_t m_makeCallResult = 0;
    bool m_replyToMakeCall = true;
    std::uint32_t m_rate = 9600;
    std::uint32_t m_stateAfterMakeCall = 0;
    std::uint32_t m_modeAfterMakeCall = 0;
    std::function<void()> m_onDrop;
    std::vector<std::string> m_calls;
    platform::LineCallback m_callback = nullptr;
    std::uintptr_t m_instance = 0;
    std::uint32_t m_owner = 0;
    std::uint32_t m_call = 0;
    std::uint32_t m_nextCall = 100;
    std::int32_t m_nextRequest = 1;
};
