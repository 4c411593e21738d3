/*
 * Writes the given text during construction, so the list exists at once.
 */
#include "tests/support/CModemListFile.h"

#include "platform/CModemList.h"

CModemListFile::CModemListFile(const std::string& text)
    : CTestFile("modems", "modems.conf", platform::kModemListEnvironment)
{
    Write(text);
}
