#pragma once

#include "tests/support/CTestStation.h"

#include <string>
#include <vector>

// The calls that the host made on a test station: its own I/O thread runs meanwhile and activates
// it whenever the scheduler lets it, so those calls are left out.
inline std::vector<std::string> RoutedCalls(CTestStation& station)
{
    std::vector<std::string> calls;
    for (const std::string& call : station.Calls()) {
        if (call != "Activate" && call != "OnDeactivated") calls.push_back(call);
    }
    return calls;
}
