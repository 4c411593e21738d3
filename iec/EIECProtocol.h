#pragma once

#include <cstdint>

// The protocol role of a driver instance ("IEC.Protocol"). The codes are the stored values.
enum class EIECProtocol : std::int32_t {
    Master101 = 101,          // IEC 60870-5-101 master, unbalanced
    Master102 = 102,          // IEC 60870-5-102 master
    Master104 = 104,          // IEC 60870-5-104 master
    Master102Ziv = 1001,      // IEC 60870-5-102 master with the ZIV extensions
    Slave101 = 1002,          // IEC 60870-5-101 slave, unbalanced
    Master101Balanced = 1003, // IEC 60870-5-101 master, balanced
    Slave101Balanced = 1004,  // IEC 60870-5-101 slave, balanced
    Slave104 = 1005,          // IEC 60870-5-104 slave
};
