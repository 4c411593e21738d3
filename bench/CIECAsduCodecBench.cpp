// How long the ASDU codec takes per information object: decoding as a station's parser does
// (identifier, then per object its IOA, a CData and ReadInfoElements) and writing with
// App_AppendData. The counter ns_per_object is the time per object (printed with an SI prefix:
// "45.1n" is 45.1 ns). Nothing asserts a speed.

#include "iec/CIEC101ElementCodec.h"
#include "iec/CIECAsduCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/IECTypeTables.h"
#include "iec/SIECDataUnitId.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "tests/support/CNullLogger.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A 104 host's codec: two COT octets, two common-address octets, three IOA octets.
struct SHost : SQuietGlobals {
    // Sizes and type table are filled before the codec is built from them. The table is cleared
    // first, so that types the fill does not set have a defined entry.
    SHost()
    {
        owner = std::make_unique<CConfigData>(globals.Get());
        sizes.cotOctets = 2;
        sizes.commonAddressOctets = 2;
        sizes.ioaOctets = 3;
        sizes.protocol = 104;
        ClearIECTypeTable(table);
        FillIEC101TypeTable(table);
        elements = std::make_unique<CIEC101ElementCodec>(*owner, owner.get());
        codec = std::make_unique<CIECAsduCodec>(*owner, sizes, table, *elements);
    }
    // Members are destroyed in reverse order, so the codec goes before the element codec, the
    // table and the owner it was built with. Keep this order when adding members.
    std::unique_ptr<CConfigData> owner;
    SIECFieldSizes sizes;
    SIECTypeInfo table[kIECTypeTableSize];
    std::unique_ptr<CIEC101ElementCodec> elements;
    std::unique_ptr<CIECAsduCodec> codec;
};

// Built on the first call and shared by all benchmarks. Decode and Encode fetch it before their
// loops, so its construction is not timed.
SHost& Host()
{
    static SHost host;
    return host;
}

// The ASDU of count objects of a type, each with the given element octets.
CBuffer MakeAsdu(std::uint8_t type, std::uint8_t count, bool sequence, const std::vector<std::uint8_t>& elements)
{
    CBuffer asdu;
    // The second octet holds the count in its low seven bits and the sequence flag in the top one:
    // 30 objects in sequence give 0x9E. The count must therefore stay at or below 127. Cause and
    // common address take two octets each, low octet first, as SHost sets them.
    const std::uint8_t header[] = {type, static_cast<std::uint8_t>(count | (sequence ? 0x80 : 0)), 3, 0, 7, 0};
    asdu.AppendBytes(header, sizeof header);
    for (std::uint8_t k = 0; k < count; ++k) {
        // In a sequence only the first object carries an address and the others follow it by one
        // each; otherwise each object has its own.
        if (!sequence || k == 0) {
            const std::uint8_t ioa[] = {static_cast<std::uint8_t>(100 + k), 0, 0};
            asdu.AppendBytes(ioa, sizeof ioa);
        }
        asdu.AppendBytes(elements.data(), static_cast<std::uint32_t>(elements.size()));
    }
    return asdu;
}

// The counter multiplies objects by the iterations, divides by the time and inverts the result: 30
// objects in 1350 ns per iteration give 45 ns.
void Report(benchmark::State& state, std::uint32_t objects)
{
    state.counters["ns_per_object"] =
        benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reader, identifier and queue are made anew in each iteration, as a decode uses up the reader and
// fills the queue. Making and freeing them, with the decoded objects, is part of the time. The
// object count comes from the queue, not from the header.
void Decode(benchmark::State& state, const CBuffer& asdu)
{
    SHost& host = Host();
    std::uint32_t objects = 0;
    for (auto _ : state) {
        CIECBufferReader reader(asdu);
        SIECDataUnitId id;
        CDataQueue queue;
        const bool ok = host.codec->DecodeAsdu(reader, id, queue);
        benchmark::DoNotOptimize(ok);
        objects = static_cast<std::uint32_t>(queue.GetCount());
    }
    Report(state, objects);
}

// Decodes the ASDU once, outside the loop, to get a queue of objects; only the writing is timed,
// from the same queue each time.
void Encode(benchmark::State& state, const CBuffer& asdu)
{
    SHost& host = Host();
    CIECBufferReader reader(asdu);
    SIECDataUnitId id;
    CDataQueue queue;
    if (!host.codec->DecodeAsdu(reader, id, queue)) {
        state.SkipWithError("the ASDU does not decode");
        return;
    }
    CBuffer out;
    for (auto _ : state) {
        // Without this each round would append another ASDU to the buffer and it would grow with
        // the iterations.
        out.SetLength(0);
        const bool ok = host.codec->App_AppendData(out, queue);
        benchmark::DoNotOptimize(ok);
    }
    Report(state, static_cast<std::uint32_t>(queue.GetCount()));
}

// One object's element octets without its address. Their number must fit the type, or the decoder
// would lose the object boundaries: five for a float with quality, eight for a single point with a
// seven-octet time, one for a single command.
const std::vector<std::uint8_t> kFloat{0x00, 0x00, 0xC0, 0x3F, 0x00};
const std::vector<std::uint8_t> kSinglePointCP56{0x01, 0xE8, 0x03, 0x14, 0x0A, 0x4A, 0x03, 0x1A};
const std::vector<std::uint8_t> kSingleCommand{0x81};

// The two float layouts differ in length for the same 30 objects: 6 + 30 * (3 + 5) = 246 octets
// with separate addresses, 6 + 3 + 30 * 5 = 159 in sequence.
void BM_Decode_M_ME_NC_1_SQ0(benchmark::State& s) { Decode(s, MakeAsdu(13, 30, false, kFloat)); }
void BM_Decode_M_ME_NC_1_SQ1(benchmark::State& s) { Decode(s, MakeAsdu(13, 30, true, kFloat)); }
void BM_Decode_M_SP_TB_1(benchmark::State& s) { Decode(s, MakeAsdu(30, 20, false, kSinglePointCP56)); }
void BM_Decode_C_SC_NA_1(benchmark::State& s) { Decode(s, MakeAsdu(45, 1, false, kSingleCommand)); }
void BM_Encode_M_ME_NC_1_SQ0(benchmark::State& s) { Encode(s, MakeAsdu(13, 30, false, kFloat)); }
void BM_Encode_M_ME_NC_1_SQ1(benchmark::State& s) { Encode(s, MakeAsdu(13, 30, true, kFloat)); }
void BM_Encode_M_SP_TB_1(benchmark::State& s) { Encode(s, MakeAsdu(30, 20, false, kSinglePointCP56)); }
void BM_Encode_C_SC_NA_1(benchmark::State& s) { Encode(s, MakeAsdu(45, 1, false, kSingleCommand)); }

BENCHMARK(BM_Decode_M_ME_NC_1_SQ0);
BENCHMARK(BM_Decode_M_ME_NC_1_SQ1);
BENCHMARK(BM_Decode_M_SP_TB_1);
BENCHMARK(BM_Decode_C_SC_NA_1);
BENCHMARK(BM_Encode_M_ME_NC_1_SQ0);
BENCHMARK(BM_Encode_M_ME_NC_1_SQ1);
BENCHMARK(BM_Encode_M_SP_TB_1);
BENCHMARK(BM_Encode_C_SC_NA_1);

}  // namespace

BENCHMARK_MAIN();
