// The station registry of the protocol host: lookups, creation on demand, the fixed station list,
// deletion and deactivation.
#include "iec/CIEC.h"

#include "iec/CStation.h"
#include "iec/SStationData.h"
#include "iec/SIECPropertyTable.h"
#include "kit/ELogCategory.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/ThisThread.h"

#include <new>

namespace {

// The highest station id a tag may name for each count of link-address octets.
std::uint64_t LargestLinkAddress(std::uint8_t octets)
{
    // One octet gives (1 << 8) - 1 = 255 and two give 65535. From four octets on the limit is the
    // largest 32-bit id, and returning early also keeps the shift below the 64 bits of its
    // operand.
    if (octets >= 4) return 0xFFFFFFFFull;
    return (std::uint64_t{1} << (8u * octets)) - 1u;
}

// The maps hold bare pointers, so the caller must hold m_stationLock until the counted reference
// returned here is taken. An unknown key gives an empty pointer.
TComPtr<CStation> Lookup(const std::unordered_map<std::uint32_t, CStation*>& map, std::uint32_t key)
{
    const auto found = map.find(key);
    return found == map.end() ? TComPtr<CStation>() : TComPtr<CStation>(found->second);
}

} // namespace

// The setting is read anew on every call, so a changed configuration counts from the next lookup.
bool CIEC::IsFixedList()
{
    return SIECPropertyTable::Get().StationsUseFixedList.GetNumber(GetConfig()) != 0;
}

// True only on the thread that is doing the reconnect, and only while it lasts. DeleteAllStations
// asks this, whereas creation is refused on every thread during a reconnect.
bool CIEC::IsReconnectingHere() const
{
    return m_reconnecting.load(std::memory_order_acquire) &&
           m_reconnectThread.load(std::memory_order_acquire) == platform::CurrentThreadId();
}

// Never creates a station, and takes the id as given, without the cut to 16 bits that
// FindOrCreateStation makes.
TComPtr<CStation> CIEC::FindStationById(std::uint32_t id)
{
    platform::CCriticalSectionLock lock(m_stationLock);
    return Lookup(m_byId, id);
}

std::uint32_t CIEC::GetStationCount()
{
    platform::CCriticalSectionLock lock(m_stationLock);
    return static_cast<std::uint32_t>(m_stations.size());
}

// Returns a snapshot in creation order. Each element holds its own reference, so the caller can
// walk it without the lock, even if the registry is emptied meanwhile.
std::vector<TComPtr<CStation>> CIEC::GetStations()
{
    std::vector<TComPtr<CStation>> stations;
    platform::CCriticalSectionLock lock(m_stationLock);
    stations.reserve(m_stations.size());
    for (CStation* station : m_stations) stations.emplace_back(station);
    return stations;
}

TComPtr<CStation> CIEC::FindOrCreateStation(std::uint32_t n)
{
    // Only the low 16 bits count: 0x10005 looks up station 5.
    n &= 0xFFFFu;
    const std::uint8_t octets = m_fieldSizes.linkAddressOctets;
    if (octets != 0) {
        // Where frames carry a link address, 0 stands for the default slave address, and no
        // station results if that is 0 too. Without link addresses, 0 is the only id accepted.
        if (n == 0) n = GetDefaultSlaveAddress();
        if (n == 0) return {};
        // With one octet, 300 is refused because it exceeds 255. From two octets on the cut above
        // already keeps n within the limit.
        if (n > LargestLinkAddress(octets)) return {};
    } else if (n != 0) {
        return {};
    }
    {
        platform::CCriticalSectionLock lock(m_stationLock);
        if (TComPtr<CStation> found = Lookup(m_byId, n)) return found;
    }
    // A fixed list still answers for the stations it has, but nothing is added to it on demand.
    if (IsFixedList()) return {};
    SStationDataFields record(n);
    record.CommonAddress = GetCommonAddress(n);
    return CreateStationFor(record, ECreateFor::Id);
}

TComPtr<CStation> CIEC::FindStationByLinkAddress(std::uint32_t address, bool present)
{
    {
        platform::CCriticalSectionLock lock(m_stationLock);
        if (present) {
            if (TComPtr<CStation> found = Lookup(m_byLinkAddress, address)) return found;
        } else if (!m_stations.empty()) {
            // A frame without a link address goes to the oldest station in the list, whatever that
            // station's own address is.
            return TComPtr<CStation>(m_stations.front());
        }
    }
    if (IsFixedList()) return {};
    const std::uint32_t n = present ? address : 0;
    SStationDataFields record(n);
    record.CommonAddress = GetCommonAddress(n);
    return CreateStationFor(record, present ? ECreateFor::LinkAddress : ECreateFor::NoAddress);
}

TComPtr<CStation> CIEC::CreateStation(const SStationDataFields& record)
{
    return CreateStationFor(record, ECreateFor::Record);
}

// The reason decides what happens to a duplicate: Id, LinkAddress and NoAddress may return a
// station that already exists, while Record treats any match as a conflict. An empty result means
// refused or failed.
TComPtr<CStation> CIEC::CreateStationFor(const SStationDataFields& record, ECreateFor why)
{
    if (m_reconnecting.load(std::memory_order_acquire)) return {};
    TComPtr<CStation> station;
    {
        platform::CCriticalSectionLock lock(m_stationLock);
        // A lookup that found nothing may meet the station another thread created meanwhile.
        if (why == ECreateFor::NoAddress && !m_stations.empty()) return TComPtr<CStation>(m_stations.front());
        if (why == ECreateFor::Id || why == ECreateFor::LinkAddress) {
            TComPtr<CStation> same = Lookup(why == ECreateFor::Id ? m_byId : m_byLinkAddress,
                                            why == ECreateFor::Id ? record.N1B1 : record.DataLinkAddress);
            // Both numbers must match before a station is reused. A record with id 5 and link
            // address 5 does not get the station with id 5 and link address 7; it falls through to
            // the conflict check and yields nothing.
            if (same && same->GetStationId() == record.N1B1 && same->GetLinkAddress() == record.DataLinkAddress)
                return same;
        }
        // Both keys must be unique, and both are checked before the object is made, so the two
        // emplace calls below always insert.
        if (m_byId.count(record.N1B1) != 0) {
            Log(ELogCategory::Driver, "%s: can't create, N1/B1 = %u conflicts with another station!\r\n",
                record.DisplayName().c_str(), record.N1B1);
            return {};
        }
        if (m_byLinkAddress.count(record.DataLinkAddress) != 0) {
            Log(ELogCategory::Driver, "%s: can't create, Data Link Address = %u conflicts with another station!\r\n",
                record.DisplayName().c_str(), record.DataLinkAddress);
            return {};
        }
        // Attach takes over the creation reference without adding one, so each early return below
        // gives the object up again.
        station = TComPtr<CStation>::Attach(NewStationObject(record));
        if (!station) {
            // Without a maker a null is the missing station class, logged already.
            if (m_stationMaker) Log(ELogCategory::Driver, "%s: failed to create (out of memory)\r\n", record.DisplayName().c_str());
            return {};
        }
        try {
            m_stations.push_back(station.Get());
            // The list and both maps must hold the same stations. If either emplace throws, the
            // handler undoes the earlier steps; erasing an id that was never inserted does
            // nothing. A throwing push_back has changed nothing and goes straight to the outer
            // handler.
            try {
                m_byId.emplace(record.N1B1, station.Get());
                m_byLinkAddress.emplace(record.DataLinkAddress, station.Get());
            } catch (...) {
                m_byId.erase(record.N1B1);
                m_stations.pop_back();
                throw;
            }
        } catch (const std::bad_alloc&) {
            Log(ELogCategory::Driver, "%s: failed to create (out of memory)\r\n", record.DisplayName().c_str());
            return {};
        }
        // The registry keeps the creation reference; the caller gets its own.
        station->AddRef();
        // Still under the lock, so no other thread can look the station up before this hook has
        // run.
        OnStationCreated(*station);
    }
    if (why == ECreateFor::NoAddress)
        Log(ELogCategory::Driver, "%s: created for frames without link address\r\n", station->GetDisplayName().c_str());
    // Reached only by the call that made the station, as the returns for a reused one come
    // earlier. The thread starts after the lock is released.
    station->StartThread();
    return station;
}

void CIEC::CreateFixedStations()
{
    if (m_reconnecting.load(std::memory_order_acquire)) return;
    const CConfigData& config = GetConfig();
    if (!IsFixedList()) return;
    const std::uint32_t count = SIECPropertyTable::Get().StationsCount.GetNumber(config);
    const std::uint32_t walk = SStationData::CountToWalk(config, count);
    // Only reports the shortfall; the loop below is bounded by walk, not by the configured count.
    if (walk < count) {
        if (const std::optional<std::uint32_t> highest = SStationData::HighestEntryIndex(config)) {
            Log(ELogCategory::Driver, "Fixed station list: IEC.Stations.Count is %u, entries present up to index %u only\r\n",
                count, *highest);
        } else {
            Log(ELogCategory::Driver, "Fixed station list: IEC.Stations.Count is %u, no entry present\r\n", count);
        }
    }
    // A gap does not end the walk: with walk = 3 and entry 1 missing, entries 0 and 2 are still
    // created.
    for (std::uint32_t i = 0; i < walk; ++i) {
        if (!SStationData::EntryExists(config, i)) {
            Log(ELogCategory::Driver, "Fixed station list: entry %u is missing, skipped\r\n", i);
            continue;
        }
        SStationData entry(config);
        entry.Load(i);
        // The result is ignored on purpose of the walk: a conflicting entry is logged by
        // CreateStationFor and the next one is tried. The registry's own reference keeps the
        // station.
        CreateStation(entry);
    }
}

void CIEC::DeleteAllStations()
{
    // A call made from within the reconnect leaves the registry as it is.
    if (IsReconnectingHere()) return;
    platform::CCriticalSectionLock lock(m_stationLock);
    // Every station's thread is stopped before the first reference is released.
    for (CStation* station : m_stations) {
        Log(ELogCategory::Driver, "%s: Deleting...\r\n", station->GetDisplayName().c_str());
        station->StopThread();
    }
    // A host thread still inside a station keeps it alive with its own reference.
    std::list<CStation*> stations;
    // The registry is emptied first, so a station destroyed by its Release is no longer listed
    // anywhere. The swap allocates nothing and cannot fail halfway.
    stations.swap(m_stations);
    m_byId.clear();
    m_byLinkAddress.clear();
    for (CStation* station : stations) station->Release();
}

void CIEC::DeactivateStations()
{
    // Holds references, so the stations outlive the release of the lock until their callbacks have
    // run.
    std::vector<TComPtr<CStation>> deactivated;
    {
        platform::CCriticalSectionLock lock(m_stationLock);
        for (CStation* station : m_stations) {
            // Lock order: the station lock first, then the station's activation control. The test,
            // the timer stop and both flag changes happen under this one guard.
            CActivationControl::CLockControl guard(station->GetActivation());
            if (!guard.Has(EActivationFlags::Active) || guard.Has(EActivationFlags::AlwaysActive)) continue;
            guard.Timer().Stop();
            guard.Clear(EActivationFlags::Active);
            guard.Clear(EActivationFlags::ActivateNow);
            try {
                deactivated.emplace_back(station);
            } catch (const std::bad_alloc&) {
                // The station is deactivated; it only misses the error callbacks to its tags.
            }
        }
    }
    // OnDeactivated tells the host's tags, so it runs without the station lock.
    for (const TComPtr<CStation>& station : deactivated) station->OnDeactivated();
}
