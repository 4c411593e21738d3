// The REE requests of the meter, on the threaded command manager's worker: integrated-total blocks
// (189, 190) and events (102). Each keeps its transaction, and with it the station's application
// lock, open until its end mark is delivered.
#include "iec/app/CSlave102_ZIV.h"

#include "iec/CAppCommand.h"
#include "iec/EActivationFlags.h"
#include "iec/app/CData.h"
#include "kit/ELogCategory.h"
#include "platform/ThisThread.h"

namespace {

constexpr char kTextDrainCancelled[] = "%s: '%s' cancelled while the host read its records\r\n";

}  // namespace

bool CSlave102_ZIV::FinishREE(CAppCommand& command, std::uint8_t markType, std::uint32_t markIoa,
                              std::uint32_t drainType, std::uint32_t drainIoa)
{
    // The host's write has returned: the request is not used from here on. Only deactivation or
    // the station's stop (both cancel the command) end this wait.
    if (!ReceiveCommand(command, -1) || command.GetAnswerHeader().cot != kCauseActivationTermination) return false;
    while (GetActivation().Has(EActivationFlags::Active) && GetPointStore().GetEventCount(drainType, drainIoa) > 0) {
        if (command.IsCancelled()) {
            Log(ELogCategory::Driver, kTextDrainCancelled, GetDisplayName().c_str(), command.GetName());
            return false;
        }
        platform::SleepMs(kDrainSliceMs);
    }
    DeliverEndMark(markType, markIoa);
    return true;
}

bool CSlave102_ZIV::REEActivateBlockTotals(std::int32_t n2, std::uint32_t recordAddress, std::uint32_t ioa,
                                           HVALUE value)
{
    std::uint8_t type = 0;
    if (n2 == kTagBlockTotalsT) {
        type = kTypeBlockTotalsT;
    } else if (n2 == kTagBlockTotalsU) {
        type = kTypeBlockTotalsU;
    } else {
        return false;
    }
    SRequest request;
    request.name = "REEActivateBlockTotals";
    request.typeId = type;
    request.recordAddress = recordAddress;
    request.ioa = ioa;
    request.value = value;
    STransaction transaction;
    if (!Send(request, transaction) || transaction.command->GetAnswerHeader().cot != kCauseActivationConfirmation) {
        return false;
    }
    CompleteThreadedCall();
    return FinishREE(*transaction.command, type, ioa, type - kBlockTypeOffset, ioa);
}

bool CSlave102_ZIV::REEActivateEvents(std::uint32_t recordAddress, HVALUE value, HVALUE result)
{
    if (result) hvSetI32(result, kEndMark);
    SRequest request;
    request.name = "REEActivateEvents";
    request.typeId = kTypeEvents;
    request.recordAddress = recordAddress;
    request.value = value;
    STransaction transaction;
    if (!Send(request, transaction)) return false;
    const std::uint8_t cause = transaction.command->GetAnswerHeader().cot;
    if (result) hvSetI32(result, static_cast<std::int32_t>(cause));
    // Answered: a success whatever the cause, which the host finds in its error text.
    if (cause != kCauseActivationConfirmation) return true;
    CompleteThreadedCall();
    return FinishREE(*transaction.command, kTypeEvents, 0, kTypeEvent, 0);
}
