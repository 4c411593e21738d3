// The host's tag reads and writes: the forced reconnect that every one of them starts with, the
// host's own driver tags (996 link layer enabled, 997 listen mode) and the road to the stations.
#include "iec/CIEC.h"

#include "iec/CStation.h"
#include "iec/app/IIECGlobalParseBlob.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "morvel/morvel.h"
#include "platform/ThisThread.h"

namespace {

bool IsOperation(const SIORequest* request, EIOOperation operation)
{
    return request->m_operation == static_cast<std::uint16_t>(operation);
}

// A block of one element counts as a single value.
bool IsSingleValueRead(const SIORequest* request)
{
    return IsOperation(request, EIOOperation::ReadValue) ||
           (IsOperation(request, EIOOperation::ReadBlock) && request->m_blockSize == 1);
}

bool IsSingleValueWrite(const SIORequest* request)
{
    return IsOperation(request, EIOOperation::WriteValue) ||
           (IsOperation(request, EIOOperation::WriteBlock) && request->m_blockSize == 1);
}

// The numbers of the host's own tags: N1 = 0, N3 = 0 and N4 plus the element index 0 (16 bits).
bool IsHostTagForm(const SIORequest* request)
{
    // The sum is cut to 16 bits, so a total of 65536 also counts as 0.
    return request->m_n1 == 0 && request->m_n3 == 0 &&
           static_cast<std::uint16_t>(request->m_n4 + request->m_elementIndex) == 0;
}

} // namespace

// Looks at N2 alone. The other numbers are checked afterwards, so a malformed host tag fails
// instead of being passed on to a station.
bool CIEC::IsHostTag(const SIORequest* request)
{
    const auto n2 = static_cast<std::uint16_t>(request->m_n2);
    return n2 == kTagLinkLayerEnabled || n2 == kTagListenMode;
}

void CIEC::ForcedReconnect()
{
    // The exchange consumes the request, so of several threads only one goes on. It is spent even
    // when the host turns out to be offline.
    if (m_reconnectRequest.exchange(0, std::memory_order_acq_rel) != 1) return;
    if (!IsOnline()) return;
    bool expected = false;
    // A new request can be raised while Stop and Start still run; the thread that takes it gives
    // up here.
    if (!m_reconnecting.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    m_reconnectThread.store(platform::CurrentThreadId(), std::memory_order_release);
    Log(ELogCategory::Driver, "Forced reconnecting I/O interface...\r\n");
    Stop();
    const HRESULT hr = Start(true);
    // Cleared before m_reconnecting is released: in the other order, the next thread could already
    // have stored its id, and this 0 would wipe it.
    m_reconnectThread.store(0, std::memory_order_release);
    m_reconnecting.store(false, std::memory_order_release);
    if (Failed(hr)) {
        Log(ELogCategory::Driver, "Forced reconnect I/O interface FAILED (%08X)!\r\n", static_cast<unsigned>(hr));
        DeleteAllStations();
    } else {
        Log(ELogCategory::Driver, "Forced reconnect I/O interface SUCCEEDED!\r\n");
    }
}

bool CIEC::SetListenMode(bool on)
{
    // The exchange yields the previous state, so stations are deactivated only on the change from
    // off to on.
    const bool was = m_listenMode.exchange(on, std::memory_order_acq_rel);
    if (on && !was) DeactivateStations();
    return true;
}

HRESULT CIEC::ReadTag(SIORequest* request, HVALUE value)
{
    if (!request) return E_POINTER;
    // Setting tags ("IEC.AppTimeout") are read through their blob, with its own result.
    if (const TComPtr<IIECGlobalParseBlob> setting = QueryGlobalParseBlob(request->m_parseBlob)) {
        return setting->Read(*this, request, value);
    }
    return ReadDriverTag(value, request) ? S_OK : E_FAIL;
}

HRESULT CIEC::WriteTag(SIORequest* request, HVALUE value)
{
    if (!request) return E_POINTER;
    if (const TComPtr<IIECGlobalParseBlob> setting = QueryGlobalParseBlob(request->m_parseBlob)) {
        return setting->Write(*this, request, value);
    }
    return WriteDriverTag(value, request) ? S_OK : E_FAIL;
}

bool CIEC::ReadDriverTag(HVALUE value, SIORequest* request)
{
    // Comes before the online check, so the request meets the state the restart left behind.
    ForcedReconnect();
    if (IsHostTag(request)) {
        if (!IsHostTagForm(request) || !IsSingleValueRead(request)) return false;
        // IsHostTag admits just two tags, so anything else here is the listen mode.
        const bool flag = request->m_n2 == kTagLinkLayerEnabled ? IsLinkLayerEnabled() : IsListenMode();
        return hvSetI32(value, flag ? 1 : 0);
    }
    if (IsOnline()) {
        // Even a read can create the station for N1. The smart pointer holds it during the call.
        const TComPtr<CStation> station = FindOrCreateStation(static_cast<std::uint16_t>(request->m_n1));
        return station && station->ReadTag(value, request);
    }
    // Offline, the active state is still answered, with 0 and without creating a station; other
    // tags fail.
    if (static_cast<std::uint16_t>(request->m_n2) == kTagStationActive) return hvSetI32(value, 0);
    return false;
}

bool CIEC::WriteDriverTag(HVALUE value, SIORequest* request)
{
    ForcedReconnect();
    if (IsHostTag(request)) {
        if (!IsHostTagForm(request) || !IsSingleValueWrite(request)) return false;
        std::int32_t number = 0;
        if (!hvGetI32(value, &number)) return false;
        // Any number other than 0 switches on, so 2 and -1 act like 1.
        if (request->m_n2 == kTagLinkLayerEnabled) {
            SetLinkLayerEnabled(number != 0);
            return true;
        }
        return SetListenMode(number != 0);
    }
    // Stands after the host tags on purpose: listen mode blocks writes to stations, yet must
    // remain possible to switch off through its own tag.
    if (IsListenMode() || !IsOnline()) return false;
    const TComPtr<CStation> station = FindOrCreateStation(static_cast<std::uint16_t>(request->m_n1));
    return station && station->WriteTag(value, request);
}
