#pragma once
// The modem-control lines of a real serial device, through the terminal ioctls.

#include "platform/SerialModemLines.h"

namespace platform {

class CSerialModemLines final : public ISerialModemLines {
public:
    int Raise(int fd, std::uint32_t lines) override;
    int Lower(int fd, std::uint32_t lines) override;
    int Get(int fd, std::uint32_t& lines) override;
    int EnableRtsToggle(int fd, bool& wasEnabled) override;
    int DisableRtsToggle(int fd) override;

    // The one process-wide instance (it holds no state).
    static CSerialModemLines& Instance();
};

}  // namespace platform
