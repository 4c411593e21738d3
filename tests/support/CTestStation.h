#pragma once
// A station for tests of the protocol host before the station classes exist. It records its calls
// as texts ("ReadTag 5", "WriteTag 5", "OnDeactivated", "Frame 3", "Reply 10"), keeps the octets of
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

#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "platform/CEvent.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

protected:
    ~CTestStation() override;

private:
    void Record(std::string call);

    std::shared_ptr<SGate> m_gate;
    std::atomic<bool> m_writeResult{true};
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_frames;
    std::vector<std::string> m_replies;
    std::condition_variable m_arrived;
};
