// What a controlled station's answer to a general interrogation costs, in process: a 1005 station
// whose point store holds N points (M_SP_NA_1 and M_ME_NC_1 alternating) receives C_IC_NA_1 act;
// timed from the request to the last ASDU of the answer (the termination) taken from its class 2
// list, packed as the link takes it. Counters: objects per second and ASDUs. Nothing asserts a
// speed. The link itself (the 104 windows, the socket) is not in this figure.
//
//   BM_GeneralInterrogationAnswer/<points>   10,000 and 60,000 points (below the class-list cap)

#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/CIECFrame.h"
#include "iec/CMasterStation.h"
#include "iec/CreateDriverFactory.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CConfigData.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/support/CNullLogger.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace {

// A controlled station whose link sends nothing.
class CBenchMasterStation : public CMasterStation {
public:
    using CMasterStation::CMasterStation;
    HRESULT SendFrame(const CIECFrame&) override { return S_OK; }
    HRESULT RespondToUserData(const CIECFrame&) override { return S_OK; }
    HRESULT SendNack(const CIECFrame&) override { return S_OK; }
    HRESULT SendAck(const CIECFrame&, bool) override { return S_OK; }
    HRESULT SendUnsolicited(CDataQueue&) override { return S_OK; }

protected:
    ~CBenchMasterStation() override = default;
};

struct SDriver : SQuietGlobals {
    SDriver()
    {
        factory = TComPtr<CIECFactory>::Attach(new CIECFactory(globals.Get()));
        CConfigData settings(globals.Get());
        settings.SetString("IO.Type", "None");
        settings.SetNumber("IEC.Protocol", 1005);
        settings.SetNumber("IEC.Octets.COT", 2);
        settings.SetNumber("IEC.Octets.CommonAddress", 2);
        settings.SetNumber("IEC.Octets.INFOOBJ", 3);
        settings.SetNumber("IEC.MaxPacketSize", 255);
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

    TComPtr<CIECFactory> factory;
    HVALUE settingsValue = 0;
    TComPtr<CIEC> host;
};

void BM_GeneralInterrogationAnswer(benchmark::State& state)
{
    const auto points = static_cast<std::uint32_t>(state.range(0));
    SDriver driver;
    if (!driver.host) {
        state.SkipWithError("no protocol host");
        return;
    }
    auto station = TComPtr<CBenchMasterStation>::Attach(new CBenchMasterStation(*driver.host, SStationDataFields(1)));
    {
        CActivationControl::CLockControl guard(station->GetActivation());
        guard.Set(EActivationFlags::LinkActive);
    }
    for (std::uint32_t i = 0; i < points; ++i) {
        const bool analog = (i % 2) != 0;
        CData item(*station, station->GetRecord(), 3, analog ? 13 : 1, 1000 + i, 0);
        if (analog) {
            hvSetR32(item.GetValue(), static_cast<float>(i) * 0.5f);
        } else {
            hvSetU8(item.GetValue(), static_cast<std::uint8_t>(i & 1));
        }
        station->GetPointStore().App_WriteToCache(item, 0);
    }
    CData request(*station, station->GetRecord(), 6, 100, 0, 20);
    CIECFrame frame(*station, &driver.host->GetFieldSizes());
    {
        CDataQueue one(&request);
        driver.host->App_AppendData(frame.GetUserData(), one);
    }
    std::uint64_t objects = 0;
    std::uint64_t asdus = 0;
    double answerSeconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        station->OnUserData(frame);
        answerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        for (;;) {
            CDataQueue out;
            if (!station->TakeClassData(out, CMasterStation::kClass2)) break;
            ++asdus;
            objects += out.GetCount();
        }
    }
    state.counters["answer_build_s"] = benchmark::Counter(answerSeconds, benchmark::Counter::kAvgIterations);
    state.counters["objects_per_s"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
    state.counters["asdus"] = benchmark::Counter(static_cast<double>(asdus), benchmark::Counter::kAvgIterations);
    state.counters["objects"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GeneralInterrogationAnswer)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
