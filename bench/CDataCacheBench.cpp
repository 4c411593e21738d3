// What the point store costs: memory per point, time per update (with and without a host callback
// on the point) and time per event queued and taken out again. Counters are printed with SI
// prefixes ("312n" is 312 ns); nothing asserts a size or a speed.
//
//   BM_BytesPerPoint/<type>   100,000 points of SP (type 1) or MEf (type 13), one value each:
//                             bytes_per_point from the heap's in-use bytes (mallinfo2), and
//                             values_per_point from the value library's live count
//   BM_Update/<advised>       one point written again and again (cause 3), its queue full
//                             (0: no callback) or its value sent to an advised host tag (1)
//   BM_QueueAndDequeue        5,000 points x 100 events written, then every event taken out

#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/CreateDriverFactory.h"
#include "iec/SIECTypeFamilyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/CInterfaceImpl.h"
#include "kit/EIOOperation.h"
#include "kit/IIOAdviseSink.h"
#include "kit/IIOAdviseTag.h"
#include "kit/IIOParseTag.h"
#include "kit/SIORequest.h"
#include "kit/SIOTagDescriptor.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/support/CNullLogger.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

class CNullAdviseSink : public CInterfaceImpl<IIOAdviseSink> {
public:
    HRESULT OnTagValue(std::uint32_t, HVALUE, std::uint32_t) override { return S_OK; }
};

// A 104 master's factory and protocol host (not started), callbacks on or off.
struct SDriver : SQuietGlobals {
    explicit SDriver(bool callbacks)
    {
        factory = TComPtr<CIECFactory>::Attach(new CIECFactory(globals.Get()));
        CConfigData settings(globals.Get());
        settings.SetString("IO.Type", "None");
        settings.SetNumber("IEC.Protocol", 104);
        settings.SetNumber("IEC.EnableCallbacks", callbacks ? 1 : 0);
        settingsValue = hvCreate();
        settings.SaveGenericConfig(settingsValue);
        factory->SetSettingsHandle(settingsValue);
        HRESULT why = S_OK;
        host = TComPtr<CIEC>::Attach(CreateProtocolHost(*factory, &why));
    }
    ~SDriver()
    {
        host.Reset();
        factory->Shutdown();
        factory.Reset();
        hvRelease(settingsValue);
    }
    std::unique_ptr<CDataCache> MakeStore()
    {
        auto store = std::make_unique<CDataCache>(*host, 7, "Station 7");
        SIECTypeFamilyTable families;
        families.Register(*store);
        return store;
    }

    TComPtr<CIECFactory> factory;
    HVALUE settingsValue = 0;
    TComPtr<CIEC> host;
};

std::unique_ptr<CData> Value(const CDataCache& owner, std::uint16_t type, std::uint32_t ioa, std::int32_t number)
{
    auto item = std::make_unique<CData>(owner, type, ioa);
    item->DataUnitId().cot = 3;
    if (CData::IsMeasuredTypeId(type)) {
        hvSetR32(item->GetValue(), static_cast<float>(number));
    } else {
        hvSetI32(item->GetValue(), number & 1);
    }
    hvSetQuality(item->GetValue(), 0xC0);
    return item;
}

std::uint32_t LiveValues()
{
    std::uint32_t counters[MORVEL_STAT_COUNT] = {};
    hvGetStatistics(counters, MORVEL_STAT_COUNT);
    return counters[MORVEL_STAT_ALIVE];
}

void BM_BytesPerPoint(benchmark::State& state)
{
    constexpr std::uint32_t kPoints = 100000;
    const auto type = static_cast<std::uint16_t>(state.range(0));
    SDriver driver(false);
    double bytes = 0;
    double values = 0;
    for (auto _ : state) {
        // The values to write are made first, so that only what the store keeps is counted.
        auto store = driver.MakeStore();
        std::vector<std::unique_ptr<CData>> input;
        input.reserve(kPoints);
        for (std::uint32_t ioa = 0; ioa < kPoints; ++ioa) input.push_back(Value(*store, type, ioa, 1));
        malloc_trim(0);
        const std::size_t heapBefore = mallinfo2().uordblks;
        const std::uint32_t liveBefore = LiveValues();
        for (const auto& item : input) store->App_WriteToCache(*item, 0);
        const std::size_t heapAfter = mallinfo2().uordblks;
        const std::uint32_t liveAfter = LiveValues();
        // The history holds the last 1000 writes on top of the points.
        bytes = static_cast<double>(heapAfter - heapBefore) / kPoints;
        values = static_cast<double>(liveAfter - liveBefore) / kPoints;
        state.PauseTiming();
        input.clear();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_point"] = bytes;
    state.counters["values_per_point"] = values;
}

void BM_Update(benchmark::State& state)
{
    const bool advised = state.range(0) != 0;
    SDriver driver(advised);
    auto store = driver.MakeStore();
    TComPtr<CNullAdviseSink> sink = TComPtr<CNullAdviseSink>::Attach(new CNullAdviseSink());
    SIOTagDescriptor tag{};
    if (advised) {
        tag.m_type = kTagTypeValueHandle;
        tag.m_elementCount = 1;
        static_cast<IIOParseTag*>(driver.factory.Get())->Validate(u"", u"7:SP:100", &tag);
        SIORequest request{};
        request.m_version = 6;
        request.m_operation = static_cast<std::uint16_t>(EIOOperation::ReadValue);
        request.m_n1 = tag.m_n1;
        request.m_itemText = u"7:SP:100";
        request.m_parseBlob = tag.m_parseBlob;
        static_cast<IIOAdviseTag*>(driver.factory.Get())->Start(&request, sink.Get(), 1);
    }
    auto item = Value(*store, 1, 100, 0);
    std::int32_t number = 0;
    for (auto _ : state) {
        hvSetI32(item->GetValue(), ++number & 1);
        benchmark::DoNotOptimize(store->App_WriteToCache(*item, 0));
    }
    state.counters["ns_per_update"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (advised) static_cast<IIOAdviseTag*>(driver.factory.Get())->Stop(1);
    tag.ReleaseParseBlob();
    store.reset();
}

void BM_QueueAndDequeue(benchmark::State& state)
{
    constexpr std::uint32_t kPoints = 5000;
    constexpr std::uint32_t kEvents = 100;
    SDriver driver(false);
    for (auto _ : state) {
        auto store = driver.MakeStore();
        auto item = Value(*store, 13, 0, 0);
        for (std::uint32_t e = 0; e < kEvents; ++e) {
            for (std::uint32_t ioa = 0; ioa < kPoints; ++ioa) {
                item->SetIOA(ioa);
                hvSetR32(item->GetValue(), static_cast<float>(e));
                store->App_WriteToCache(*item, 0);
            }
        }
        for (std::uint32_t ioa = 0; ioa < kPoints; ++ioa) {
            while (CData* event = store->PopEvent(13, ioa)) delete event;
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(kPoints) * kEvents,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

BENCHMARK(BM_BytesPerPoint)->Arg(1)->Arg(13)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update)->Arg(0)->Arg(1);
BENCHMARK(BM_QueueAndDequeue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
