/*
 * Translates between raw ASDU octets and CData items, driven by the type table: a type id selects
 * an entry whose element list says which codec calls to make, and in what order. On the way in,
 * DecodeAsdu reads the identifier, then the objects one by one, and ends with GatherData. On the
 * way out, App_AppendData checks the queue against the first item's identifier and writes the
 * parts in the same order. The methods share one reader or buffer, so the order of their calls is
 * the layout of the frame.
 */
#include "iec/CIECAsduCodec.h"

#include "iec/CIECBufferReader.h"
#include "iec/IIECElementCodec.h"
#include "iec/SafeHVSetAtHVALUE.h"
#include "iec/SIECDataUnitId.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"

#include <new>

namespace {

namespace Q = IECQuality;
namespace F = IECFlags;

// TypeInfo returns this by reference for ids beyond the table, so it needs static lifetime.
const SIECTypeInfo kUndefined{};

// The test for 4 or more comes first because shifting a 32-bit one by 32 is undefined. With 2
// octets the limit is 1 << 16: 65535 fits, 65536 does not. With 0 octets only the value 0 fits.
bool FitsOctets(std::uint32_t value, std::uint32_t octets)
{
    return octets >= 4 || value < (1u << (8 * octets));
}

}  // namespace

CIECAsduCodec::CIECAsduCodec(const TIOApi<CIOGlobals>& log, const SIECFieldSizes& sizes,
                             const SIECTypeInfo (&table)[kIECTypeTableSize], IIECElementCodec& elements)
    : m_log(log), m_sizes(sizes), m_table(table), m_elements(elements)
{
}

const SIECTypeInfo& CIECAsduCodec::TypeInfo(std::uint32_t typeId) const
{
    return typeId < kIECTypeTableSize ? m_table[typeId] : kUndefined;
}

// Only a negative setting falls back to the link address size. A 0 is passed through, and both
// ReadUInt and AppendUInt refuse a field of 0 octets.
std::uint32_t CIECAsduCodec::CommonAddressOctets() const
{
    return m_sizes.commonAddressOctets < 0 ? m_sizes.linkAddressOctets
                                           : static_cast<std::uint32_t>(m_sizes.commonAddressOctets);
}

// Takes the space in one step and fills it low octet first: 0x1234 in 2 octets becomes 34 12.
// Higher bits are cut silently, so callers must test FitsOctets before.
bool CIECAsduCodec::AppendUInt(CBuffer& buffer, std::uint32_t value, std::uint32_t octets)
{
    if (octets < 1 || octets > 4) return false;
    std::uint8_t* out = nullptr;
    if (Failed(buffer.AppendSpace(octets, &out)) || !out) return false;
    for (std::uint32_t i = 0; i < octets; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

// --- Reading ---

bool CIECAsduCodec::ReadDataUnitId(CIECBufferReader& reader, SIECDataUnitId& id)
{
    // The chain fixes the reading order and stops at the first short read; fields read before that
    // stay changed in id.
    if (Failed(reader.ReadByte(id.typeId)) || Failed(reader.ReadByte(id.vsq)) || Failed(reader.ReadByte(id.cot))) {
        return false;
    }
    if (m_sizes.cotOctets > 1 && Failed(reader.ReadByte(id.originator))) return false;
    // Goes through a 32-bit local because the field may have up to 4 octets. The identifier keeps
    // the low 16 bits, so 0x12345 from a wider field becomes 0x2345.
    std::uint32_t address = 0;
    if (Failed(reader.ReadUInt(CommonAddressOctets(), address))) return false;
    id.commonAddress = static_cast<std::uint16_t>(address);
    return m_elements.ReadRecordAddress(reader, id);
}

bool CIECAsduCodec::ReadInfoObjectAddress(CIECBufferReader& reader, std::uint32_t& ioa)
{
    return Succeeded(reader.ReadUInt(m_sizes.ioaOctets, ioa));
}

namespace {

// Bits 0-4 of the quality word.
constexpr std::uint32_t kIecQualityBits = 0x1F;

}  // namespace

// Starts from class 3 with substatus 0 and lets each condition lower or refine it. A value with no
// quality bits and kTimeFromFrame set gives 3 << 6, or 0xC0; with IV added it gives class 0,
// substatus 1, or 0x04.
std::uint8_t CIECAsduCodec::HostQuality(std::uint32_t quality, std::uint32_t flags)
{
    std::uint32_t cls = 3;
    // Tested in this order, indeterminate wins when both flags are set.
    if (flags & F::kDoubleIndeterminate) {
        cls = 0;
    } else if (flags & F::kDoubleIntermediate) {
        cls = 1;
    }
    std::uint32_t sub = 0;
    // IV outranks NT. Either one lowers an untouched class 3 to 0 but keeps a class set by the
    // double-point flags: intermediate with IV gives class 1, substatus 1, or 0x44. SB counts only
    // while the class is still 3.
    if (quality & Q::kIV) {
        sub = 1;
        if (cls == 3) cls = 0;
    } else if (quality & Q::kNT) {
        sub = 2;
        if (cls == 3) cls = 0;
    } else if ((quality & Q::kSB) && cls == 3) {
        sub = 1;
    }
    // The limit bits do not depend on the class, and BL outranks OV when both are set.
    const std::uint32_t limit = (quality & Q::kBL) ? 3 : (quality & Q::kOV) ? 2 : 0;
    // Class 3 without kTimeFromFrame gets substatus values of its own: a plain value gives 0xD8
    // instead of 0xC0, one with SB 0xDC instead of 0xC4. This must follow the choice of sub above,
    // which it remaps.
    if (cls == 3 && !(flags & F::kTimeFromFrame)) {
        if (sub == 0) {
            sub = 6;
        } else if (sub == 1) {
            sub = 7;
        }
    }
    return static_cast<std::uint8_t>((cls << 6) | (sub << 2) | limit);
}

bool CIECAsduCodec::ReadInfoElements(CIECBufferReader& reader, std::uint32_t typeId, CData& item)
{
    const SIECTypeInfo& info = TypeInfo(typeId);
    if (!info.IsDefined()) {
        m_log.Log(ELogCategory::Driver, "type %u is not defined\r\n", typeId);
        return false;
    }
    const HVALUE value = item.GetValue();
    // The value is given its shape before the loop, so that each element is decoded into an item
    // already prepared for the type.
    if (!hvSetArray(value, info.valueKind, info.elementCount)) {
        m_log.Log(ELogCategory::Driver, "[HVALUE] hvSetArray(%u, %u) failed\r\n", unsigned{info.valueKind},
                  unsigned{info.elementCount});
        return false;
    }
    // The list ends at the first 0 or at kIECMaxElements, so a full list needs no terminator. The
    // index i also selects the parameter belonging to the element.
    for (unsigned i = 0; i < kIECMaxElements && info.elements[i] != 0; ++i) {
        if (!m_elements.DecodeElement(info.elements[i], reader, item, static_cast<int>(i), info.parameters[i])) {
            return false;
        }
    }
    // Also an emptied value (a double point in its intermediate or indeterminate state) carries its
    // bad or uncertain quality.
    // Settings in the quality word are no IEC quality bits: such a value is not invalid for them.
    const std::uint32_t quality = info.settingsInQuality ? item.GetQuality() & ~kIecQualityBits : item.GetQuality();
    // Comes after the loop so that whatever the elements left in the quality and flags words is
    // taken into account.
    hvSetQuality(value, HostQuality(quality, item.GetFlags()));
    return true;
}

// Builds the folded item beside the queue and swaps it in only when it is complete. Objects at
// addresses 100, 101 and 102 become one item at address 100 with an array of three values.
bool CIECAsduCodec::GatherData(CIECBufferReader& reader, std::uint32_t typeId, CDataQueue& queue)
{
    const SIECTypeInfo& info = TypeInfo(typeId);
    if (info.trailingElement == 0) return true;
    // Held to the end of the method, so the count, the walk over the list and the final swap see
    // the same queue.
    CDataQueueLock hold(queue);
    if (queue.IsEmpty()) return true;

    // The common exit for failures below: it frees the unfinished item (null is allowed by delete)
    // and takes the count before RemoveAll, after which there would be nothing left to report.
    auto fail = [&](CData* gathered) {
        delete gathered;
        const std::size_t dropped = queue.GetCount();
        queue.RemoveAll();
        m_log.Log(ELogCategory::Driver, "Failed to gather data, %u objects dropped\r\n", static_cast<unsigned>(dropped));
        return false;
    };

    const CData* first = queue.GetHead();
    const std::uint32_t firstIoa = first->GetIOA();
    CData* gathered = new (std::nothrow) CData(*first, first->DataUnitId(), first->GetObjectType(), firstIoa);
    if (!gathered) {
        m_log.Log(ELogCategory::Driver, "Failed to gather data, out of memory allocating CData\r\n");
        return fail(nullptr);
    }
    const HVALUE array = gathered->GetValue();
    if (!array) {
        m_log.Log(ELogCategory::Driver, "Failed to gather data, out of memory allocating HVALUE\r\n");
        return fail(gathered);
    }
    const std::uint32_t count = static_cast<std::uint32_t>(queue.GetCount());
    if (!hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, count)) {
        m_log.Log(ELogCategory::Driver, "Failed to gather data, could not dimension HVALUE array with %u elements\r\n",
                  count);
        return fail(gathered);
    }
    std::uint32_t k = 0;
    for (const CData* item : queue.GetList()) {
        // The folded item keeps only the first address, so index k has to stand for firstIoa + k.
        // Addresses 100, 101, 103 fail at index 2 instead of passing the last value off as 102.
        if (item->GetIOA() != firstIoa + k) {
            m_log.Log(ELogCategory::Driver, "Failed to gather data, address at index %u is %u and not %u\r\n", k,
                      item->GetIOA(), firstIoa + k);
            return fail(gathered);
        }
        if (!SafeHVSetAtHVALUE(m_log, array, k, item->GetValue())) return fail(gathered);
        ++k;
    }
    // The reader now stands right behind the last object, where the trailing element begins. The
    // queue is still full here, so a failure can report the true number of dropped objects.
    if (!m_elements.DecodeElement(info.trailingElement, reader, *gathered, kIECTrailingElementIndex, 0)) {
        m_log.Log(ELogCategory::Driver, "Failed to gather data, error extracting final INFOELEMENT\r\n");
        return fail(gathered);
    }
    // The originals may go only now that their values are in the array. AddTail hands the new item
    // over to the queue.
    queue.RemoveAll();
    queue.AddTail(gathered);
    return true;
}

bool CIECAsduCodec::DecodeAsdu(CIECBufferReader& reader, SIECDataUnitId& id, CDataQueue& queue)
{
    if (!ReadDataUnitId(reader, id)) return false;
    const SIECTypeInfo& info = TypeInfo(id.typeId);
    if (!info.IsDefined()) {
        m_log.Log(ELogCategory::Driver, "type %u is not defined\r\n", unsigned{id.typeId});
        return false;
    }
    // Lives outside the loop because a sequence counts on from the previous object: a start of 500
    // with three objects gives 500, 501, 502 from a single address field. Types without an address
    // keep 0.
    std::uint32_t ioa = 0;
    for (std::uint32_t k = 0; k < id.Count(); ++k) {
        if (info.HasAddress()) {
            if (!id.IsSequence() || k == 0) {
                if (!ReadInfoObjectAddress(reader, ioa)) return false;
            } else {
                ++ioa;
            }
        }
        CData* item = new (std::nothrow) CData(m_log, id, id.typeId, ioa);
        if (!item) return false;
        if (!ReadInfoElements(reader, id.typeId, *item)) {
            // The item is not queued yet, so it is still owned here and would leak.
            delete item;
            return false;
        }
        queue.AddTail(item);
    }
    // GatherData folds the whole queue, not just the objects added here. For a type with a
    // trailing element the caller should pass an empty queue, since older items would join the
    // fold or break its run of addresses.
    return GatherData(reader, id.typeId, queue);
}

// --- Writing ---

bool CIECAsduCodec::App_AppendASDU(CBuffer& buffer, const SIECDataUnitId& id)
{
    const std::uint32_t caOctets = CommonAddressOctets();
    // Checked before anything is written, because AppendUInt would cut the address and direct the
    // ASDU to another station.
    if (!FitsOctets(id.commonAddress, caOctets)) {
        m_log.Log(ELogCategory::Driver, "App_AppendASDU failed, common address %u does not fit in %u octets\r\n",
                  unsigned{id.commonAddress}, caOctets);
        return false;
    }
    // Remembered so that a failure halfway leaves no partial identifier in the buffer.
    const std::uint32_t entry = buffer.GetLength();
    bool ok = Succeeded(buffer.AppendByte(id.typeId)) && Succeeded(buffer.AppendByte(id.vsq)) &&
              Succeeded(buffer.AppendByte(id.cot));
    if (ok && m_sizes.cotOctets > 1) ok = Succeeded(buffer.AppendByte(id.originator));
    ok = ok && AppendUInt(buffer, id.commonAddress, caOctets) && m_elements.WriteRecordAddress(buffer, id);
    if (!ok) buffer.SetLength(entry);
    return ok;
}

// With 2 octets, address 70000 is refused here; AppendUInt alone would send it as 4464.
bool CIECAsduCodec::App_AppendINFOOBJ(CBuffer& buffer, std::uint32_t ioa)
{
    if (!FitsOctets(ioa, m_sizes.ioaOctets)) {
        m_log.Log(ELogCategory::Driver, "App_AppendINFOOBJ failed, address %u does not fit in %u octets\r\n", ioa,
                  unsigned{m_sizes.ioaOctets});
        return false;
    }
    return AppendUInt(buffer, ioa, m_sizes.ioaOctets);
}

// The counterpart of the loop in ReadInfoElements. Elements written before a failure stay in the
// buffer; App_AppendData cuts them off, any other caller has to do so itself.
bool CIECAsduCodec::App_AppendINFOELEMENT(CBuffer& buffer, CData& item)
{
    const SIECTypeInfo& info = TypeInfo(item.GetObjectType());
    if (!info.IsDefined()) {
        m_log.Log(ELogCategory::Driver, "type %u is not defined\r\n", unsigned{item.GetObjectType()});
        return false;
    }
    for (unsigned i = 0; i < kIECMaxElements && info.elements[i] != 0; ++i) {
        if (!m_elements.EncodeElement(info.elements[i], buffer, item, static_cast<int>(i), info.parameters[i])) {
            return false;
        }
    }
    return true;
}

// Encodes into a scratch buffer and measures it, so the size cannot drift from what
// App_AppendINFOELEMENT writes. The object's address is not included.
std::uint32_t CIECAsduCodec::GetInfoObjectSize(CData& item)
{
    CBuffer scratch;
    return App_AppendINFOELEMENT(scratch, item) ? scratch.GetLength() : 0;
}

// Lock and rollback sit here so that AppendObjects can return at any point and leave its partial
// output behind.
bool CIECAsduCodec::App_AppendData(CBuffer& buffer, CDataQueue& queue)
{
    CDataQueueLock hold(queue);
    const std::uint32_t entry = buffer.GetLength();
    if (AppendObjects(buffer, queue)) return true;
    buffer.SetLength(entry);
    return false;
}

bool CIECAsduCodec::AppendObjects(CBuffer& buffer, CDataQueue& queue)
{
    if (queue.IsEmpty()) {
        m_log.Log(ELogCategory::Driver, "App_AppendData failed, data list is empty\r\n");
        return false;
    }
    CData* first = queue.GetHead();
    const SIECTypeInfo& info = TypeInfo(first->GetObjectType());
    if (!info.IsDefined() || !info.Has(EIECTypeFlag::Writable)) {
        m_log.Log(ELogCategory::Driver, "App_AppendData failed, type %u is not writable\r\n",
                  unsigned{first->GetObjectType()});
        return false;
    }
    const SIECDataUnitId& id = first->DataUnitId();
    const std::uint32_t count = id.Count();
    const std::size_t queued = queue.GetCount();
    // A count of 3 with two items queued is refused, as the receiver would expect an object that
    // never comes. A count of 0 passes for any queue length: the loop then writes no objects.
    if (count != 0 && count != queued) {
        m_log.Log(ELogCategory::Driver, "App_AppendData failed, ASDU count mismatch (%d!=%d)\r\n", static_cast<int>(count),
                  static_cast<int>(queued));
        return false;
    }
    if (!App_AppendASDU(buffer, id)) {
        m_log.Log(ELogCategory::Driver, "App_AppendData failed, App_AppendASDU failed\r\n");
        return false;
    }
    const bool sequence = id.IsSequence();
    const bool addressed = info.HasAddress();
    const std::uint32_t firstIoa = first->GetIOA();
    // A sequence has its one address in front of all objects; otherwise the loop writes an address
    // before each object.
    if (sequence && addressed && !App_AppendINFOOBJ(buffer, firstIoa)) {
        m_log.Log(ELogCategory::Driver, "App_AppendData failed, first App_AppendINFOOBJ failed\r\n");
        return false;
    }
    auto position = queue.GetList().begin();
    for (std::uint32_t k = 0; k < count; ++k, ++position) {
        if (position == queue.GetList().end()) {
            m_log.Log(ELogCategory::Driver, "App_AppendData failed, pos is null on index %u\r\n", k);
            return false;
        }
        CData* item = *position;
        if (!item) {
            m_log.Log(ELogCategory::Driver, "App_AppendData failed, pData null on index %u\r\n", k);
            return false;
        }
        if (sequence && addressed) {
            // A sequence carries one address: an object out of order would go out under another's.
            if (item->GetIOA() != firstIoa + k) {
                m_log.Log(ELogCategory::Driver, "App_AppendData failed, IOAddress(%u) != data address(%u)\r\n",
                          firstIoa + k, item->GetIOA());
                return false;
            }
        } else if (addressed && !App_AppendINFOOBJ(buffer, item->GetIOA())) {
            m_log.Log(ELogCategory::Driver, "App_AppendData failed, App_AppendINFOOBJ failed for address %u\r\n",
                      item->GetIOA());
            return false;
        }
        if (!App_AppendINFOELEMENT(buffer, *item)) {
            m_log.Log(ELogCategory::Driver, "App_AppendData failed, App_AppendINFOELEMENT failed for address %u\r\n",
                      item->GetIOA());
            return false;
        }
    }
    return true;
}

bool CIECAsduCodec::MakeDataUnitId(SIECDataUnitId& id, std::uint32_t commonAddress, std::uint8_t cause,
                                   std::uint32_t typeId, std::uint32_t count, std::uint8_t recordAddress)
{
    // The count shares the VSQ octet with the SQ bit, which leaves it 7 bits and a maximum of 127.
    if (count >= 128 || typeId == 0 || typeId > 255) return false;
    const SIECTypeInfo& info = TypeInfo(typeId);
    bool sequence = false;
    // The Sequence flag is asked first, so a type with both flags is sent as a sequence, and
    // AppendObjects will then insist on consecutive addresses. A count of 0 or 1 leaves SQ clear.
    if (count >= 2) {
        if (info.Has(EIECTypeFlag::Sequence)) {
            sequence = true;
        } else if (!info.Has(EIECTypeFlag::MultipleObjects)) {
            return false;
        }
    }
    const std::uint32_t caOctets = CommonAddressOctets();
    // FitsOctets alone is not enough: 3 or 4 octets would admit values that the 16-bit field in
    // the identifier cannot hold.
    if (commonAddress > 0xFFFF || !FitsOctets(commonAddress, caOctets)) {
        m_log.Log(ELogCategory::Driver, "MakeDataUnitId failed, common address %u does not fit in %u octets\r\n",
                  commonAddress, caOctets);
        return false;
    }
    // Assigned only after all checks, so a refused call leaves the caller's identifier untouched.
    id = SIECDataUnitId{};
    id.typeId = static_cast<std::uint8_t>(typeId);
    id.vsq = static_cast<std::uint8_t>(count | (sequence ? SIECDataUnitId::kSequenceBit : 0));
    id.cot = cause;
    id.originator = 0;
    id.commonAddress = static_cast<std::uint16_t>(commonAddress);
    id.recordAddress = recordAddress;
    return true;
}
