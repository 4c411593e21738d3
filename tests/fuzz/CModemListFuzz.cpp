// Fuzz target of the modem list's parser, CModemList::Parse.
//
// Properties, besides "no crash, no sanitizer finding":
// - a refused text leaves the list empty and names a line of the text (or the text as a whole);
// - an accepted list has unique ids that are not 0, an absolute device without control characters
//   in every entry, numbers from 1, and no more entries than section headers;
// - an accepted list written out again reads back to the same entries; a second parse of the text
//   gives the same result.
#include "platform/CModemList.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

using fuzz::Check;
using platform::CModemList;
using platform::SModemEntry;

bool HasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool Same(const SModemEntry& a, const SModemEntry& b)
{
    return a.PermanentId == b.PermanentId && a.Name == b.Name && a.Device == b.Device && a.Speed == b.Speed &&
           a.Init == b.Init && a.Dial == b.Dial && a.CommandTimeoutMs == b.CommandTimeoutMs &&
           a.DialTimeoutSec == b.DialTimeoutSec;
}

std::string Write(const CModemList& list)
{
    std::string text;
    for (const SModemEntry& entry : list.Entries()) {
        text += "[modem " + std::to_string(entry.PermanentId) + "]\n";
        text += "name = " + entry.Name + "\n";
        text += "device = " + entry.Device + "\n";
        text += "speed = " + std::to_string(entry.Speed) + "\n";
        text += "init = " + entry.Init + "\n";
        text += "dial = " + entry.Dial + "\n";
        text += "command-timeout-ms = " + std::to_string(entry.CommandTimeoutMs) + "\n";
        text += "dial-timeout-sec = " + std::to_string(entry.DialTimeoutSec) + "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CModemList list;
    const bool accepted = list.Parse(text);
    if (!accepted) {
        Check(list.Entries().empty(), "a refused list has no entries");
        Check(list.Problem().find("modem list '(text)'") == 0, "the problem names the list");
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        const std::size_t at = list.Problem().find(" line ");
        if (at != std::string::npos) {
            const unsigned line = static_cast<unsigned>(std::strtoul(list.Problem().c_str() + at + 6, nullptr, 10));
            Check(line >= 1 && line <= lines, "the problem names a line of the text");
        }
        return 0;
    }
    Check(list.Problem().empty(), "an accepted list has no problem");
    const std::size_t headers = static_cast<std::size_t>(std::count(text.begin(), text.end(), '['));
    Check(list.Entries().size() <= headers, "no more entries than section headers");
    std::set<std::uint32_t> ids;
    for (const SModemEntry& entry : list.Entries()) {
        Check(entry.PermanentId != 0, "no id 0");
        Check(ids.insert(entry.PermanentId).second, "ids are unique");
        Check(!entry.Device.empty() && entry.Device.front() == '/', "the device is an absolute path");
        Check(!HasControlCharacter(entry.Device) && !HasControlCharacter(entry.Init) &&
                  !HasControlCharacter(entry.Dial) && !HasControlCharacter(entry.Name),
              "no control characters");
        Check(!entry.Dial.empty() && !entry.Name.empty(), "a dial command and a name");
        Check(entry.Speed != 0 && entry.CommandTimeoutMs != 0 && entry.DialTimeoutSec != 0, "numbers from 1");
    }
    // Values that hold " #" would start a comment when written out; those lists are not rewritten.
    bool rewritable = true;
    for (const SModemEntry& entry : list.Entries()) {
        for (const std::string* value : {&entry.Name, &entry.Device, &entry.Init, &entry.Dial}) {
            if (value->empty()) continue;
            if (value->find(" #") != std::string::npos || value->find("\t#") != std::string::npos ||
                value->front() == '#' || value->back() == ' ' || value->back() == '\t') {
                rewritable = false;
            }
        }
    }
    if (rewritable) {
        CModemList again;
        Check(again.Parse(Write(list)), "the list written out is accepted");
        Check(again.Entries().size() == list.Entries().size(), "the same number of entries");
        for (std::size_t i = 0; i < list.Entries().size(); ++i) {
            Check(Same(again.Entries()[i], list.Entries()[i]), "the same entries");
        }
    }
    CModemList second;
    Check(second.Parse(text) && second.Entries().size() == list.Entries().size(), "a second parse agrees");
    return 0;
}
