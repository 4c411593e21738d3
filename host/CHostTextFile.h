#pragma once
// The files the host program reads as its user names them (settings files, scripts): regular files
// of at most kMaxSize octets, read whole. A folder, a FIFO, a device such as /dev/zero or a file that
// is too large is refused at once with the reason, so the program neither blocks nor grows without
// bound (platform::CTrustedFile, without the owner check of the administrator files).

#include <cstddef>
#include <string>

class CHostTextFile {
public:
    static constexpr std::size_t kMaxSize = std::size_t{16} << 20;  // 16 MiB

    // The whole text of the file, or false with the problem: "cannot be opened (No such file or
    // directory)", "not usable: it is not a regular file", "not usable: it is larger than 16777216
    // octets".
    static bool Read(const std::string& path, std::string& text, std::string& problem);
};
