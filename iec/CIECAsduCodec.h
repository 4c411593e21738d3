#pragma once
// The ASDU operations of a protocol host: reading a data unit identifier and the objects that
// follow it into CData items, folding the objects of a type with a trailing element into one item,
// and writing a whole ASDU from a queue of items. The structure of each type comes from the host's
// type table; the elements are coded by the variant's element codec.
//
// The codec keeps no state: it is made on the host's field sizes, type table and element codec for
// one call or a run of calls, on whatever thread the caller runs. Messages go to category DRIVER.

#include "iec/SIECFieldSizes.h"
#include "iec/SIECTypeInfo.h"
#include "kit/TIOApi.h"

#include <cstdint>

class CBuffer;
class CData;
class CDataQueue;
class CIECBufferReader;
class IIECElementCodec;
struct SIECDataUnitId;

class CIECAsduCodec {
public:
    // log: the object whose logging call the messages use. All references must outlive the codec.
    CIECAsduCodec(const TIOApi<CIOGlobals>& log, const SIECFieldSizes& sizes,
                  const SIECTypeInfo (&table)[kIECTypeTableSize], IIECElementCodec& elements);

    // The type table entry of a type id.
    const SIECTypeInfo& TypeInfo(std::uint32_t typeId) const;
    // Octets of the common address (a negative setting means as many as the link address).
    std::uint32_t CommonAddressOctets() const;

    // --- Reading ---

    // Type, VSQ and cause; the originator when two COT octets are used (else id keeps what the
    // caller put there); the common address; the variant's record address. False on a short read.
    bool ReadDataUnitId(CIECBufferReader& reader, SIECDataUnitId& id);
    // One information object address ("IEC.Octets.INFOOBJ" octets).
    bool ReadInfoObjectAddress(CIECBufferReader& reader, std::uint32_t& ioa);
    // Decodes one object's elements into the item's value (given the type's value kind first) and
    // sets the value's host quality byte from the item's quality and flags words. An undefined type
    // or a failing element fails the object.
    bool ReadInfoElements(CIECBufferReader& reader, std::uint32_t typeId, CData& item);
    // After the last object of a type with a trailing element: folds the queued items into one item
    // whose value is an array of their values and decodes the trailing element into it. Without a
    // trailing element, or with an empty queue, nothing happens (true). A failure empties the queue
    // (logging how many objects it dropped), so that no counter is delivered without its time.
    bool GatherData(CIECBufferReader& reader, std::uint32_t typeId, CDataQueue& queue);
    // A whole ASDU as a station's parser reads it: the identifier, then per object its IOA, a CData
    // in the data-unit form and ReadInfoElements, appended to queue; then GatherData. False (queue
    // as far as it got, id as read) at the first failure.
    bool DecodeAsdu(CIECBufferReader& reader, SIECDataUnitId& id, CDataQueue& queue);

    // --- Writing ---

    // One complete ASDU from the queue's items (under the queue's lock); the first item decides the
    // type, the identifier and the first address. All or nothing: a failure cuts the buffer back to
    // its length at entry.
    bool App_AppendData(CBuffer& buffer, CDataQueue& queue);
    // The identifier: type, VSQ, cause, originator (two COT octets), common address, record address.
    // A common address too large for its octets is refused with a log line.
    bool App_AppendASDU(CBuffer& buffer, const SIECDataUnitId& id);
    // One IOA; an address too large for "IEC.Octets.INFOOBJ" octets is refused with a log line.
    bool App_AppendINFOOBJ(CBuffer& buffer, std::uint32_t ioa);
    // The elements of one item, by its object type (an undefined type fails).
    bool App_AppendINFOELEMENT(CBuffer& buffer, CData& item);
    // The length of the item's encoded elements; 0 when they cannot be encoded.
    std::uint32_t GetInfoObjectSize(CData& item);
    // An identifier for an ASDU to send: refuses a count of 128 or more, a type id of 0 or above
    // 255, a count of two or more for a type that allows only one object, and a common address too
    // large for its octets. SQ is set for a type that may be sent as a sequence.
    bool MakeDataUnitId(SIECDataUnitId& id, std::uint32_t commonAddress, std::uint8_t cause, std::uint32_t typeId,
                        std::uint32_t count, std::uint8_t recordAddress);

    // The host quality byte of a decoded item (bits 7-6 class, 5-2 substatus, 1-0 limit).
    static std::uint8_t HostQuality(std::uint32_t quality, std::uint32_t flags);

private:
    bool AppendObjects(CBuffer& buffer, CDataQueue& queue);
    static bool AppendUInt(CBuffer& buffer, std::uint32_t value, std::uint32_t octets);

    const TIOApi<CIOGlobals>& m_log;
    const SIECFieldSizes& m_sizes;
    const SIECTypeInfo (&m_table)[kIECTypeTableSize];
    IIECElementCodec& m_elements;
};
