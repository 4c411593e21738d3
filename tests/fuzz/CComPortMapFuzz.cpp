// Fuzz target of the COM port map's text parser, CComPortMap::LoadText.
//
// Properties, besides "no crash, no sanitizer finding":
// - every mapping names a port that the text spells "COMn", and its device is an absolute path
//   without control characters or blanks at its ends;
// - there are no more mappings, and no more warnings, than lines;
// - the mappings written out again as "COMn = device" lines read back to the same map, with no
//   warning; loading replaces what was there before.
#include "platform/CComPortMap.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

using fuzz::Check;
using platform::CComPortMap;

constexpr std::uint32_t kNotListed = 2;
constexpr std::uint32_t kLargestPort = 65535;
// Mapped before each case: the load must replace the map, not add to it.
constexpr std::uint16_t kEarlierPort = 99;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every number that follows "com" (any case) in the text and can be a port, and the first few ports.
std::set<std::uint16_t> CandidatePorts(std::string_view text)
{
    std::set<std::uint16_t> ports;
    for (std::uint16_t port = 1; port <= 16; ++port) ports.insert(port);
    for (std::size_t i = 0; i + 3 < text.size(); ++i) {
        if (Lower(text[i]) != 'c' || Lower(text[i + 1]) != 'o' || Lower(text[i + 2]) != 'm') continue;
        std::uint32_t value = 0;
        for (std::size_t j = i + 3; j < text.size() && text[j] >= '0' && text[j] <= '9' && value <= kLargestPort; ++j) {
            value = value * 10 + static_cast<std::uint32_t>(text[j] - '0');
        }
        if (value >= 1 && value <= kLargestPort) ports.insert(static_cast<std::uint16_t>(value));
    }
    return ports;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::map<std::uint16_t, std::string> Mappings(const CComPortMap& map, const std::set<std::uint16_t>& ports)
{
    std::map<std::uint16_t, std::string> found;
    for (std::uint16_t port : ports) {
        std::string device;
        const std::uint32_t result = map.Find(port, device);
        Check(result == 0 || result == kNotListed, "Find gives 0 or 2");
        if (result == 0) found[port] = device;
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

    CComPortMap map;
    map.LoadText("COM" + std::to_string(kEarlierPort) + " = /dev/before\n");
    map.LoadText(text);
    Check(map.Problem().empty(), "LoadText reports no problem");
    Check(map.Size() <= lines, "no more mappings than lines");
    Check(map.Warnings().size() <= lines, "no more warnings than lines");
    for (const std::string& warning : map.Warnings()) {
        Check(warning.rfind("(text):", 0) == 0, "a warning names its source and line");
    }
    std::string device;
    Check(map.Find(0, device) == kNotListed, "port 0 is never listed");

    const std::set<std::uint16_t> candidates = CandidatePorts(text);
    const std::map<std::uint16_t, std::string> found = Mappings(map, candidates);
    if (candidates.count(kEarlierPort) == 0) {
        Check(map.Find(kEarlierPort, device) == kNotListed, "loading replaces the earlier map");
    }
    Check(found.size() == map.Size(), "every mapping names a port that the text spells");
    std::string written;
    for (const auto& [port, path] : found) {
        Check(!path.empty() && path.front() == '/', "a device is an absolute path");
        Check(!HasControlCharacter(path), "a device holds no control characters");
        Check(!IsBlank(path.back()), "a device has no blanks at its end");
        written += "com" + std::to_string(port) + " = " + path + "\n";
    }

    CComPortMap again;
    again.LoadText(written);
    Check(again.Warnings().empty(), "the mappings written out read without a warning");
    Check(again.Size() == found.size() && Mappings(again, CandidatePorts(written)) == found,
          "the mappings written out read back to the same map");
    return 0;
}
