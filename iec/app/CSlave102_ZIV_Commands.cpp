// The meter's record commands: reads of its records, the password, the contract, the clock and the
// parameters.
#include "iec/app/CSlave102_ZIV.h"

#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/app/CData.h"
#include "kit/ELogCategory.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr char kTextClockRange[] = "REESetClock: offset %.3f s leaves the time range\r\n";
constexpr std::int64_t kMsPerSecond = 1000;
// The last millisecond that 32-bit seconds plus 999 ms can hold, about 4.3e12. That is well below
// 2^53, so the comparison in double is exact.
constexpr std::int64_t kLargestTimeMs = 0xFFFFFFFFll * kMsPerSecond + 999;

}  // namespace

// The object address goes out with the request, but the answers are collected at the fixed point
// (205, 1), whichever object was asked for. The alternate key and the read-back must name that
// same point.
bool CSlave102_ZIV::Read204(std::uint32_t recordAddress, std::uint32_t ioa, HVALUE value)
{
    SRequest request;
    request.name = "Read204";
    request.typeId = kTypeRecord204;
    request.recordAddress = recordAddress;
    request.ioa = ioa;
    request.hasAlternate = true;
    request.alternateType = kTypeRecord205;
    request.alternateIoa = 1;
    return TransactAndReadBack(request, kCauseRequest, kTypeRecord205, 1, value);
}

bool CSlave102_ZIV::ZIVReadCfg(HVALUE value)
{
    SRequest request;
    request.name = "ZIVReadCfg";
    request.typeId = kTypeConfigurationRequest;
    // The request carries no object; the answer is matched and read back at object address 0, the
    // default of alternateIoa.
    request.count = 0;
    request.hasAlternate = true;
    request.alternateType = kTypeConfiguration;
    return TransactAndReadBack(request, kCauseRequest, kTypeConfiguration, 0, value);
}

// The selector travels in the quality word and chooses the parameter set: 0x040514 splits into LNG
// 0x14, CNJ 0x05 and GRP 0x04. The request goes out as type 212 and its data comes back as type
// 211.
bool CSlave102_ZIV::ReadIDMAE(std::uint32_t recordAddress, std::uint32_t selector, HVALUE value)
{
    SRequest request;
    request.name = "ReadIDMAE";
    request.typeId = kTypeParametersRequest;
    request.recordAddress = recordAddress;
    request.quality = selector;
    request.hasAlternate = true;
    request.alternateType = kTypeParametersResponse;
    return TransactAndReadBack(request, kCauseRequest, kTypeParametersResponse, 0, value);
}

// The dip number is shifted into the record address: N4 3 asks for record 223. ReadTag admits 1 to
// 10, so the result stays within 221 to 230 and fits one octet.
bool CSlave102_ZIV::ZIVReadVTCD(std::uint32_t n4, HVALUE value)
{
    return ReadVoltageDipRecord("ZIVReadVTCD", n4 + kVoltageDipRecordBase, value);
}

bool CSlave102_ZIV::ZIVReadSequence(HVALUE value)
{
    return ReadVoltageDipRecord("ZIVReadSequence", kSequenceRecord, value);
}

// Dips and the sequence record come back on the same point (254, 0), so only the record address of
// the request tells them apart.
bool CSlave102_ZIV::ReadVoltageDipRecord(const char* name, std::uint32_t recordAddress, HVALUE value)
{
    SRequest request;
    request.name = name;
    request.typeId = kTypeVoltageDipRequest;
    request.count = 0;
    request.recordAddress = recordAddress;
    request.hasAlternate = true;
    request.alternateType = kTypeVoltageDip;
    return TransactAndReadBack(request, kCauseRequest, kTypeVoltageDip, 0, value);
}

// The value is the password on entry and a list with the meter's answer on success. It does not go
// through TransactAndReadBack, since the point store has no password answer to read back.
bool CSlave102_ZIV::ZIVWritePassword(HVALUE value)
{
    SRequest request;
    request.name = "ZIVWritePassword";
    request.typeId = kTypePassword;
    request.cause = kCauseActivation;
    request.value = value;
    // The mirror reaches the command alone (OnDataReceived); the host's value gets it from there.
    STransaction transaction;
    if (!Send(request, transaction) || transaction.command->GetAnswerHeader().cot != kCauseActivationConfirmation) {
        return false;
    }
    return ReadPasswordAnswer(*transaction.command, value);
}

bool CSlave102_ZIV::ReadPasswordAnswer(const CAppCommand& command, HVALUE value)
{
    const CData* answer = command.GetAnswer();
    if (!answer || !answer->GetValue()) return false;
    // Cloned while the command still exists, because the answer belongs to the command and the
    // transaction ends when the caller returns.
    const HVALUE copy = hvCloneOf(answer->GetValue());
    if (!copy) return false;
    // Turns the value into an empty list first, which discards the password passed in, then
    // appends the answer. The local handle is released on either outcome.
    const bool delivered = hvSetArray(value, MORVEL_TYPE_LIST, 0) && hvListAppend(value, copy);
    hvRelease(copy);
    return delivered;
}

bool CSlave102_ZIV::ZIVWriteSelectContract(std::uint32_t contract, HVALUE value)
{
    SRequest request;
    request.name = "ZIVWriteSelectContract";
    request.typeId = kTypeContract;
    request.cause = kCauseActivation;
    // The contract number is sent as the record address, while the value goes along as data and is
    // replaced by the confirmation's answers.
    request.recordAddress = contract;
    request.value = value;
    return TransactAndReadBack(request, kCauseActivationConfirmation, kTypeContract, 0, value);
}

bool CSlave102_ZIV::REESetClock(HVALUE value)
{
    double offset = 0;
    // NaN would pass both range comparisons below, since each is false for it, and would then
    // reach the integer cast.
    if (!hvGetR64(value, &offset) || !std::isfinite(offset)) return false;
    TIME now{};
    if (!hvGetCurrentTIME(&now)) return false;
    // To the millisecond; a time outside the TIME range is not sent.
    const double shifted = static_cast<double>(now.seconds) * kMsPerSecond + now.milliseconds + std::round(offset * 1000.0);
    if (shifted < 0 || shifted > static_cast<double>(kLargestTimeMs)) {
        Log(ELogCategory::Driver, kTextClockRange, offset);
        return false;
    }
    // All terms are whole milliseconds, so the cast drops nothing. With the clock at 100 s 250 ms
    // and an offset of -1.5, 100250 - 1500 = 98750 gives 98 s and 750 ms.
    const auto ms = static_cast<std::int64_t>(shifted);
    TIME target{};
    target.seconds = static_cast<std::uint32_t>(ms / kMsPerSecond);
    target.milliseconds = static_cast<std::uint16_t>(ms % kMsPerSecond);
    const HVALUE time = hvCreate();
    if (!time) return false;
    bool done = hvSetTIME(time, target);
    if (done) {
        SRequest request;
        request.name = "REESetClock";
        request.typeId = kTypeClock;
        request.cause = kCauseActivation;
        request.value = time;
        // Only the confirmation counts here; nothing is read back, so the host's value keeps its
        // offset. The request holds a copy of the time, and the local handle is released below in
        // each case.
        done = Transact(request, kCauseActivationConfirmation);
    }
    hvRelease(time);
    return done;
}

bool CSlave102_ZIV::WriteParameters(std::uint32_t recordAddress, std::uint32_t selector, HVALUE value)
{
    SRequest write;
    write.name = "WriteParameters";
    write.typeId = kTypeWriteParameters;
    write.recordAddress = recordAddress;
    write.value = value;
    write.quality = selector;
    // Activation is sent only after the meter answered the write with cause 54 and the answers
    // were read. From here on the value holds those answers and no longer the parameters.
    if (!TransactAndReadBack(write, kCauseSettingsAccepted, kTypeWriteParameters, 0, value)) return false;
    SRequest activate;
    activate.name = "ActivateParameters";
    activate.typeId = kTypeActivateParameters;
    // The activation carries no value; the same record address and selector name the set just
    // written. Its answers replace those of the write, so the host ends up with the second step's
    // list.
    activate.cause = kCauseActivation;
    activate.recordAddress = recordAddress;
    activate.quality = selector;
    return TransactAndReadBack(activate, kCauseActivationConfirmation, kTypeActivateParameters, 0, value);
}
