#include "platform/CRegistryStore.h"

#include "platform/Format.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// One value text after "string:": a quoted text with its escapes, or the bare (trimmed) rest.
bool ParseStringValue(std::string_view text, std::string& out)
{
    out.clear();
    if (text.empty() || text.front() != '"') {
        out.assign(text.data(), text.size());
        return true;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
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

bool CRegistryStore::IsTrusted(uid_t owner, mode_t mode, uid_t currentUser, std::string& reason)
{
    reason.clear();
    if (!S_ISREG(mode)) {
        reason = "it is not a regular file";
        return false;
    }
    if (owner != 0 && owner != currentUser) {
        reason = Format("it is owned by user %u, neither root nor the driver's user %u", static_cast<unsigned>(owner),
                        static_cast<unsigned>(currentUser));
        return false;
    }
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = Format("it is writable by %s (mode %04o)", (mode & S_IWOTH) != 0 ? "others" : "its group",
                        static_cast<unsigned>(mode & 07777));
        return false;
    }
    return true;
}

CRegistryStore::ELoad CRegistryStore::Load(const std::string& path, std::string& reason)
{
    m_values.clear();
    reason.clear();
    const std::string file = path.empty() ? DefaultPath() : path;
    // O_NONBLOCK: a FIFO put in the file's place must not block the connection thread.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return ELoad::Missing;
        reason = Format("registry file '%s' cannot be opened (%s)", file.c_str(), std::strerror(error));
        return ELoad::Failed;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        reason = Format("registry file '%s' cannot be examined (%s)", file.c_str(), std::strerror(error));
        return ELoad::Failed;
    }
    std::string why;
    if (!IsTrusted(status.st_uid, status.st_mode, ::geteuid(), why)) {
        ::close(fd);
        reason = Format("registry file '%s' ignored: %s", file.c_str(), why.c_str());
        return ELoad::Ignored;
    }
    if (static_cast<std::size_t>(status.st_size) > kMaxFileSize) {
        ::close(fd);
        reason = Format("registry file '%s' ignored: it is larger than %u octets", file.c_str(),
                        static_cast<unsigned>(kMaxFileSize));
        return ELoad::Ignored;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            reason = Format("registry file '%s' cannot be read (%s)", file.c_str(), std::strerror(error));
            return ELoad::Failed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileSize) {
            ::close(fd);
            reason = Format("registry file '%s' ignored: it is larger than %u octets", file.c_str(),
                            static_cast<unsigned>(kMaxFileSize));
            return ELoad::Ignored;
        }
    }
    ::close(fd);
    if (!Parse(text, why)) {
        reason = Format("registry file '%s' ignored: %s", file.c_str(), why.c_str());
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
            if (line.back() != ']' || line.size() < 3) return fail("a key must be written as [name]");
            key.assign(TrimAscii(line.substr(1, line.size() - 2)));
            if (key.empty()) return fail("a key must be written as [name]");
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

const CRegistryStore::SValue* CRegistryStore::Find(const char* key, const char* name) const
{
    if (!key || !name) return nullptr;
    for (const SValue& value : m_values) {
        if (EqualsNoCase(value.key, key) && EqualsNoCase(value.name, name)) return &value;
    }
    return nullptr;
}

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
    out = value->text.substr(0, maxOctets);
    return true;
}

}  // namespace platform
