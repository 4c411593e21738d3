#pragma once

#include <cstdint>

// Octet sizes of the address fields, read once when the protocol host is created. Every link frame
// and every ASDU of the host is built and read with them.
struct SIECFieldSizes
{
    uint8_t linkAddressOctets = 1;    // "IEC.Octets.SlaveAddress" (1..2; 0 = no address)
    uint8_t cotOctets = 1;            // "IEC.Octets.COT" (1..2): 2 adds the originator address
    uint8_t ioaOctets = 2;            // "IEC.Octets.INFOOBJ" (1..3)
    int32_t commonAddressOctets = 1;  // "IEC.Octets.CommonAddress"; -1 is replaced by the link octets
    int32_t protocol = 0;             // the host's protocol code (EIECProtocol)
};
