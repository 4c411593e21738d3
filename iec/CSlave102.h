#pragma once
// The station of the 102 roles (102, and 1001 through CSlave102_ZIV): an integrated-totals station
// polled on an unbalanced FT1.2 link, with its record commands.
//
// Host tags of the station (N1 selects it):
//   - N2 = 201: the manufacturer and product information (a block read of 4 elements);
//   - N2 = 202: the station's current time (a single-value read);
//   - N2 = 203, N3 = 101 to 123 but not 103: a record request of type N3, run on the threaded
//     command manager's worker: the host's write returns 1 as soon as the station confirms it
//     (cause 7), while the worker waits on for the termination (cause 10);
//   - any other N2: the station base (primitives, then the point store).
//
// The value of a record request names its record address: an unsigned 8-bit number, or for the
// request types that carry an object (address ranges, times) an array whose element 0 is the record
// address and whose other elements are the ones the request's type row names.
//
// A record request without objects (VSQ 0: 101, 104, 108, 112, 116) is confirmed and terminated by
// echoes without objects. Such an echo gives the running command a header-only item (the type, IOA
// 0, an empty value), and nothing else: neither the primitives nor the point store see it.
//
// A 102 station never receives unsolicited user data, and it stays ACTIVE across a reconnect of the
// channel; only a failed transaction deactivates it.
//
// Threads: host threads run ReadProductSpecs and ReadCurrentTime; the record commands run on the
// manager's worker, one at a time. StopThread disables the manager (which cancels the running
// command and joins the worker) before the station's I/O thread stops.

#include "iec/CSlave.h"
#include "iec/CThreadedCommand.h"
#include "iec/CThreadedCommandManager.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"

#include <cstdint>

class CAppCommand;
class CBuffer;
class CData;
class CIECFrame;

class CSlave102 : public CSlave {
public:
    // The tags of the station.
    static constexpr std::int16_t kTagProductSpecs = 201;
    static constexpr std::int16_t kTagCurrentTime = 202;
    static constexpr std::int16_t kTagReadRecord = 203;
    // Type ids of the commands and their answers.
    static constexpr std::uint8_t kTypeReadProductSpecs = 100; // C_RD_NA_2
    static constexpr std::uint8_t kTypeProductSpecs = 71;      // P_MP_NA_2
    static constexpr std::uint8_t kTypeReadCurrentTime = 103;  // C_TI_NA_2
    static constexpr std::uint8_t kTypeCurrentTime = 72;       // M_TI_TA_2
    static constexpr std::uint8_t kFirstRecordRequest = 101;
    static constexpr std::uint8_t kLastRecordRequest = 123;
    // Causes of transmission (the whole octet is compared).
    static constexpr std::uint8_t kCauseRequest = 5;
    static constexpr std::uint8_t kCauseActivation = 6;
    static constexpr std::uint8_t kCauseActivationConfirmation = 7;
    static constexpr std::uint8_t kCauseActivationTermination = 10;
    // Elements of a product information block read.
    static constexpr std::uint16_t kProductSpecsElements = 4;

    CSlave102(CIEC& host, const SStationDataFields& record);

    // --- Station operations ---
    bool ReadTag(HVALUE value, SIORequest* request) override;
    bool WriteTag(HVALUE value, SIORequest* request) override;
    // The items of a reply, as the controlling side delivers them; an ASDU without objects gives the
    // running command its header-only item.
    bool ProcessReplyItems(const CBuffer& userData) override;
    // E_UNEXPECTED: a 102 station never sends user data on its own.
    HRESULT OnUserData(const CIECFrame& frame) override;
    // Disables the threaded command manager, then stops the station.
    void StopThread() override;
    // Logs "Disconnecting 102 station...", clears LINKACTIVE, deactivates; with closeLink the
    // physical link is dropped too.
    void Disconnect(bool closeLink) override;
    // Unbalanced: 0.
    std::uint8_t GetDirBit() override;

    // --- Controlling side ---
    // Record requests and their answers (101 to 123 but not 103): the value becomes the signed
    // 32-bit number of the whole cause octet; then the delivery rule.
    void OnDataReceived(CData& item) override;

    // --- The record commands ---
    // Each only while ACTIVE, each one application command sent as user data.
    bool ReadProductSpecs(HVALUE value);
    bool ReadCurrentTime(HVALUE value);
    // On the manager's worker: the request of type typeId for the record the value names; the cause
    // octet of the first answer goes into result (when given). True when it was confirmed and then
    // terminated.
    bool ActivateReadRecord(std::uint32_t typeId, HVALUE value, HVALUE result);
    // The running threaded command got its first confirmation: the host's write returns 1.
    void CompleteThreadedCall();

    CThreadedCommandManager& GetThreadedCommands() { return m_threadedCommands; }

    // Type ids of the record requests that carry no information object (VSQ 0).
    static bool IsRequestWithoutObjects(std::uint32_t typeId);
    // 101 to 123 but not 103.
    static bool IsRecordRequest(std::uint32_t typeId);

protected:
    ~CSlave102() override = default;

    // A read command of type requestType answered by answerType at IOA 0 (cause 5): the answer's
    // queued values go into value.
    bool ReadAnswered(const char* name, std::uint8_t requestType, std::uint8_t answerType, HVALUE value);
    // The point store's queued values of (type, ioa) into value as a list: true when there was at
    // least one.
    bool ReadBack(std::uint32_t type, std::uint32_t ioa, HVALUE value);

    // A threaded command that runs a member of its station on the worker.
    template <class TStation, std::int32_t (TStation::*TRun)(SIORequest*)>
    class TStationCommand : public CThreadedCommand {
    public:
        explicit TStationCommand(TStation& station) : m_station(station) {}
        std::int32_t Run(SIORequest* request) override { return (m_station.*TRun)(request); }

    private:
        TStation& m_station;
    };

private:
    // The threaded record request: ActivateReadRecord with the request's record address and value.
    std::int32_t RunActivateReadRecord(SIORequest* request);
    // The header of an ASDU without objects, as a header-only item to the running command.
    void OfferHeaderOnly(const CBuffer& userData);

    CThreadedCommandManager m_threadedCommands;
    TStationCommand<CSlave102, &CSlave102::RunActivateReadRecord> m_activateReadRecord{*this};
};

// The request is a block read of exactly n elements.
bool IsBlockRead(const SIORequest* request, std::uint32_t n);
// The request is a block write of exactly n elements.
bool IsBlockWrite(const SIORequest* request, std::uint32_t n);
// Operation WriteValue, or WriteBlock of one element.
bool IsSingleValueWrite(const SIORequest* request);
