// Fuzz target of the ASDU codec: one ASDU decoded as a station's parser reads it (identifier, per
// object its IOA, a CData and ReadInfoElements, then the gathering of a trailing element), traced
// as the frame log writes it, and encoded again.
//
// Input: octet 0 chooses the host and its field sizes (bit 0: a 102 host, else 101/104; bit 1: two
// COT octets; bit 2: two common-address octets; bits 3-4: 1, 2 or 3 IOA octets; bit 5: DIQ and SEP
// as booleans; bit 6: DCO and RCO as booleans); the rest is the ASDU.
//
// Properties, besides "no crash, no sanitizer finding", with the value library's clock frozen:
// - decoding never reads past the ASDU, and a decoded ASDU gives as many items as its VSQ counts
//   (one for a gathered type);
// - the trace consumes the whole ASDU;
// - an ASDU whose items the encoder accepts is rewritten, and the rewritten octets decode to the
//   same items (type, address, value, quality and flags words, timestamp).
#include "iec/CIEC101ElementCodec.h"
#include "iec/CIEC102ElementCodec.h"
#include "iec/CIECAsduCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrameTrace.h"
#include "iec/IECTypeTables.h"
#include "iec/SIECDataUnitId.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "tests/fuzz/detail/FuzzCheck.h"
#include "tests/support/CNullLogger.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::Check;

struct SWorld : SQuietGlobals {
    SWorld()
    {
        settings = std::make_unique<CConfigData>(globals.Get());
        ClearIECTypeTable(table101);
        FillIEC101TypeTable(table101);
        ClearIECTypeTable(table102);
        FillIEC102TypeTable(table102);
    }
    std::unique_ptr<CConfigData> settings;
    SIECTypeInfo table101[kIECTypeTableSize];
    SIECTypeInfo table102[kIECTypeTableSize];
};

SWorld& World()
{
    static SWorld world;
    return world;
}

struct SItemFields {
    std::uint16_t type;
    std::uint32_t ioa;
    std::uint32_t quality;
    std::uint32_t flags;
    double timestamp;
    std::uint32_t valueType;
    std::vector<std::uint8_t> value; // the value's stream form, timestamps and qualities included
};

SItemFields FieldsOf(const CData& item)
{
    SItemFields f{item.GetObjectType(), item.GetIOA(), item.GetQuality(), item.GetFlags(),
                  hvGetTimeStamp(item.GetValue()), hvGetType(item.GetValue()), {}};
    const std::uint32_t size = hvGetSerializedSize(item.GetValue());
    f.value.resize(size);
    if (size) hvSerialize(item.GetValue(), f.value.data(), size);
    return f;
}

bool Same(const SItemFields& a, const SItemFields& b)
{
    return a.type == b.type && a.ioa == b.ioa && a.quality == b.quality && a.flags == b.flags &&
           a.timestamp == b.timestamp && a.valueType == b.valueType && a.value == b.value;
}

std::vector<SItemFields> Items(CDataQueue& queue)
{
    std::vector<SItemFields> out;
    CDataQueueLock hold(queue);
    for (const CData* item : queue.GetList()) out.push_back(FieldsOf(*item));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 512) return 0;
    SWorld& world = World();
    hvSetNowForTesting(1773133500.0); // 2026-03-10 09:05:00 UTC
    const std::uint8_t config = data[0];
    const bool is102 = (config & 0x01) != 0;
    SIECFieldSizes sizes;
    sizes.linkAddressOctets = 1;
    sizes.cotOctets = (config & 0x02) ? 2 : 1;
    sizes.commonAddressOctets = (config & 0x04) ? 2 : 1;
    const std::uint8_t ioa = static_cast<std::uint8_t>((config >> 3) & 0x03);
    sizes.ioaOctets = ioa == 0 ? 1 : ioa == 1 ? 2 : 3;
    sizes.protocol = is102 ? 102 : 104;
    world.settings->SetNumber("IEC.UseBoolean.DIQ", (config >> 5) & 1u);
    world.settings->SetNumber("IEC.UseBoolean.SEP", (config >> 5) & 1u);
    world.settings->SetNumber("IEC.UseBoolean.DCO", (config >> 6) & 1u);
    world.settings->SetNumber("IEC.UseBoolean.RCO", (config >> 6) & 1u);

    const CSafeHVALUE owner(world.globals.Get());
    CIEC101ElementCodec elements101(owner, world.settings.get());
    CIEC102ElementCodec elements102(owner);
    IIECElementCodec& elements = is102 ? static_cast<IIECElementCodec&>(elements102) : elements101;
    const auto& table = is102 ? world.table102 : world.table101;
    CIECAsduCodec codec(owner, sizes, table, elements);

    CBuffer asdu;
    asdu.AppendBytes(data + 1, static_cast<std::uint32_t>(size - 1));

    // Decoding.
    std::vector<SItemFields> decoded;
    bool decodedOk = false;
    {
        CIECBufferReader reader(asdu);
        SIECDataUnitId id;
        CDataQueue queue;
        decodedOk = codec.DecodeAsdu(reader, id, queue);
        Check(static_cast<std::uint32_t>(reader.GetPosition()) <= asdu.GetLength(), "decoding stays inside the ASDU");
        if (decodedOk) {
            const SIECTypeInfo& info = codec.TypeInfo(id.typeId);
            const std::size_t expected = info.trailingElement != 0 && id.Count() > 0 ? 1u : id.Count();
            Check(queue.GetCount() == expected, "one item per object, one for a gathered type");
            decoded = Items(queue);
            // Encoding what was decoded, and decoding that again.
            CBuffer rewritten;
            if (codec.App_AppendData(rewritten, queue)) {
                CIECBufferReader again(rewritten);
                SIECDataUnitId id2;
                CDataQueue queue2;
                Check(codec.DecodeAsdu(again, id2, queue2), "the rewritten ASDU decodes");
                Check(again.AtEnd(), "the rewritten ASDU has no octets left over");
                Check(id2.typeId == id.typeId && id2.vsq == id.vsq && id2.cot == id.cot &&
                          id2.commonAddress == id.commonAddress && id2.recordAddress == id.recordAddress &&
                          (sizes.cotOctets < 2 || id2.originator == id.originator),
                      "the rewritten identifier is the same");
                const std::vector<SItemFields> back = Items(queue2);
                Check(back.size() == decoded.size(), "the rewritten ASDU has as many items");
                for (std::size_t i = 0; i < back.size(); ++i) Check(Same(back[i], decoded[i]), "the rewritten items are the same");
            }
        }
    }

    // Tracing.
    {
        CIECBufferReader reader(asdu);
        CIECFrameTrace(owner, sizes, table, elements).TraceAsdu(reader);
        Check(reader.AtEnd(), "the trace consumes the whole ASDU");
    }
    hvResetNowForTesting();
    return 0;
}
