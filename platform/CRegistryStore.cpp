/*
 * Reads typed key/value text into a flat list and answers lookups from it. Load clears the store,
 * has CTrustedFile read the file and passes the text to Parse; the Query methods go through Find
 * and then check the type. Parse collects into a local list and stores it only after the last line
 * was accepted, so a malformed line leaves the store empty.
 */
#include "platform/CRegistryStore.h"

#include "platform/CTrustedFile.h"
#include "platform/Format.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

#include <cstdlib>

namespace platform {

namespace {

// One value text after "string:": a quoted text with its escapes, or the bare (trimmed) rest.
bool ParseStringValue(std::string_view text, std::string& out)
{
    out.clear();
    // A bare text is taken literally, backslashes included; only one that starts with a quote has
    // escapes. So "a\"b" gives a"b.
    if (text.empty() || text.front() != '"') {
        out.assign(text.data(), text.size());
        return true;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // A backslash may precede only a quote or another backslash, so a quoted C:\temp is
            // malformed and has to be written C:\\temp.
            if (i + 1 >= text.size() || (text[i + 1] != '"' && text[i + 1] != '\\')) return false;
            out += text[++i];
        } else if (c == '"') {
            return i + 1 == text.size();  // nothing may follow the closing quote
        } else {
            out += c;
        }
    }
    return false;  // no closing quote
}

}  // namespace

std::string CRegistryStore::DefaultPath()
{
    const char* path = std::getenv(kPathVariable);
    if (path && *path) return path;
    return kDefaultPath;
}

CRegistryStore::ELoad CRegistryStore::Load(const std::string& path, std::string& reason)
{
    m_values.clear();
    reason.clear();
    CTrustedFile file;
    switch (file.Read(path.empty() ? DefaultPath() : path, {kMaxFileSize})) {
    case CTrustedFile::EResult::Read:
        break;
    case CTrustedFile::EResult::Missing:
        return ELoad::Missing;
    case CTrustedFile::EResult::Refused:
        reason = file.Message("registry file");
        return ELoad::Ignored;
    case CTrustedFile::EResult::Failed:
        reason = file.Message("registry file");
        return ELoad::Failed;
    }
    std::string why;
    if (!Parse(file.Text(), why)) {
        reason = Format("registry file '%s' ignored: %s", file.Path().c_str(), why.c_str());
        return ELoad::Ignored;
    }
    return ELoad::Loaded;
}

bool CRegistryStore::Parse(const std::string& text, std::string& reason)
{
    m_values.clear();
    reason.clear();
    std::vector<SValue> values;
    std::string key;
    bool inKey = false;
    unsigned lineNumber = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = TrimAscii(line);
        // Only whole lines are comments: in x = string:a # b the value is a # b. A NUL inside a
        // comment line passes, as that check comes later.
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            if (end == text.size()) break;
            continue;
        }
        auto fail = [&](const char* what) {
            reason = Format("line %u: %s", lineNumber, what);
            return false;
        };
        if (line.find('\0') != std::string_view::npos) return fail("a NUL character");
        if (line.front() == '[') {
            // Three characters are the shortest key with its brackets, [a]. A blank between
            // brackets has that size too and is caught after trimming.
            if (line.back() != ']' || line.size() < 3) return fail("a key must be written as [name]");
            key.assign(TrimAscii(line.substr(1, line.size() - 2)));
            if (key.empty()) return fail("a key must be written as [name]");
            // A key is kept only as text to copy into the values after it, so one without values
            // leaves no trace, and the same header may come again later.
            inKey = true;
        } else {
            if (!inKey) return fail("a value before the first [key]");
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos) return fail("expected name = type:value");
            const std::string_view name = TrimAscii(line.substr(0, equals));
            const std::string_view typed = TrimAscii(line.substr(equals + 1));
            if (name.empty()) return fail("a value without a name");
            SValue value;
            value.key = key;
            value.name.assign(name);
            // The offsets 6 and 7 below are the lengths of the prefixes dword: and string:, whose
            // case does not matter.
            if (StartsWithNoCase(typed, "dword:")) {
                const std::string_view number = TrimAscii(typed.substr(6));
                if (!ParseUInt32(number, value.dword, 0)) return fail("a dword must be a number from 0 to 4294967295");
                value.type = EType::Dword;
            } else if (StartsWithNoCase(typed, "string:")) {
                if (!ParseStringValue(TrimAscii(typed.substr(7)), value.text)) return fail("a badly quoted string");
                value.type = EType::String;
            } else {
                return fail("the type must be dword: or string:");
            }
            // A repeated name overwrites the earlier entry in place, type included: x = dword:1
            // followed by X = string:b leaves one string, and QueryDword for x then returns false.
            bool replaced = false;
            for (SValue& old : values) {
                if (EqualsNoCase(old.key, value.key) && EqualsNoCase(old.name, value.name)) {
                    old = value;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) values.push_back(std::move(value));
        }
        if (end == text.size()) break;
    }
    m_values = std::move(values);
    return true;
}

// The pointer refers into m_values, so the next Load or Parse invalidates it.
const CRegistryStore::SValue* CRegistryStore::Find(const char* key, const char* name) const
{
    if (!key || !name) return nullptr;
    for (const SValue& value : m_values) {
        if (EqualsNoCase(value.key, key) && EqualsNoCase(value.name, name)) return &value;
    }
    return nullptr;
}

// On false, out is untouched, so a default put there beforehand survives.
bool CRegistryStore::QueryDword(const char* key, const char* name, std::uint32_t& out) const
{
    const SValue* value = Find(key, name);
    if (!value || value->type != EType::Dword) return false;
    out = value->dword;
    return true;
}

bool CRegistryStore::QueryString(const char* key, const char* name, std::string& out, std::size_t maxOctets) const
{
    const SValue* value = Find(key, name);
    if (!value || value->type != EType::String) return false;
    // A longer text is cut without notice: with maxOctets 4, abcdef becomes abcd and the result is
    // still true.
    out = value->text.substr(0, maxOctets);
    return true;
}

}  // namespace platform
