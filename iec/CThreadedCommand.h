#pragma once
// A command that the threaded command manager runs on its worker thread (the 102 record commands).

#include "kit/SIORequest.h"

#include <cstdint>

class CThreadedCommand {
public:
    // Runs the command for the host's request; the result goes to the host's write. Once the command
    // called CompleteThreadedCall the host's call has returned: the request must not be used after.
    virtual std::int32_t Run(SIORequest* request) = 0;

protected:
    ~CThreadedCommand() = default;
};
