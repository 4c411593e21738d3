#pragma once
// The "Ethernet" page: transport, listening, the address to connect to with its backup, ping and
// the address family.

#include "ui/CChannelPage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CEthernetPage : public CChannelPage {
public:
    // The host's local addresses of a family (0, or an error).
    using AddressSource = std::function<int(bool ipv6, std::vector<std::string>& out)>;

    explicit CEthernetPage(CConfigData& store);

    void DoDataExchange(CDataExchange& dx) override;
    void UpdateControls() override;
    void OnUseIPv6();

    // Tests list addresses of their own.
    void SetAddressSource(AddressSource source) { m_addresses = std::move(source); }

private:
    void FillLocalIPList(bool loading);

    AddressSource m_addresses;
    bool m_listFilled = false;
    std::int32_t m_transport = -1;
    std::int32_t m_accept = 0;
    std::uint32_t m_listenPort = 0;
    std::int32_t m_localIP = 0;
    std::string m_listenIP;
    std::int32_t m_shareListenPort = 0;
    std::string m_mainIP;
    std::uint32_t m_mainPort = 0;
    std::int32_t m_mainLocalPortEnable = 0;
    std::uint32_t m_mainLocalPort = 0;
    std::int32_t m_backupEnable = 0;
    std::string m_backupIP;
    std::uint32_t m_backupPort = 0;
    std::int32_t m_backupLocalPortEnable = 0;
    std::uint32_t m_backupLocalPort = 0;
    std::int32_t m_pingEnable = 0;
    std::uint32_t m_pingTimeout = 0;
    std::uint32_t m_pingTries = 0;
    std::int32_t m_suppressEcho = 0;
    std::int32_t m_useIPv6 = 0;
};
