#pragma once
// One send-and-receive request that IIOInterface::Transact hands to the connection thread.
// The fields are guarded by the request manager's slot lock while the request is pending.

#include "kit/IOCom.h"
#include "kit/STransactCounters.h"

class CBuffer;

struct STransactRequest {
    // The frame to write; null: receive only.
    CBuffer* Send = nullptr;
    // Where the reply frame goes; null: send only.
    CBuffer* Reply = nullptr;
    HRESULT Result = E_FAIL;
    // Set while the connection thread executes it.
    bool Busy = false;
    STransactCounters Counters;
};
