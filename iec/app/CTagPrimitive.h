#pragma once
// One application function of a station: the station offers it, in turn, each host read and write,
// each request received from a remote master and each item received from a remote slave, and
// tells it when the station starts, stops and becomes active. A primitive takes what it is offered
// or passes it on:
//   Read, Write        1 not mine, 0 (or any other non-negative value) done, negative: mine, failed;
//   OnIndication       1 not mine, otherwise the station's answer;
//   OnReceive          nonzero: consumed, the item goes no further.
//
// The constructor puts the primitive at the head of its station's list, so the newest primitive is
// offered everything first; the destructor takes it out again. Periodic work runs in Execute, called
// by the station's scheduler (CTagAppLayerThread) when the primitive has an operation there.
//
// Threads: host threads call Read and Write, the station's I/O thread OnIndication and OnReceive,
// the scheduler thread Execute. A primitive that keeps state between them guards it itself.

#include "iec/app/IIECObjectIOBlob.h"
#include "kit/CSafeHVALUE.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"

#include <atomic>
#include <cstdint>
#include <string>

class CData;
class CIECFrame;
class CStation;

class CTagPrimitive : public CSafeHVALUE {
public:
    // The answers of Read, Write and OnIndication that pass an offer on.
    static constexpr HRESULT kNotMine = 1;

    explicit CTagPrimitive(CStation& station);
    ~CTagPrimitive() override;
    CTagPrimitive(const CTagPrimitive&) = delete;
    CTagPrimitive& operator=(const CTagPrimitive&) = delete;

    virtual HRESULT Read(HVALUE value, SIORequest* request);
    virtual HRESULT Write(HVALUE value, SIORequest* request);
    virtual void Start();
    virtual void Stop();
    virtual void OnStationActive();
    virtual HRESULT OnIndication(const CIECFrame& frame, CData& item);
    virtual void Execute();
    virtual std::int32_t OnReceive(CData& item);

    CStation& GetStation() const { return m_station; }

    // The request's object-address blob (a tag that names an information object); empty otherwise.
    static TComPtr<IIECObjectIOBlob> ObjectBlobOf(const SIORequest& request);

    // Asks the scheduler for a run of this primitive's operation at its next wake.
    void RequestRun() { m_request.store(1, std::memory_order_release); }
    // The scheduler's take of the request (1 -> 0, interlocked): true when it was set.
    bool TakeRunRequest()
    {
        std::uint32_t expected = 1;
        return m_request.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }

    // The cause-of-transmission text of the frame log for the host's protocol ("ACTCON").
    std::string CotText(std::uint8_t cause) const;

private:
    CStation& m_station;
    std::atomic<std::uint32_t> m_request{0};
};
