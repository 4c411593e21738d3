#pragma once
// The station of an energy meter (role 1001): the 102 station with the meter's application
// commands. It writes the configured meter password ("IEC.Ziv.Password", read once) at every
// activation, and turns host reads and writes of the tags N2 = 1000 + a type id into the meter's
// commands:
//
//   reads   1141 configuration (a block of 23)       1204 record 205 (N3 record, N4 object)
//           1212 IDMAE (N4 0, ReadValue) or the VTCD parameters (N4 1, a block of 3)
//           1253 a voltage dip (N4 1 to 10, a block of 10) or the sequence record (N4 210, of 6)
//   writes  1102 REE events (a block of 2 times)     1181 clock (offset in seconds)
//           1183 password                            1189, 1190 REE integrated-total blocks
//           1212 IDMAE text or VTCD parameters       1223 contract selection (N3 0 to 255)
//
// Tags of these N2 whose numbers or request kind do not fit fail without sending anything; every
// other tag (and 1253 with another N4) goes on to the 102 station. A record address (N3) above 255
// fails as well: the record address is one octet.
//
// Every command is one application-layer transaction; the answer's whole cause octet is compared,
// and a read command gives the host the point store's queued answers of its point as a list. A
// read whose list is empty (a bare echo matched the request, or a host read took the record first)
// fails.
//
// The REE requests (1102, 1189, 1190) run on the threaded command manager's worker: the host's write
// returns at the meter's confirmation; the worker waits for the termination (only deactivation or
// stop end that wait), then while the host reads the queued records, and last delivers an end mark
// -1 to the request's point. The drain also ends when the command is cancelled (station stop), and
// looks every kDrainSliceMs.
//
// The password: the write's answer (the meter's mirror) goes to the command alone, never into the
// point store, its history or its log lines; the host's value gets it from the command's answer.

#include "iec/CAppCommand.h"
#include "iec/CSlave102.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"

#include <cstdint>
#include <memory>
#include <optional>

class CData;

class CSlave102_ZIV : public CSlave102 {
public:
    // Host tags: 1000 plus the type id.
    static constexpr std::int16_t kTagBase = 1000;
    static constexpr std::int16_t kTagEvents = 1102;
    static constexpr std::int16_t kTagConfiguration = 1141;
    static constexpr std::int16_t kTagClock = 1181;
    static constexpr std::int16_t kTagPassword = 1183;
    static constexpr std::int16_t kTagBlockTotalsT = 1189;
    static constexpr std::int16_t kTagBlockTotalsU = 1190;
    static constexpr std::int16_t kTagRecord204 = 1204;
    static constexpr std::int16_t kTagParameters = 1212;
    static constexpr std::int16_t kTagContract = 1223;
    static constexpr std::int16_t kTagVoltageDips = 1253;

    // Type ids.
    static constexpr std::uint8_t kTypeEvent = 1;
    static constexpr std::uint8_t kTypeEvents = 102;
    static constexpr std::uint8_t kTypeConfigurationRequest = 141;
    static constexpr std::uint8_t kTypeConfiguration = 142;
    static constexpr std::uint8_t kTypeClock = 181;
    static constexpr std::uint8_t kTypePassword = 183;
    static constexpr std::uint8_t kTypeBlockTotalsT = 189;
    static constexpr std::uint8_t kTypeBlockTotalsU = 190;
    static constexpr std::uint8_t kTypeRecord204 = 204;
    static constexpr std::uint8_t kTypeRecord205 = 205;
    static constexpr std::uint8_t kTypeWriteParameters = 206;
    static constexpr std::uint8_t kTypeActivateParameters = 207;
    static constexpr std::uint8_t kTypeParametersResponse = 211;
    static constexpr std::uint8_t kTypeParametersRequest = 212;
    static constexpr std::uint8_t kTypeContract = 223;
    static constexpr std::uint8_t kTypeVoltageDipRequest = 253;
    static constexpr std::uint8_t kTypeVoltageDip = 254;
    // Block records answer 189/190 with this type id less.
    static constexpr std::uint8_t kBlockTypeOffset = 50;

    // The AJUSTES selectors (LNG, CNJ, GRP in bits 0-7, 8-15, 16-23 of the quality word).
    static constexpr std::uint32_t kSelectorIDMAE = 0x040514;
    static constexpr std::uint32_t kSelectorVTCDParameters = 0x02090C;
    // Record addresses of the voltage dips (N4 + 220) and of the sequence record.
    static constexpr std::uint32_t kVoltageDipRecordBase = 220;
    static constexpr std::uint32_t kSequenceRecord = 210;
    // Causes the meter answers with.
    static constexpr std::uint8_t kCauseSettingsAccepted = 54;
    // Elements of the block requests and reads.
    static constexpr std::uint16_t kConfigurationElements = 23;
    static constexpr std::uint16_t kVoltageDipElements = 10;
    static constexpr std::uint16_t kSequenceElements = 6;
    static constexpr std::uint16_t kVTCDParameterElements = 3;
    static constexpr std::uint16_t kTimeRangeElements = 2;
    // The end mark of a REE request's point.
    static constexpr std::int32_t kEndMark = -1;
    // The drain of a REE request looks this often whether the host has read the records.
    static constexpr std::uint32_t kDrainSliceMs = 20;

    CSlave102_ZIV(CIEC& host, const SStationDataFields& record);

    // --- Station operations ---
    // Writes the password; a refusal deactivates the station. The primitives are not told.
    void OnActivated() override;
    bool ReadTag(HVALUE value, SIORequest* request) override;
    bool WriteTag(HVALUE value, SIORequest* request) override;
    // 102, 189 and 190: the value becomes the cause octet; a password answer goes to the command
    // alone; then the 102 station's delivery.
    void OnDataReceived(CData& item) override;

    // --- The meter's commands (true: success) ---
    bool Read204(std::uint32_t recordAddress, std::uint32_t ioa, HVALUE value);
    bool ZIVReadCfg(HVALUE value);
    bool ReadIDMAE(std::uint32_t recordAddress, std::uint32_t selector, HVALUE value);
    bool ZIVReadVTCD(std::uint32_t n4, HVALUE value);
    bool ZIVReadSequence(HVALUE value);
    bool ZIVWritePassword(HVALUE value);
    bool ZIVWriteSelectContract(std::uint32_t contract, HVALUE value);
    // The value is an offset in seconds to the value library's current time.
    bool REESetClock(HVALUE value);
    // WriteParameters, then ActivateParameters.
    bool WriteParameters(std::uint32_t recordAddress, std::uint32_t selector, HVALUE value);
    // On the worker (see above).
    bool REEActivateBlockTotals(std::int32_t n2, std::uint32_t recordAddress, std::uint32_t ioa, HVALUE value);
    bool REEActivateEvents(std::uint32_t recordAddress, HVALUE value, HVALUE result);

    std::uint32_t GetPassword() const { return m_password; }

protected:
    ~CSlave102_ZIV() override = default;

private:
    // One request of the meter: the data unit identifier's fields, the object, and the key of a
    // second kind of answer.
    struct SRequest {
        const char* name = "";
        std::uint8_t typeId = 0;
        std::uint8_t count = 1;           // VSQ: 0 carries no object
        std::uint8_t cause = kCauseRequest;
        std::uint32_t recordAddress = 0;
        std::uint32_t ioa = 0;
        HVALUE value = 0;                 // copied into the request; 0: an empty value
        std::uint32_t quality = 0;        // the AJUSTES selector
        bool hasAlternate = false;
        std::uint8_t alternateType = 0;
        std::uint32_t alternateIoa = 0;
    };

    // The threaded REE requests: REEActivateBlockTotals and REEActivateEvents with the request's
    // numbers and values.
    std::int32_t RunBlockTotals(SIORequest* request);
    std::int32_t RunEvents(SIORequest* request);

    // One transaction's parts: the request item, the key of the second kind of answer, and the
    // command (made last, ended first).
    struct STransaction {
        std::unique_ptr<CData> item;
        std::unique_ptr<CData> alternate;
        std::optional<CAppCommand> command;
    };

    // The request item (its value a copy of the request's), or null (logged when the data unit
    // identifier is refused).
    std::unique_ptr<CData> MakeRequest(const SRequest& request);
    // Sends the request and takes its first answer into the transaction's command: false when the
    // station is not active, the request cannot be made or no answer came.
    bool Send(const SRequest& request, STransaction& transaction);
    // Sends the request and takes its first answer: true when its cause octet is answerCause.
    bool Transact(const SRequest& request, std::uint8_t answerCause);
    // Transact, then the queued answers of (type, ioa) into value.
    bool TransactAndReadBack(const SRequest& request, std::uint8_t answerCause, std::uint32_t type,
                             std::uint32_t ioa, HVALUE value);
    // A record of the voltage dip request (the dips and the sequence record) into value.
    bool ReadVoltageDipRecord(const char* name, std::uint32_t recordAddress, HVALUE value);
    // The meter's mirror of a password write into value (a list of one), from the command's answer.
    bool ReadPasswordAnswer(const CAppCommand& command, HVALUE value);
    // The REE request's termination, the drain of (drainType, drainIoa), and its end mark.
    bool FinishREE(CAppCommand& command, std::uint8_t markType, std::uint32_t markIoa, std::uint32_t drainType,
                   std::uint32_t drainIoa);
    // An end mark (value -1) delivered like a received item.
    void DeliverEndMark(std::uint8_t type, std::uint32_t ioa);
    // A block of two values that read as a TIME.
    static bool IsTimeRange(HVALUE value);

    const std::uint32_t m_password;
    TStationCommand<CSlave102_ZIV, &CSlave102_ZIV::RunBlockTotals> m_blockTotals{*this};
    TStationCommand<CSlave102_ZIV, &CSlave102_ZIV::RunEvents> m_events{*this};
};
