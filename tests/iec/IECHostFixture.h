#pragma once
// The fixture of the protocol host's unit tests: globals over a recording logger, a CIECFactory
// with the test's settings and the test station maker, protocol hosts made by the real
// CreateProtocolHost, and a role host whose channel is a scripted test channel (so the host is
// online without a port).

#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/CStation.h"
#include "iec/CreateDriverFactory.h"
#include "kit/CConfigData.h"
#include "kit/EIOOperation.h"
#include "kit/SIORequest.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CIOHostTestFixture.h"
#include "tests/support/CFakeInterface.h"
#include "tests/support/CTestStation.h"
#include "tests/iec/TestStationCalls.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/TestRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A role host whose channels are test channels, connected from the start. They refuse
// ForceDisconnect, as a serial channel does.
template <class TRole>
class TFakeChannelHost : public TRole {
public:
    explicit TFakeChannelHost(CIOFactory& owner) : TRole(owner) {}

    // Routing of a parsed frame, for the tests.
    using CIEC::RouteFrame;

    TComPtr<CFakeInterface> LastChannel() { return m_channel; }

protected:
    HRESULT CreateChannel(EIOChannelKind, IIOInterface** out) override
    {
        auto* channel = new CFakeInterface;
        channel->SetState(EPhysicalLayerState::Connected);
        m_channel = TComPtr<CFakeInterface>(channel);
        return CIOHost::StartChannel(channel, out);
    }

private:
    TComPtr<CFakeInterface> m_channel;
};

// One setting for a test's settings.
struct STestSetting {
    const char* key;
    std::uint32_t number = 0;
    const char* text = nullptr;
};

class CIECHostFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CLogFileRecorder>::Attach(new CLogFileRecorder);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CIECFactory>::Attach(new CIECFactory(m_globals.Get()));
        m_factory->SetStationMaker(CTestStation::Maker(m_gate));
    }
    void TearDown() override
    {
        if (m_host) m_host->StopAndRetire();
        m_host.Reset();
        m_factory.Reset();
        m_globals.Reset();
        EXPECT_EQ(CTestStation::LiveCount(), 0);
    }

    // The factory's settings: the given ones (a non-empty set, so no defaults are added).
    void Configure(const std::vector<STestSetting>& settings)
    {
        CConfigData store(m_globals.Get());
        store.SetString("IO.Type", "None");
        for (const STestSetting& setting : settings) {
            if (setting.text) {
                store.SetString(setting.key, setting.text);
            } else {
                store.SetNumber(setting.key, setting.number);
            }
        }
        m_settings = std::make_unique<CValueHolder>();
        ASSERT_TRUE(store.SaveGenericConfig(*m_settings));
        ASSERT_EQ(m_factory->SetSettingsHandle(*m_settings), S_OK);
    }

    // The host CreateProtocolHost makes of the settings, kept as m_host; why receives its result.
    CIEC* MakeHost(HRESULT* why = nullptr)
    {
        m_host = TComPtr<CIEC>::Attach(CreateProtocolHost(*m_factory, why));
        return m_host.Get();
    }

    // A role host with test channels, kept as m_host.
    template <class TRole>
    TFakeChannelHost<TRole>* MakeFakeChannelHost()
    {
        auto* host = new TFakeChannelHost<TRole>(*m_factory);
        host->SetStationMaker(m_factory->GetStationMaker());
        m_host = TComPtr<CIEC>::Attach(host);
        return host;
    }

    static SIORequest Request(EIOOperation operation, std::int16_t n1, std::int16_t n2, std::uint16_t n3 = 0,
                              std::uint16_t n4 = 0, std::uint16_t size = 1, std::uint16_t blockSize = 1,
                              std::uint16_t elementIndex = 0)
    {
        return MakeTestRequest(operation, n1, n2, n3, n4, size, blockSize, elementIndex);
    }

    // A tag operation through the host's drvIO dispatch.
    HRESULT Dispatch(SIORequest request, HVALUE value)
    {
        request.m_value = value;
        return m_host->DispatchTag(&request, value);
    }

    // Writes a setting through the special tag for one named parameter (N1 = -1, N4 = 5).
    HRESULT WriteNamedParameter(const char* name, HVALUE value)
    {
        std::u16string item;
        for (const char* c = name; *c; ++c) item.push_back(static_cast<char16_t>(*c));
        SIORequest request = MakeTestRequest(EIOOperation::WriteValue, -1, 0, 0, 5);
        request.m_itemText = item.c_str();
        request.m_value = value;
        return m_host->DispatchTag(&request, value);
    }

    bool LogHas(const std::string& part) { return m_logger->Contains(part); }
    std::size_t LogCount(const std::string& part)
    {
        const std::string text = m_logger->Text();
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }

    static CTestStation* AsTest(const TComPtr<CStation>& station) { return static_cast<CTestStation*>(station.Get()); }

    TComPtr<CLogFileRecorder> m_logger;
    CIOGlobalsPtr m_globals;
    std::shared_ptr<CTestStation::SGate> m_gate; // null: stations do not block
    TComPtr<CIECFactory> m_factory;
    std::unique_ptr<CValueHolder> m_settings;
    TComPtr<CIEC> m_host;
};
