/*
 * Turns a host write into a reset process command and waits for the remote station's answer. Write
 * checks the tag address and the value, then ResetProcess builds the request, sends it and judges
 * the cause that comes back. Once a write has matched the tag's N2, its outcome is also kept in
 * m_lastResult.
 */
#include "iec/app/CTagResetProcessMaster.h"

#include "iec/CAppCommand.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "kit/ValueText.h"

namespace {

constexpr std::uint16_t kTypeResetProcess = 105; // C_RP_NA_1
constexpr std::uint8_t kCauseActivation = 6;
constexpr std::uint8_t kCauseActivationCon = 7;
constexpr std::int32_t kMaxQRP = 255;

} // namespace

CTagResetProcessMaster::CTagResetProcessMaster(CStation& station) : CTagPrimitive(station) {}

HRESULT CTagResetProcessMaster::Write(HVALUE value, SIORequest* request)
{
    // Writes to other tags leave before m_lastResult is touched, so they do not disturb the stored
    // result.
    if (!request || request->m_n2 != kTagN2) return kNotMine;
    const auto operation = static_cast<EIOOperation>(request->m_operation);
    const bool oneValue = operation == EIOOperation::WriteValue ||
                          (operation == EIOOperation::WriteBlock && request->m_blockSize == 1);
    // N4 and the element index must add up to 0: N4 0 with element 1 gives 1 and is refused.
    if (request->m_n3 != 0 || std::uint32_t{request->m_n4} + request->m_elementIndex != 0 || !oneValue) {
        Log(ELogCategory::Driver, "ResetProcess: invalid tag parameters\r\n");
        m_lastResult.store(kIOErrInvalidTagParameters, std::memory_order_release);
        return kIOErrInvalidTagParameters;
    }
    std::int32_t qrp = -1;
    // Read as a signed number so that -1 is refused as negative; 255 still passes, 256 does not.
    if (!value || !hvGetI32(value, &qrp) || qrp < 0 || qrp > kMaxQRP) {
        Log(ELogCategory::Driver, "ResetProcess: invalid value written (%s), expected integer from 0 to 255\r\n",
            FormatValue(value).c_str());
        m_lastResult.store(E_INVALIDARG, std::memory_order_release);
        return E_INVALIDARG;
    }
    return ResetProcess(static_cast<std::uint32_t>(qrp));
}

HRESULT CTagResetProcessMaster::ResetProcess(std::uint32_t qrp)
{
    CStation& station = GetStation();
    // This initial value stands when the exchange below fails; the other outcomes overwrite it.
    HRESULT result = kIECErrSendReceive;
    if (!station.GetActivation().Has(EActivationFlags::Active)) {
        result = kIECErrStationNotActive;
    } else {
        CData request(*this, station.GetRecord(), kCauseActivation, kTypeResetProcess, 0, qrp);
        if (!request.GetValue()) {
            result = E_OUTOFMEMORY;
        } else {
            CAppCommand command("ResetProcess", station, &request, nullptr);
            if (station.SendAndReceiveCommand(command, -1)) {
                const std::uint8_t cot = command.GetAnswerHeader().cot;
                // The whole cause octet is compared, so a negative confirmation, 0x47, differs
                // from 7 and ends as kIECErrWrongCause.
                if (cot == kCauseActivationCon) {
                    result = S_OK;
                } else {
                    Log(ELogCategory::Driver, "ResetProcess: failed, incorrect cause-of-transmission received %s, expected %s\r\n",
                        CotText(cot).c_str(), CotText(kCauseActivationCon).c_str());
                    result = kIECErrWrongCause;
                }
            }
        }
    }
    m_lastResult.store(result, std::memory_order_release);
    return result;
}
