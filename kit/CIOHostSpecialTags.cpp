// The driver's special tags with N1 = -1, N2 = 0, N3 = 0, answered by the protocol object itself:
//   N4 = 1          "IO.TalvikEvent": the queued host events (ReadBlock of 4 elements)
//   N4 = 2          "IO.PhysicalLayerStatus": the channel's state
//   N4 = 3          "IO.SetConfigurationParameters": several settings at once (only while offline)
//   N4 = 4          "IO.WorkOnline": read or switch the channel on and off
//   N4 = 5          one setting named by the item text
//   N4 = 1000-1004  Total statistics, 1100-1103 Partial statistics
// N4 = 2 to 5 read and write the value inside the request; N4 = 1 and the statistics fill the drvIO
// value argument.

#include "kit/CIOHost.h"

#include "kit/CConfigData.h"
#include "kit/EIOOperation.h"
#include "kit/SPhysicalLayerStatistics.h"
#include "kit/TComPtr.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/Text.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint16_t kTagEvents = 1;
constexpr std::uint16_t kTagChannelState = 2;
constexpr std::uint16_t kTagSetParameters = 3;
constexpr std::uint16_t kTagWorkOnline = 4;
constexpr std::uint16_t kTagNamedParameter = 5;

constexpr std::uint32_t kStatTotalBytesSent = 1000;
constexpr std::uint32_t kStatTotalBytesRecv = 1001;
constexpr std::uint32_t kStatTotalTimeConnected = 1002;
constexpr std::uint32_t kStatTotalTimeDisconnected = 1003;
constexpr std::uint32_t kStatTotalConnectionCount = 1004;
constexpr std::uint32_t kStatPartialBytesSent = 1100;
constexpr std::uint32_t kStatPartialBytesRecv = 1101;
constexpr std::uint32_t kStatPartialTimeConnected = 1102;
constexpr std::uint32_t kStatPartialTimeDisconnected = 1103;

// The shape of an event read: one block of the four row elements.
constexpr std::uint16_t kEventBlockSize = 4;
// The channel's own property number of its state (N3 = 0, N4 = 2).
constexpr std::uint16_t kChannelStateProperty = 2;

constexpr std::uint16_t kNamedParameterMinVersion = 5;

constexpr char kErrorUnsupportedOperation[] = "Unsupported tag operation";
constexpr char kErrorBlockElementWrite[] = "Block element write not supported";
constexpr char kErrorOnline[] = "Cannot set configuration parameters while the driver is ONLINE";
constexpr char kErrorVersion[] = "String parameters not supported in this version";
constexpr char kErrorNoName[] = "String parameter not provided";
constexpr char kErrorSecret[] = "Secret parameters cannot be read";
constexpr char kErrorNotStored[] = "Parameter value could not be stored";

constexpr char kSettingLogEnable[] = "IO.Log.Enable";
constexpr char kSettingLogFilename[] = "IO.Log.Filename";

constexpr double kSecondsPerMs = 0.001;

bool Is(const SIORequest* request, EIOOperation operation)
{
    return request->m_operation == static_cast<std::uint16_t>(operation);
}

// One plain value: size 1, block size 1, element index 0.
bool IsSingleValue(const SIORequest* request)
{
    return request->m_size == 1 && request->m_blockSize == 1 && request->m_elementIndex == 0;
}

bool IsLogSetting(std::string_view name)
{
    return platform::EqualsNoCase(name, kSettingLogEnable) || platform::EqualsNoCase(name, kSettingLogFilename);
}

// The reason of N4 = 3 and 5 for the host: requests above version 1 that carry an error-text value.
void SetErrorText(const SIORequest* request, const std::string& text)
{
    if (request->m_version > 1 && request->m_errorText) hvSetSTR(request->m_errorText, text.c_str());
}

} // namespace

HRESULT CIOHost::HandleSpecialTag(std::uint16_t n4, SIORequest* request, HVALUE value)
{
    if (!request) return E_POINTER;
    try {
        switch (n4) {
        case kTagEvents: return ReadEventRows(request, value);
        case kTagChannelState: return ReadChannelState(request);
        case kTagSetParameters: {
            std::string error;
            const HRESULT hr = SetConfigurationParameters(request, error);
            SetErrorText(request, error);
            return hr;
        }
        case kTagWorkOnline: return WorkOnline(request);
        case kTagNamedParameter: {
            std::string error;
            const HRESULT hr = NamedParameter(request, error);
            SetErrorText(request, error);
            return hr;
        }
        default: break;
        }
        if ((n4 >= kStatTotalBytesSent && n4 <= kStatTotalConnectionCount) ||
            (n4 >= kStatPartialBytesSent && n4 <= kStatPartialTimeDisconnected)) {
            return ReadStatistics(n4, value);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return E_NOTIMPL;
}

HRESULT CIOHost::ReadEventRows(const SIORequest* request, HVALUE value)
{
    if (!Is(request, EIOOperation::ReadBlock) || request->m_size != kEventBlockSize ||
        request->m_blockSize != kEventBlockSize || request->m_elementIndex != 0) {
        return E_FAIL;
    }
    if (!hvSetArray(value, MORVEL_TYPE_LIST, 0)) return E_FAIL;

    platform::CCriticalSectionLock hold(m_eventLock);
    while (!m_events.empty()) {
        const HVALUE row = m_events.front();
        // A row the list could not take stays queued (with those after it) for the next read.
        if (!hvListAppend(value, row)) return E_OUTOFMEMORY;
        m_events.pop_front();
        hvRelease(row);
    }
    return S_OK;
}

HRESULT CIOHost::ReadChannelState(SIORequest* request)
{
    if (!Is(request, EIOOperation::ReadValue) || !IsSingleValue(request)) return E_FAIL;
    if (!hvSetI32(request->m_value, 0)) return E_FAIL;
    TComPtr<IIOInterface> channel;
    if (Succeeded(GetInterface(channel.Put()))) {
        // Whatever the channel answers, the state read succeeds (0 when it filled in nothing).
        (void)channel->GetProperty(0, kChannelStateProperty, request, request->m_value);
    }
    return S_OK;
}

HRESULT CIOHost::SetConfigurationParameters(SIORequest* request, std::string& error)
{
    if (!Is(request, EIOOperation::WriteValue) && !Is(request, EIOOperation::WriteBlock)) {
        error = kErrorUnsupportedOperation;
        return E_FAIL;
    }
    if (request->m_size != request->m_blockSize || request->m_elementIndex != 0) {
        error = kErrorBlockElementWrite;
        return E_FAIL;
    }
    // Inserting settings must not meet the reads of a running channel and its stations.
    if (IsOnline()) {
        error = kErrorOnline;
        return E_FAIL;
    }

    std::vector<std::string> names;
    const bool applied = ApplyParameters(m_config, request->m_value, error, names);
    bool logChanged = false;
    for (const std::string& name : names) {
        OnParameterChanged(name.c_str());
        logChanged = logChanged || IsLogSetting(name);
    }
    if (logChanged) ApplyLogSettings(false);
    if (applied) error.clear();
    return applied ? S_OK : E_FAIL;
}

HRESULT CIOHost::WorkOnline(SIORequest* request)
{
    if (!IsSingleValue(request)) return E_FAIL;
    if (Is(request, EIOOperation::ReadValue)) {
        return hvSetI32(request->m_value, IsOnline() ? 1 : 0) ? S_OK : E_FAIL;
    }
    if (!Is(request, EIOOperation::WriteValue)) return E_FAIL;

    std::int32_t online = 0;
    if (!hvGetI32(request->m_value, &online)) return E_FAIL;
    if (online != 0) {
        if (IsOnline()) return S_OK;
        // A forced start ignores "IO.StartOffline"; its failures are logged by Start.
        (void)Start(true);
        return IsOnline() ? S_OK : E_FAIL;
    }
    if (IsOnline()) (void)Stop();
    return S_OK;
}

HRESULT CIOHost::NamedParameter(SIORequest* request, std::string& error)
{
    if (request->m_version < kNamedParameterMinVersion) {
        error = kErrorVersion;
        return E_FAIL;
    }
    const bool read = Is(request, EIOOperation::ReadValue);
    if (!read && !Is(request, EIOOperation::WriteValue)) {
        error = kErrorUnsupportedOperation;
        return E_FAIL;
    }
    if (!request->m_itemText || request->m_itemText[0] == u'\0') {
        error = kErrorNoName;
        return E_FAIL;
    }
    const std::string name = platform::ToUtf8(request->m_itemText);

    if (read) {
        // A secret (a meter's access code) may be written by the host but never read back.
        if (IsSecretSetting(name.c_str())) {
            hvClear(request->m_value);
            error = kErrorSecret;
            return E_FAIL;
        }
        const HVALUE clone = m_config.GetValue(name.c_str());
        if (!clone) {
            hvClear(request->m_value);
            return S_OK;
        }
        const bool copied = hvCopyFrom(request->m_value, clone);
        hvRelease(clone);
        return copied ? S_OK : E_FAIL;
    }

    // The store's own lock makes the write safe while the channel and the stations read, also for a
    // name that the copy does not hold yet.
    if (!m_config.SetValue(name.c_str(), request->m_value)) {
        error = kErrorNotStored;
        return E_FAIL;
    }
    OnParameterChanged(name.c_str());
    if (IsLogSetting(name)) ApplyLogSettings(false);
    return S_OK;
}

HRESULT CIOHost::ReadStatistics(std::uint32_t number, HVALUE value)
{
    SConnectionCounters total;
    {
        platform::CCriticalSectionLock hold(m_statisticsLock);
        total = m_cumulative;
    }
    SConnectionCounters partial;
    TComPtr<IIOInterface> channel;
    if (Succeeded(GetInterface(channel.Put()))) {
        SPhysicalLayerStatistics live;
        if (Succeeded(channel->GetStatistics(&live))) {
            total.BytesSent += live.Total.BytesSent;
            total.BytesRecv += live.Total.BytesRecv;
            total.TimeConnectedMs += live.Total.TimeConnectedMs;
            total.TimeDisconnectedMs += live.Total.TimeDisconnectedMs;
            total.ConnectionCount += live.Total.ConnectionCount;
            partial = live.Partial;
        }
    }

    const auto seconds = [](std::uint64_t ms) { return static_cast<double>(ms) * kSecondsPerMs; };
    bool set = false;
    switch (number) {
    case kStatTotalBytesSent: set = hvSetU32(value, total.BytesSent); break;
    case kStatTotalBytesRecv: set = hvSetU32(value, total.BytesRecv); break;
    case kStatTotalTimeConnected: set = hvSetR64(value, seconds(total.TimeConnectedMs)); break;
    case kStatTotalTimeDisconnected: set = hvSetR64(value, seconds(total.TimeDisconnectedMs)); break;
    case kStatTotalConnectionCount: set = hvSetU32(value, total.ConnectionCount); break;
    case kStatPartialBytesSent: set = hvSetU32(value, partial.BytesSent); break;
    case kStatPartialBytesRecv: set = hvSetU32(value, partial.BytesRecv); break;
    case kStatPartialTimeConnected: set = hvSetR64(value, seconds(partial.TimeConnectedMs)); break;
    case kStatPartialTimeDisconnected: set = hvSetR64(value, seconds(partial.TimeDisconnectedMs)); break;
    default: return E_NOTIMPL;
    }
    return set ? S_OK : E_FAIL;
}
