#pragma once
// A station for tests of the protocol host and the station base before the role classes exist. It
// records its calls as texts ("ReadTag 5", "WriteTag 5", "OnDeactivated", "Frame 3", "Reply 10",
// "Activate", "Item 1:100", "UserData 12"), keeps the octets of
// the frames queued to it and of the replies handed to it (as hex text, for the frame transport's
// tests), answers reads with the number
// of its station id, and can hold host threads inside WriteTag until the test lets them go. The
// number of live test stations is counted, so a test sees when the last reference went.
//
//     factory->SetStationMaker(CTestStation::Maker());
//     ...
//     auto station = host->FindStationById(5);
//     auto* test = static_cast<CTestStation*>(station.Get());
//
// A maker with a gate makes every station block in WriteTag:
//     auto gate = std::make_shared<CTestStation::SGate>();
//     factory->SetStationMaker(CTestStation::Maker(gate));
//     ... another thread writes a station tag ...
//     gate->entered.Wait(5000);      // the writer is inside
//     gate->open.Set();              // and returns
//
// As a station it is a minimal link: Activate is the activation control's, SendUserData encodes the
// ASDU of one item into a primary user-data frame (function 3, the DIR bit of a controlling station)
// and queues it for the I/O thread, a received frame with user data is decoded (ParseASDU) and its
// items offered (OfferReceivedItem). Without a gate, ReadTag and WriteTag are the base's offering
// to the primitives when a test added any (beyond the two every station has); else they answer as
// before. The channel state the I/O
// thread sees can be faked (SetChannelUp).

#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "platform/CEvent.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTestStation : public CStation {
public:
    struct SGate {
        platform::CEvent entered{platform::CEvent::EReset::Manual};
        platform::CEvent open{platform::CEvent::EReset::Manual};
    };

    CTestStation(CIEC& host, const SStationDataFields& record, std::shared_ptr<SGate> gate = {});

    // A maker for CIEC::SetStationMaker and CIECFactory::SetStationMaker.
    static CIEC::StationMaker Maker(std::shared_ptr<SGate> gate = {});
    // Test stations alive now.
    static std::int32_t LiveCount();

    void OnDeactivated() override;
    HRESULT OnUserData(const CIECFrame& frame) override;
    HRESULT OnSlaveReceive(const CIECFrame& frame, bool handleNow) override;
    bool Activate() override;
    bool SendUserData(CData* item, std::int32_t function) override;
    void Disconnect(bool closeLink) override;
    std::uint8_t GetDirBit() override;
    bool ReadTag(HVALUE value, SIORequest* request) override;
    bool WriteTag(HVALUE value, SIORequest* request) override;
    HRESULT QueueReceivedFrame(const CBuffer& frame) override;
    // Records the user data ("Reply <length>", and its octets in Replies()); true.
    bool ProcessReplyItems(const CBuffer& frame) override;

    // The frames queued so far and the replies handed over, as hex text ("10 49 03 4C 16").
    std::vector<std::string> Frames();
    std::vector<std::string> Replies();
    // Waits (real time, up to boundMs) until at least count frames were queued.
    bool WaitForFrames(std::size_t count, std::uint32_t boundMs);

    // The calls so far, oldest first.
    std::vector<std::string> Calls();
    // Whether the station's writes succeed (true at first).
    void SetWriteResult(bool result) { m_writeResult.store(result); }
    // Whether Activate succeeds (true at first).
    void SetActivateResult(bool result) { m_activateResult.store(result); }
    // Runs instead of the plain activation when set (on the I/O thread).
    void SetActivateHook(std::function<void(CTestStation&)> hook);
    // Data polls so far.
    std::uint32_t PollCount() const { return m_polls.load(); }
    bool PollData() override;
    // Records "CommandEnded <name>".
    void OnCommandEnded(CAppCommand& command) override;
    // Fakes the channel state the I/O thread reads (0 down, 1 up, -1 the host's).
    void SetChannelUp(int up) { m_channelUp.store(up); }
    // The items offered so far ("1:100" type id and IOA).
    std::vector<std::string> Items();
    // Waits (real time) until at least count items were offered.
    bool WaitForItems(std::size_t count, std::uint32_t boundMs);

protected:
    ~CTestStation() override;
    bool IsChannelUp() override;

private:
    void Record(std::string call);
    bool HasOwnPrimitives() const;

    std::shared_ptr<SGate> m_gate;
    std::atomic<bool> m_writeResult{true};
    std::atomic<bool> m_activateResult{true};
    std::atomic<int> m_channelUp{-1};
    std::atomic<std::uint32_t> m_polls{0};
    std::function<void(CTestStation&)> m_activateHook; // guarded by m_lock
    std::vector<std::string> m_items;
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_frames;
    std::vector<std::string> m_replies;
    std::condition_variable m_arrived;
};
