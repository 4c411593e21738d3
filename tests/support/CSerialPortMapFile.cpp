/*
 * Turns port and device pairs into the text of a COM port map and hands it to the base class for
 * writing; an entry of 7 and /dev/pts/3 becomes "COM7 = /dev/pts/3".
 */
#include "tests/support/CSerialPortMapFile.h"

#include "platform/CComPortMap.h"

namespace {

std::string MapText(const std::vector<std::pair<std::uint16_t, std::string>>& ports)
{
    std::string text = "# written by the test\n";
    for (const auto& [port, device] : ports) text += "COM" + std::to_string(port) + " = " + device + "\n";
    return text;
}

} // namespace

CSerialPortMapFile::CSerialPortMapFile(const std::vector<std::pair<std::uint16_t, std::string>>& ports)
    : CSerialPortMapFile(MapText(ports))
{
}

CSerialPortMapFile::CSerialPortMapFile(const std::string& text)
    : CTestFile("ports", "ports.conf", platform::kComPortMapEnvironment)
{
    Write(text);
}
