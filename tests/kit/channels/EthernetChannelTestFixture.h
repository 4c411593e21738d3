#pragma once
// What the Ethernet and RAS channel tests share: globals with a recording logger, a recording protocol
// object, the settings, and a channel kind that opens its protected operations to the test (so a test
// can run the connection steps itself, on its own thread, which then counts as the connection thread).

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "kit/channels/CPhysicalLayer_Ethernet.h"
#include "kit/channels/CPhysicalLayer_RAS.h"
#include "platform/ThisThread.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CRecordingIOHost.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

template <class TKind>
class TOpenChannel : public TKind {
public:
    using TKind::TKind;
    using TKind::AcceptIncoming;
    using TKind::Connect;
    using TKind::Disconnect;
    using TKind::HasIncomingData;
    using TKind::Initialize;
    using TKind::IsConnectionLost;
    using TKind::Send;
    using TKind::SwitchToOtherIP;
    using TKind::Terminate;

protected:
    ~TOpenChannel() override = default;
};

using COpenEthernet = TOpenChannel<CPhysicalLayer_Ethernet>;
using COpenRas = TOpenChannel<CPhysicalLayer_RAS>;

class CEthernetChannelTestBase : public testing::Test {
protected:
    CEthernetChannelTestBase()
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger)),
          m_globals(CIOGlobalsPtr::Attach(new CIOGlobals(nullptr, m_logger.Get()))),
          m_owner(m_globals.Get()),
          m_host(TComPtr<CRecordingIOHost>::Attach(new CRecordingIOHost)),
          m_settings(std::make_unique<CConfigData>(m_owner))
    {
    }

    ~CEthernetChannelTestBase() override
    {
        if (m_host) m_host->SetChannel(nullptr);
    }

    CConfigData& Settings() { return *m_settings; }

    template <class TChannel>
    TComPtr<TChannel> Make()
    {
        auto channel = TComPtr<TChannel>::Attach(new TChannel(m_owner, m_host.Get(), *m_settings));
        m_host->SetChannel(channel.Get());
        return channel;
    }

    // The lines of one category logged so far.
    std::vector<std::string> Lines(ELogCategory category)
    {
        std::vector<std::string> texts;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == category) texts.push_back(line.text);
        }
        return texts;
    }
    bool Logged(const std::string& text, ELogCategory category)
    {
        for (const auto& line : Lines(category)) {
            if (line == text) return true;
        }
        return false;
    }
    std::size_t CountLines(const std::string& text, ELogCategory category)
    {
        std::size_t count = 0;
        for (const auto& line : Lines(category)) count += line == text ? 1 : 0;
        return count;
    }
    // The events of one source.
    std::vector<CRecordingIOHost::SEvent> Events(std::int32_t source)
    {
        std::vector<CRecordingIOHost::SEvent> events;
        for (const auto& event : m_host->Events()) {
            if (event.source == source) events.push_back(event);
        }
        return events;
    }
    std::vector<CRecordingIOHost::SEvent> Events(std::int32_t source, std::int32_t code)
    {
        std::vector<CRecordingIOHost::SEvent> events;
        for (const auto& event : Events(source)) {
            if (event.code == code) events.push_back(event);
        }
        return events;
    }

    static SIORequest Request(std::uint16_t size = 1, std::uint16_t elementIndex = 0)
    {
        SIORequest request{};
        request.m_version = kIORequestCurrentVersion;
        request.m_size = size;
        request.m_elementIndex = elementIndex;
        request.m_n1 = -1;
        return request;
    }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    TIOApi<CIOGlobals> m_owner;
    TComPtr<CRecordingIOHost> m_host;
    std::unique_ptr<CConfigData> m_settings;
};

// A channel of kind TChannel started on the test thread, which then runs the connection loop turn by turn.
template <class TChannel>
class TStartedChannelTest : public CEthernetChannelTestBase {
protected:
    void TearDown() override
    {
        if (m_started && m_channel) m_channel->ThreadEnd();
        m_channel.Reset();
    }

    // The channel with the current settings, started on this thread.
    TChannel& Start()
    {
        m_channel = Make<TChannel>();
        m_channel->LimitWaits(0);
        m_started = m_channel->ThreadStart();
        EXPECT_TRUE(m_started);
        return *m_channel;
    }

    // Runs turns of the connection loop until condition holds (bounded, real time).
    template <class TCondition>
    bool TurnUntil(TCondition condition, std::uint32_t boundMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            m_channel->ThreadTurn();
            platform::SleepMs(2);
        }
        return true;
    }

    TComPtr<TChannel> m_channel;
    bool m_started = false;
};
