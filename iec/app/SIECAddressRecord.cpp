/*
 * Checks the parts of a dotted address against the host's octet count and composes them into one
 * number. AddressRecordToIoa handles the single-octet case itself and passes two and three octets
 * on to the other two functions. Each function writes ioa only when it returns true, so a refused
 * address leaves the caller's variable untouched.
 */
#include "iec/app/SIECAddressRecord.h"

namespace {

constexpr std::uint32_t kOctetMax = 0xFF;
constexpr std::uint32_t kIoa16Limit = 0x10000;
constexpr std::uint32_t kIoa24Max = 0xFFFFFF;

}  // namespace

bool AddressRecordToIoa16(const SIECAddressRecord& record, std::uint32_t& ioa)
{
    if (record.hasThird) return false;
    if (!record.hasSecond) {
        if (record.first >= kIoa16Limit) return false;
        ioa = record.first;
        return true;
    }
    if (record.first > kOctetMax || record.second > kOctetMax) return false;
    ioa = record.first * 256u + record.second;
    return true;
}

bool AddressRecordToIoa24(const SIECAddressRecord& record, std::uint32_t& ioa)
{
    if (!record.hasSecond) {
        if (record.hasThird || record.first > kIoa24Max) return false;
        ioa = record.first;
        return true;
    }
    if (record.first > kOctetMax) return false;
    if (!record.hasThird) {
        // The second part is 16 bits wide and needs no check here; 1.2 gives 65538, where two
        // octets give 258.
        ioa = record.first * 65536u + record.second;
        return true;
    }
    if (record.second > kOctetMax) return false;
    ioa = (record.first * 256u + record.second) * 256u + record.third;
    return true;
}

bool AddressRecordToIoa(std::uint32_t octets, const SIECAddressRecord& record, std::uint32_t& ioa)
{
    switch (octets) {
    case 1:
        if (record.hasSecond || record.hasThird || record.first > kOctetMax) return false;
        ioa = record.first;
        return true;
    case 2: return AddressRecordToIoa16(record, ioa);
    case 3: return AddressRecordToIoa24(record, ioa);
    default: return false;
    }
}
