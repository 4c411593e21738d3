/*
 * Answers the host's diagnostic reads of one station. Read picks a handler by N2, and each handler
 * checks the request's shape before it fills the host's value. The history read consumes what it
 * reports: items are popped from the point store, turned into rows and deleted. The counter read
 * gathers station, process-wide and library counts in a local block first, then copies them out as
 * signed 32-bit numbers.
 */
#include "iec/app/CTagStationStats.h"

#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"

#include <memory>

namespace {

constexpr const char* kTextOutOfMemory = "[HVALUE] OutOfMemory in hvCreate\r\n";

bool Is(const SIORequest& request, EIOOperation operation)
{
    return request.m_operation == static_cast<std::uint16_t>(operation);
}

bool IsBlockReadOf(const SIORequest& request, std::uint16_t size)
{
    return Is(request, EIOOperation::ReadBlock) && request.m_size == size;
}

// Keeps the low 32 bits, so a large count wraps and may read as negative: 4294967295 gives -1, and
// 4294967301 gives 5.
std::int32_t AsI32(std::uint64_t count)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(count));
}

// Ties the block size to the library's counter count, 6 + 11 = 17. Without it, a library with more
// counters would make the copy loop in ReadCounterBlock run past the end of the block.
static_assert(std::uint32_t{CTagStationStats::kLibraryFirst} + std::uint32_t{MORVEL_STAT_COUNT} ==
              CTagStationStats::kCounterBlockSize);

} // namespace

CTagStationStats::CTagStationStats(CStation& station) : CTagPrimitive(station) {}

HRESULT CTagStationStats::Read(HVALUE value, SIORequest* request)
{
    if (!request) return kNotMine;
    switch (request->m_n2) {
    case kHistory: return ReadHistory(value, *request);
    case kActive:
        hvSetI32(value, GetStation().GetActivation().Has(EActivationFlags::Active) ? 1 : 0);
        return S_OK;
    case kLinkCounter: return ReadLinkCounter(value, *request);
    case kCounterBlock: return ReadCounterBlock(value, *request);
    default: return kNotMine;
    }
}

// The caller owns the returned row and must release it; on failure the row is released here.
HVALUE CTagStationStats::MakeHistoryRow(const CData& item)
{
    HVALUE row = hvCreate();
    if (!row) {
        Log(ELogCategory::Driver, "%s", kTextOutOfMemory);
        return 0;
    }
    const std::uint16_t type = item.GetObjectType();
    const CIEC& host = GetStation().GetHost();
    // The range is tested on the 16-bit type before the cast, as the cast alone would turn type
    // 300 into 44.
    const char* name = type < kIECTypeTableSize ? host.GetTypeInfo(static_cast<std::uint8_t>(type)).name : "";
    TIME stamp{};
    if (item.GetValue()) SafeHVGetTimeStamp(item.GetValue(), stamp);
    // The chain stops at the first setter that fails. An item without a value skips element 4 and
    // keeps the zeroed time stamp.
    const bool built = hvSetArray(row, MORVEL_TYPE_ARRAY_HVAL, kHistoryRowSize) && hvSetAtU16(row, 0, type) &&
                       hvSetAtU32(row, 1, item.GetIOA()) && hvSetAtU32(row, 2, item.GetQuality()) &&
                       hvSetAtU32(row, 3, item.GetFlags()) &&
                       (!item.GetValue() || hvSetAtHVALUE(row, 4, item.GetValue())) && hvSetAtTIME(row, 5, stamp) &&
                       hvSetAtSTR(row, 6, name ? name : "") && hvSetAtU8(row, 7, item.DataUnitId().cot);
    if (!built) {
        Log(ELogCategory::Driver, "%s", kTextOutOfMemory);
        SafeHVRelease(row);
        return 0;
    }
    return row;
}

HRESULT CTagStationStats::ReadHistory(HVALUE value, const SIORequest& request)
{
    if (request.m_n3 != 0 || std::uint32_t{request.m_n4} + request.m_elementIndex != 0 ||
        !IsBlockReadOf(request, kHistoryRowSize)) {
        return kIOErrInvalidTagParameters;
    }
    // The list is made before anything is popped, so running out of memory here leaves the history
    // intact.
    if (!hvSetArray(value, MORVEL_TYPE_LIST, 0)) return E_OUTOFMEMORY;
    CDataCache& store = GetStation().GetPointStore();
    while (CData* popped = store.PopHistory()) {
        const std::unique_ptr<CData> item(popped);
        const HVALUE row = MakeHistoryRow(*item);
        // The item has already left the history, so a failed row is skipped, its item deleted, and
        // the read still ends with S_OK.
        if (!row) continue;
        if (!hvListAppend(value, row)) Log(ELogCategory::Driver, "%s", kTextOutOfMemory);
        SafeHVRelease(row);
    }
    return S_OK;
}

HRESULT CTagStationStats::ReadLinkCounter(HVALUE value, const SIORequest& request)
{
    // A block read must ask for exactly one element; for a plain value read the size is not looked
    // at.
    const bool single = Is(request, EIOOperation::ReadValue) || IsBlockReadOf(request, 1);
    if (request.m_n3 != 0 || !single) return kIOErrInvalidTagParameters;
    // N4 = 1 with element index 2 reads counter 3.
    const std::uint32_t index = std::uint32_t{request.m_n4} + request.m_elementIndex;
    std::uint32_t counter = 0;
    if (!GetStation().GetLinkCounters().ReadByIndex(index, counter)) return kIOErrInvalidTagParameters;
    return hvSetU32(value, counter) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTagStationStats::ReadCounterBlock(HVALUE value, const SIORequest& request)
{
    if (!IsBlockReadOf(request, kCounterBlockSize)) return kIOErrInvalidTagParameters;
    // Zeroed so that the two class counters stay 0 when the station is not a CMasterStation.
    std::int32_t block[kCounterBlockSize] = {};
    CStation& station = GetStation();
    block[kObjectsCreated] = AsI32(CData::GetCreatedCount());
    block[kObjectsDestroyed] = AsI32(CData::GetDestroyedCount());
    block[kObjectsUndecoded] = AsI32(CStation::GetUndecodedObjectCount());
    // A controlled station's class lists: the items their caps cost (dropped by the per-list cap,
    // dropped or refused for the instance's budget, dropped by the offline buffer size), class 1
    // and class 2.
    if (const auto* controlled = dynamic_cast<const CMasterStation*>(&station)) {
        const SClassBufferStats lists = controlled->GetClassBufferStats();
        for (std::uint32_t i = 0; i < 2; ++i) {
            // Index 0 is class 1 and index 1 is class 2, so i = 1 fills element 3 + 1 = 4.
            block[kClass1Discarded + i] =
                AsI32(lists.capDropped[i] + lists.budgetDropped[i] + lists.budgetRefused[i] +
                                              lists.offlineDropped[i]);
        }
    }
    block[kHistoryCount] = AsI32(station.GetPointStore().GetHistoryCount());
    std::uint32_t library[MORVEL_STAT_COUNT] = {};
    hvGetStatistics(library, MORVEL_STAT_COUNT);
    for (std::uint32_t i = 0; i < MORVEL_STAT_COUNT; ++i) block[std::uint32_t{kLibraryFirst} + i] = AsI32(library[i]);
    if (!hvSetArray(value, MORVEL_TYPE_ARRAY_I32, kCounterBlockSize)) return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < kCounterBlockSize; ++i) hvSetAtI32(value, i, block[i]);
    return S_OK;
}
