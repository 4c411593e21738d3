#pragma once
// A modem list file of the test's own: written to a private temporary folder with mode 0600 and
// made the list in use through PELORIN_MODEMS_CONF for the object's life (the previous value comes
// back at the end).
//
//     CModemListFile modems("[modem 7]\nname = Line A\ndevice = " + pty.SlavePath() + "\n");

#include "tests/support/CTestFile.h"

#include <string>

class CModemListFile : public CTestFile {
public:
    explicit CModemListFile(const std::string& text);

    // Writes the file anew (the list is read at every use).
    void Rewrite(const std::string& text) const { Write(text); }
};
