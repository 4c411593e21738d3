#pragma once
// A protocol host for the tests of the frame transport: the 101/104 host of any role code, its
// stations test stations, its channel a scripted one (the host's own Start hands it out), on a
// driver instance whose settings the test gives.
//
//     CTransportFixture f;                        // globals with a recording logger
//     auto host = f.MakeHost(104, {{"IEC.LinkRetries", 2}});
//     f.Channel().AddOctets(OctetsOf("68 04 07 00 00 00"));
//     CBuffer frame;
//     host->ReceiveFrameBytes(frame);

#include "iec/CIEC101.h"
#include "iec/CIECFactory.h"
#include "iec/EIECProtocol.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CScriptedChannel.h"
#include "tests/support/CTestStation.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CTransportTestHost : public CIEC101 {
public:
    CTransportTestHost(CIOFactory& owner, std::int32_t protocol, TComPtr<CScriptedChannel> channel)
        : CIEC101(owner, protocol), m_channel(std::move(channel))
    {
        SetStationMaker(CTestStation::Maker());
    }

    // The controlled roles are the slaves.
    bool IsSlave() const override
    {
        const std::int32_t protocol = GetProtocol();
        return protocol == static_cast<std::int32_t>(EIECProtocol::Slave101) ||
               protocol == static_cast<std::int32_t>(EIECProtocol::Slave101Balanced) ||
               protocol == static_cast<std::int32_t>(EIECProtocol::Slave104);
    }
    CStation* NewStationObject(const SStationDataFields& record) override { return MakeStationOrLog(record); }

protected:
    ~CTransportTestHost() override = default;

    HRESULT CreateChannel(EIOChannelKind /*kind*/, IIOInterface** out) override
    {
        m_channel->AddRef();
        return StartChannel(m_channel.Get(), out);
    }

private:
    TComPtr<CScriptedChannel> m_channel;
};

using SettingList = std::vector<std::pair<const char*, std::uint32_t>>;

class CTransportFixture {
public:
    CTransportFixture()
    {
        EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CIECFactory>::Attach(new CIECFactory(m_globals.Get()));
    }
    ~CTransportFixture()
    {
        if (m_host) {
            m_host->Stop();
            m_channel->SetHost(nullptr);
        }
        m_host.Reset();
        m_factory.Reset();
        hvRelease(m_settings);
    }
    CTransportFixture(const CTransportFixture&) = delete;
    CTransportFixture& operator=(const CTransportFixture&) = delete;

    // A started host of the role on the scripted channel, with the settings given (on top of a
    // serial channel, one link-address octet and a short time-out).
    CTransportTestHost& MakeHost(std::int32_t protocol, const SettingList& settings = {})
    {
        CConfigData store(m_globals.Get());
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.TimeoutMs", 200);
        store.SetNumber("IEC.Protocol", static_cast<std::uint32_t>(protocol));
        for (const auto& [key, value] : settings) store.SetNumber(key, value);
        EXPECT_TRUE(store.SaveGenericConfig(m_settings));
        EXPECT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        m_host = TComPtr<CTransportTestHost>::Attach(new CTransportTestHost(*m_factory, protocol, m_channel));
        m_channel->SetHost(m_host.Get());
        EXPECT_EQ(m_host->Start(true), S_OK);
        m_logger->Clear();
        return *m_host;
    }

    CScriptedChannel& Channel() { return *m_channel; }
    CRecordingLogger& Logger() { return *m_logger; }
    // The DRIVER lines logged so far, each without its CR LF.
    std::vector<std::string> DriverLines()
    {
        std::vector<std::string> lines;
        for (const auto& line : m_logger->Lines()) {
            if (line.category != ELogCategory::Driver) continue;
            lines.push_back(line.text.substr(0, line.text.find("\r\n")));
        }
        return lines;
    }

private:
    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    TComPtr<CIECFactory> m_factory;
    TComPtr<CScriptedChannel> m_channel = TComPtr<CScriptedChannel>::Attach(new CScriptedChannel);
    TComPtr<CTransportTestHost> m_host;
    HVALUE m_settings = hvCreate();
};
