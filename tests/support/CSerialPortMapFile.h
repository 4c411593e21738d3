#pragma once
// A COM port map file of the test's own: written to a private temporary folder with mode 0600 and
// made the map in use through PELORIN_PORTS_CONF for the object's life (the previous value comes
// back at the end).
//
//     CSerialPtyPair pty;
//     CSerialPortMapFile map({{7, pty.SlavePath()}});   // COM7 is the pseudo-terminal

#include "tests/support/CTestFile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CSerialPortMapFile : public CTestFile {
public:
    // One "COMn = device" line per entry.
    explicit CSerialPortMapFile(const std::vector<std::pair<std::uint16_t, std::string>>& ports);
    // The file holds text as given.
    explicit CSerialPortMapFile(const std::string& text);
};
