#pragma once
// Reads a small text file that the driver takes as given (an administrator's file such as the registry
// store, the COM port map or the modem list; the host program's settings and scripts), after checking
// what the file is before a single octet is read:
//
//   - it is a regular file: a directory, FIFO, socket or device is refused (a FIFO or a terminal put in
//     the file's place cannot block the caller, because the file is opened with O_NONBLOCK);
//   - it is not larger than the rule's size limit (checked on the status and again while reading, so a
//     file that grows meanwhile is refused as well);
//   - with the owner check on (the default, for administrator files): it is owned by root or by the
//     user the process runs as, and neither its group nor others may write it.
//
//     platform::CTrustedFile file;
//     switch (file.Read(path, {kMaxFileSize})) {
//     case platform::CTrustedFile::EResult::Read:    Parse(file.Text()); break;
//     case platform::CTrustedFile::EResult::Missing: break;  // no file: no values
//     default: Log(file.Message("registry file"));           // "registry file '/x' ignored: ..."
//     }

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

class CTrustedFile {
public:
    enum class EResult {
        Read,     // the file passed the checks; Text() holds its whole content
        Missing,  // no such file (ENOENT, or a path component that is not a folder)
        Refused,  // the file exists but fails a check (type, owner, mode, size)
        Failed,   // the file could not be opened, examined or read (an I/O or permission error)
    };

    struct SRule {
        std::size_t MaxSize = 0;         // octets
        bool AdministratorOwned = true;  // owner root or this user, not writable by group or others
    };

    // Opens, checks and reads the file at path. On anything but Read, Text() is empty and Reason()
    // says why ("it is not a regular file", "cannot be opened (Permission denied)", ...).
    EResult Read(const std::string& path, const SRule& rule);

    EResult Result() const { return m_result; }
    const std::string& Path() const { return m_path; }
    const std::string& Text() const { return m_text; }
    std::string TakeText() { return std::move(m_text); }
    // The bare reason: for Refused a clause such as "it is writable by others (mode 0666)"; for Missing
    // and Failed "cannot be opened (...)", "cannot be examined (...)" or "cannot be read (...)". Empty
    // after Read.
    const std::string& Reason() const { return m_reason; }
    // The errno of a Missing or Failed result (0 otherwise).
    int Error() const { return m_error; }
    // A whole line for a log or an error message: "<what> '<path>' ignored: <reason>" for Refused,
    // "<what> '<path>' <reason>" for Missing and Failed, empty after Read.
    std::string Message(const char* what) const;

    // The owner and mode rule on a file's status: a regular file, owner root or currentUser, not writable
    // by group or others. False with the reason otherwise.
    static bool IsTrusted(uid_t owner, mode_t mode, uid_t currentUser, std::string& reason);
    // The type and size rule alone: a regular file of at most maxSize octets.
    static bool IsRegularWithin(mode_t mode, long long size, std::size_t maxSize, std::string& reason);

private:
    EResult Fail(EResult result, int error, std::string reason);

    EResult m_result = EResult::Missing;
    std::string m_path;
    std::string m_text;
    std::string m_reason;
    int m_error = 0;
};

}  // namespace platform
