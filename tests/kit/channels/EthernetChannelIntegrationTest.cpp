// Two driver instances joined by the Ethernet channel on loopback: one listens, the other connects with
// a backup address. Octets one side sends reach the other side's protocol object, the special tags show
// both channels connected with the octets counted, and when the listener goes, the client posts the
// loss, reconnects and switches to its backup address.
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/EIOOperation.h"
#include "kit/IIODriverInstance.h"
#include "kit/TComPtr.h"
#include "kit/channels/CPhysicalLayer_Ethernet.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/channels/ChannelStatisticsTags.h"
#include "tests/support/CSpecialTagReader.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/CEthernetTestFactory.h"
#include "tests/support/CEthernetTestListener.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kSourceManager = -1;
constexpr std::int32_t kConnected = 2;

// One driver instance made through the test factory, as a host makes one.
class CDriverInstance {
public:
    ~CDriverInstance() { Stop(); }

    HRESULT Start(const std::function<void(CConfigData&)>& fill)
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        if (Failed(CreateTestGlobals(m_logger.Get(), m_globals))) return E_FAIL;
        m_factory = new CEthernetTestFactory(m_globals.Get());
        m_tags.SetInstance(m_factory);
        CConfigData store(m_globals.Get());
        store.SetDefaults();
        fill(store);
        if (!store.SaveGenericConfig(m_settings)) return E_FAIL;
        m_factory->SetSettingsHandle(m_settings);
        return m_factory->StartComm(0, 0, 0, 0);
    }

    void Stop()
    {
        if (!m_factory) return;
        m_factory->StopComm(0, 0, 0, 0);
        m_factory->ForgetLastEthernetHost();
        m_factory->ForgetLastHost();
        m_factory->Release();
        m_factory = nullptr;
        m_tags.SetInstance(nullptr);
    }

    TComPtr<CEthernetTestProtocolHost> Host() { return m_factory->LastEthernetHost(); }

    // A number special tag (N1 = -1, N2 = 0) read through drvIO: the request's own value for the
    // channel state, the drvIO value otherwise.
    double Number(std::uint16_t n4, std::uint16_t n3 = 0)
    {
        CValueHolder value;
        EXPECT_EQ(m_tags.Read(EIOOperation::ReadValue, n4, value, 1, 1, n3), S_OK) << n4;
        if (n3 == 0 && n4 == kTagChannelState) return m_tags.RequestValue().R64();
        return value.R64();
    }
    // The event rows queued so far (the special tag drains them), as "source/code text".
    std::vector<std::string> TakeEventRows()
    {
        std::vector<std::string> rows;
        for (const CSpecialTagReader::SEventRow& row : m_tags.TakeEvents()) {
            rows.push_back(std::to_string(row.source) + "/" + std::to_string(row.code) + " " + row.text);
        }
        return rows;
    }
    bool Logged(const std::string& text)
    {
        for (const auto& line : m_logger->Lines()) {
            if (line.text == text) return true;
        }
        return false;
    }

private:
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    CEthernetTestFactory* m_factory = nullptr;
    CValueHolder m_settings;
    CSpecialTagReader m_tags;
};

bool Contains(const std::vector<std::string>& rows, const std::string& row)
{
    for (const auto& r : rows) {
        if (r == row) return true;
    }
    return false;
}

TEST(EthernetChannelIntegrationTest, ListenerAndClientExchangeOctetsThenTheClientSwitchesToItsBackup)
{
    CEthernetTestListener backup;  // the backup station
    ASSERT_TRUE(backup.IsListening());

    CDriverInstance listener;
    const HRESULT started = listener.Start([](CConfigData& settings) {
        settings.SetString("IO.Type", "Ethernet");
        settings.SetNumber("IO.TimeoutMs", 500);
        settings.SetBool("IO.Ethernet.AcceptConnection", 1);
        settings.SetString("IO.Ethernet.ListenIP", "127.0.0.1");
        settings.SetNumber("IO.Ethernet.ListenPort", 0);  // a free port
    });
    ASSERT_EQ(started, S_OK);
    TComPtr<CEthernetTestProtocolHost> listenerHost = listener.Host();
    ASSERT_TRUE(listenerHost);
    std::uint16_t port = 0;
    {
        TComPtr<IIOInterface> channel = listenerHost->Channel();
        auto* ethernet = dynamic_cast<CPhysicalLayer_Ethernet*>(channel.Get());
        ASSERT_NE(ethernet, nullptr);
        port = ethernet->GetListenPort();
    }
    ASSERT_NE(port, 0);

    CDriverInstance client;
    ASSERT_EQ(client.Start([&](CConfigData& settings) {
        settings.SetString("IO.Type", "E");
        settings.SetNumber("IO.TimeoutMs", 500);
        settings.SetString("IO.Ethernet.MainIP", "127.0.0.1");
        settings.SetNumber("IO.Ethernet.MainPort", port);
        settings.SetBool("IO.Ethernet.BackupEnable", 1);
        settings.SetString("IO.Ethernet.BackupIP", "127.0.0.1");
        settings.SetNumber("IO.Ethernet.BackupPort", backup.Port());
    }),
              S_OK);
    TComPtr<CEthernetTestProtocolHost> clientHost = client.Host();
    ASSERT_TRUE(clientHost);

    // Both channels connected, as the channel-state tag shows.
    EXPECT_TRUE(platform::test::WaitUntil([&] {
        return listener.Number(kTagChannelState) == kConnected && client.Number(kTagChannelState) == kConnected;
    }));
    EXPECT_TRUE(listenerHost->WaitForEvent(kSourceManager, 11));  // connected automatically
    EXPECT_EQ(client.Number(0, 4), 0);                            // "IO.Ethernet.IPSelect": main

    // Octets each way reach the other side's protocol object.
    ASSERT_EQ(clientHost->SendFrame({0x68, 0x01, 0x02}), S_OK);
    ASSERT_TRUE(listenerHost->WaitForFrames(1));
    EXPECT_EQ(listenerHost->Frames(), std::vector<std::string>{"68 01 02"});
    ASSERT_EQ(listenerHost->SendFrame({0xAA, 0xBB}), S_OK);
    ASSERT_TRUE(clientHost->WaitForFrames(1));
    EXPECT_EQ(clientHost->Frames(), std::vector<std::string>{"AA BB"});

    // The statistics tags count every octet with its length octet: 4 one way, 3 the other.
    EXPECT_EQ(client.Number(kTagTotalBytesSent), 4);
    EXPECT_EQ(client.Number(kTagTotalBytesRecv), 3);
    EXPECT_EQ(listener.Number(kTagTotalBytesSent), 3);
    EXPECT_EQ(listener.Number(kTagTotalBytesRecv), 4);
    EXPECT_EQ(client.Number(kTagPartialBytesSent), 4);
    EXPECT_EQ(listener.Number(kTagPartialBytesRecv), 4);
    EXPECT_EQ(client.Number(kTagTotalConnectionCount), 1);
    EXPECT_EQ(listener.Number(kTagTotalConnectionCount), 1);
    client.TakeEventRows();

    // The listener goes: the client posts the loss, reconnects at once and lands on its backup.
    listener.Stop();
    ASSERT_TRUE(clientHost->WaitForEvent(kSourceManager, 7));
    ASSERT_TRUE(clientHost->WaitForEvent(kSourceManager, 10));
    EXPECT_TRUE(backup.Accept());
    EXPECT_TRUE(client.Logged("Automatic switchover to backup IP ('127.0.0.1')!"));
    EXPECT_EQ(client.Number(0, 4), 1);  // the backup is the active address now
    EXPECT_EQ(client.Number(kTagChannelState), kConnected);
    // The counters follow the event on the connection thread.
    EXPECT_TRUE(platform::test::WaitUntil([&] { return client.Number(kTagTotalConnectionCount) == 2; }));
    EXPECT_EQ(client.Number(kTagPartialBytesSent), 0);  // a new connection period

    const std::vector<std::string> rows = client.TakeEventRows();
    EXPECT_TRUE(Contains(rows, "-1/7 Physical layer connection lost!"));
    EXPECT_TRUE(Contains(rows, "-1/8 Reconnecting physical layer..."));
    EXPECT_TRUE(Contains(rows, "-1/10 Physical layer reconnected!"));

    // What the client sends now goes to the backup station.
    ASSERT_EQ(clientHost->SendFrame({0x10, 0x49}), S_OK);
    std::string octets;
    ASSERT_TRUE(backup.ReadExactly(octets, 3));
    EXPECT_EQ(octets, std::string("\x02\x10\x49", 3));
    client.Stop();
}

}  // namespace
