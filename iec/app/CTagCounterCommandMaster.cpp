/*
 * Turns a host write into a counter interrogation command and sends it without waiting for an
 * answer. Write checks the tag address and takes the freeze and request numbers from it, and
 * CounterInterrogation packs them into one qualifier and sends it under the station's I/O mutex.
 * Nothing is kept between calls.
 */
#include "iec/app/CTagCounterCommandMaster.h"

#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "platform/CMutexLock.h"

namespace {

constexpr HRESULT kNotActive = static_cast<HRESULT>(0x8004EF01u);
constexpr HRESULT kNotSent = static_cast<HRESULT>(0x8004EF03u);

constexpr std::int16_t kCounterTag = 3;
constexpr std::uint16_t kCounterType = 101; // C_CI_NA_1
constexpr std::uint8_t kActivation = 6;
constexpr std::int32_t kUserData = -1;
constexpr std::uint32_t kMaxFreeze = 3;
constexpr std::uint32_t kMaxRequest = 63;
constexpr std::uint32_t kFreezeFactor = 64;

constexpr const char* kTextBadTag = "CounterInterrogation: invalid tag parameters\r\n";
constexpr const char* kTextBusy = "CounterInterrogation: failed, the link stayed busy for %u ms\r\n";

bool IsOneValueWrite(const SIORequest& request, std::uint32_t& n4)
{
    // The element index of a block write counts towards the request number: N4 = 60 with index 5
    // gives 65, which Write refuses as above 63.
    n4 = request.m_n4;
    const std::uint16_t op = request.m_operation;
    if ((op & kIOOpWrite) == 0) return false;
    if ((op & kIOOpBlockElement) != 0) n4 += request.m_elementIndex;
    if ((op & kIOOpValue) != 0) return true;
    return request.m_size == 1;
}

} // namespace

CTagCounterCommandMaster::CTagCounterCommandMaster(CStation& station) : CTagPrimitive(station) {}

HRESULT CTagCounterCommandMaster::Write(HVALUE /*value*/, SIORequest* request)
{
    if (!request || request->m_n2 != kCounterTag) return kNotMine;
    std::uint32_t rqt = 0;
    // The order matters: IsOneValueWrite fills rqt before it is compared.
    if (!IsOneValueWrite(*request, rqt) || request->m_n3 > kMaxFreeze || rqt > kMaxRequest) {
        Log(ELogCategory::Driver, "%s", kTextBadTag);
        return kIOErrInvalidTagParameters;
    }
    return CounterInterrogation(request->m_n3, rqt);
}

HRESULT CTagCounterCommandMaster::CounterInterrogation(std::uint32_t freeze, std::uint32_t request)
{
    CStation& station = GetStation();
    if (!station.IsConnected()) return kNotActive;
    // Freeze 2 and request 5 give 5 + 64 * 2 = 133. The limits checked in Write keep the largest
    // at 63 + 192 = 255, which still fits one octet.
    CData item(*this, station.GetRecord(), kActivation, kCounterType, 0, request + kFreezeFactor * freeze);
    // No application lock and no wait for an answer, but the link is not shared with a poll or a
    // command while the request goes out.
    const std::uint32_t timeoutMs = station.GetAppTimeoutMs();
    platform::CMutexLock io(station.GetIoMutex(), timeoutMs);
    if (!io.IsLocked()) {
        Log(ELogCategory::Driver, kTextBusy, timeoutMs);
        return kNotSent;
    }
    // The lock is held until the send has returned, as io is released after this expression is
    // evaluated.
    return station.SendUserData(&item, kUserData) ? S_OK : kNotSent;
}
