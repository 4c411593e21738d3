#pragma once
// The administrator's store of the few machine-wide values that the driver reads (in place of the
// Windows registry): a small typed key/value text file, by default /etc/pelorin/registry.conf, or the
// file that the environment variable PELORIN_REGISTRY_FILE names (tests use that).
//
//     # A comment line starts with '#' or ';'. Keys and value names compare without regard to case.
//     [Software\Norvane Software\Talvik]
//     EnableTCPSimulation = dword:1
//     SimulatorPort = dword:0x964
//     SimulatorIP = string:127.0.0.1
//
// A dword is decimal or 0x-hexadecimal, 0 to 4294967295. A string is the rest of the line with the
// blanks at both ends removed, or a quoted text ("...", with \" and \\ as escapes). A value name given
// twice under one key keeps the later value.
//
// Such values redirect every connection, so the file is honoured only when it passes the administrator
// file checks of CTrustedFile: a regular file owned by root or by the user the process runs as, that
// neither its group nor others may write. Any other file is ignored as a whole, with a reason that the
// caller logs; so is a file with a malformed line or one bigger than kMaxFileSize. A missing file is no error: it holds no values.
//
// Load reads the file anew each time (the driver reads it before every connection attempt).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class CRegistryStore {
public:
    static constexpr const char* kDefaultPath = "/etc/pelorin/registry.conf";
    static constexpr const char* kPathVariable = "PELORIN_REGISTRY_FILE";
    static constexpr std::size_t kMaxFileSize = 65536;

    enum class ELoad {
        Loaded,   // the file was read and is trusted
        Missing,  // no such file: no values, nothing to report
        Ignored,  // the file exists but is not used (owner, mode, type, size, syntax): see the reason
        Failed,   // the file could not be read (an I/O error): see the reason
    };
    enum class EType { Dword, String };
    struct SValue {
        std::string key;
        std::string name;
        EType type = EType::Dword;
        std::uint32_t dword = 0;
        std::string text;
    };

    // The path in force: PELORIN_REGISTRY_FILE when set and not empty, else kDefaultPath.
    static std::string DefaultPath();

    // Replaces the values by those of the file at path (empty: DefaultPath()). On anything but Loaded
    // the store is empty and reason says why (for a log line; empty for Missing).
    ELoad Load(const std::string& path, std::string& reason);
    ELoad Load(std::string& reason) { return Load(std::string(), reason); }

    // Parses text as the file's content (no permission check). False with reason "line %u: ..." for
    // the first malformed line; the store is then empty.
    bool Parse(const std::string& text, std::string& reason);

    // The value of name under key when it exists and has the type (as the registry's typed queries):
    // false when absent or of another type. QueryString gives at most maxOctets octets of the text.
    bool QueryDword(const char* key, const char* name, std::uint32_t& out) const;
    bool QueryString(const char* key, const char* name, std::string& out, std::size_t maxOctets = 1024) const;
    // The value, or null.
    const SValue* Find(const char* key, const char* name) const;
    const std::vector<SValue>& Values() const { return m_values; }

private:
    std::vector<SValue> m_values;
};

}  // namespace platform
