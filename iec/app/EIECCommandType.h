#pragma once

#include <cstdint>

// The command types of tag items; 7 to 13 are the same commands with a CP56Time2a time tag. Together
// with the object types (EIECObjectType, 14 to 20) they form the unified type code of tag addresses.
enum class EIECCommandType : std::int32_t {
    SC = 0,   // single command (C_SC_NA_1)
    DC = 1,   // double command (C_DC_NA_1)
    RC = 2,   // regulating step command (C_RC_NA_1)
    SEn = 3,  // set-point, normalised (C_SE_NA_1)
    SEs = 4,  // set-point, scaled (C_SE_NB_1)
    SEf = 5,  // set-point, short floating point (C_SE_NC_1)
    CBO = 6,  // bitstring of 32 bits (C_BO_NA_1)
    SCt = 7,  // the same with time tag (C_SC_TA_1 ...)
    DCt = 8,
    RCt = 9,
    SEnt = 10,
    SEst = 11,
    SEft = 12,
    CBOt = 13,
};
