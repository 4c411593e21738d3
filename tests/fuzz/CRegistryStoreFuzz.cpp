// Fuzz target of the registry store's file parser, CRegistryStore::Parse (the text of the file; Load
// adds only the trust checks and the read).
//
// Properties, besides "no crash, no sanitizer finding":
// - a refused text leaves the store empty and says "line N: ..." for a line of the text;
// - an accepted text holds each key and name once (compared without regard to case), every value
//   is found under its key and name in any case, and the typed queries answer by type;
// - the values written out again (keys as [key], texts quoted with their escapes) read back to the
//   very same values.
#include "platform/CRegistryStore.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::Check;
using platform::CRegistryStore;

constexpr std::size_t kShortQuery = 3;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Flipped(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool SameValues(const std::vector<CRegistryStore::SValue>& a, const std::vector<CRegistryStore::SValue>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.key == y.key && x.name == y.name && x.type == y.type && x.dword == y.dword && x.text == y.text;
    });
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The values as a file: a [key] line whenever the key changes, then "name = type:value".
std::string Written(const std::vector<CRegistryStore::SValue>& values)
{
    std::string out = "; written again\n";
    const std::string* key = nullptr;
    for (const CRegistryStore::SValue& value : values) {
        if (!key || *key != value.key) out += "[" + value.key + "]\n";
        key = &value.key;
        out += value.name + " = ";
        out += value.type == CRegistryStore::EType::Dword ? "dword:" + std::to_string(value.dword)
                                                          : "string:" + Quoted(value.text);
        out += "\n";
    }
    return out;
}

void CheckQueries(const CRegistryStore& store)
{
    const std::vector<CRegistryStore::SValue>& values = store.Values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const CRegistryStore::SValue& value = values[i];
        Check(!value.key.empty() && !value.name.empty(), "a value has a key and a name");
        for (std::size_t j = 0; j < i; ++j) {
            Check(!(SameNoCase(values[j].key, value.key) && SameNoCase(values[j].name, value.name)),
                  "a name is held once under its key");
        }
        const std::string key = Flipped(value.key);
        const std::string name = Flipped(value.name);
        Check(store.Find(key.c_str(), name.c_str()) == &value, "a value is found by key and name in any case");

        std::uint32_t dword = 0;
        std::string text;
        const bool isDword = value.type == CRegistryStore::EType::Dword;
        Check(store.QueryDword(key.c_str(), name.c_str(), dword) == isDword, "QueryDword answers by type");
        Check(store.QueryString(key.c_str(), name.c_str(), text) == !isDword, "QueryString answers by type");
        if (isDword) {
            Check(dword == value.dword, "QueryDword gives the value");
        } else {
            Check(text == value.text.substr(0, 1024), "QueryString gives the text");
            Check(store.QueryString(key.c_str(), name.c_str(), text, kShortQuery) && text == value.text.substr(0, kShortQuery),
                  "QueryString gives at most the octets asked for");
        }
    }
    Check(store.Find(nullptr, "x") == nullptr && store.Find("x", nullptr) == nullptr, "null key or name finds nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CRegistryStore store;
    std::string reason;
    Check(store.Parse("[Before]\nValue = dword:1\n", reason), "the starting text reads");

    if (!store.Parse(text, reason)) {
        Check(store.Values().empty(), "a refused text leaves the store empty");
        unsigned line = 0;
        int consumed = 0;
        Check(std::sscanf(reason.c_str(), "line %u: %n", &line, &consumed) == 1 && consumed > 0,
              "a refused text names its line");
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        Check(line >= 1 && line <= lines, "the line named is a line of the text");
        return 0;
    }
    Check(reason.empty(), "an accepted text gives no reason");
    CheckQueries(store);

    const std::string written = Written(store.Values());
    CRegistryStore again;
    Check(again.Parse(written, reason), "the values written out read again");
    Check(SameValues(again.Values(), store.Values()), "the values written out read back to the same values");
    return 0;
}
