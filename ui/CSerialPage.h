/*
 * Declares a page whose members are a buffer between the store and the controls: each exchange, in
 * either direction, passes through them.
 */
#pragma once
// The "Serial" page: port, line settings, echo suppression, handshaking and delays.

#include "ui/CChannelPage.h"

#include <cstdint>
#include <string>

class CSerialPage : public CChannelPage {
public:
    explicit CSerialPage(CConfigData& store);

    void DoDataExchange(CDataExchange& dx) override;
    void UpdateControls() override;

private:
    std::string m_port;
    std::string m_baudrate;
    // For the list fields, -1 means no selection; a stored data bits, parity or stop bits value
    // without a list item also becomes -1.
    std::int32_t m_dataBits = -1;
    std::int32_t m_parity = -1;
    std::int32_t m_stopBits = -1;
    std::int32_t m_suppressEcho = 0;
    std::int32_t m_dtr = -1;
    std::int32_t m_rts = -1;
    std::int32_t m_waitCts = 0;
    std::uint32_t m_ctsTimeout = 0;
    std::uint32_t m_delayBefore = 0;
    std::uint32_t m_delayAfter = 0;
    std::uint32_t m_interbyteDelay = 0;
    std::uint32_t m_interframeDelay = 0;
};
