// The I/O host through a whole driver instance (the test factory, statically linked): drvIO
// requests, drvGetStatus, the log file, the first request's wait and stops from two threads.

#include "kit/CIOHost.h"

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/EIOOperation.h"
#include "kit/IIODriverInstance.h"
#include "kit/IIOParseTag.h"
#include "kit/SIOTagDescriptor.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CFakeInterface.h"
#include "tests/support/CSpecialTagReader.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/CTestFactory.h"
#include "tests/support/CTestProtocolHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;

// A temporary folder, removed with its files.
class CTempFolder {
public:
    CTempFolder()
    {
        char pattern[] = "/tmp/pelorin-iohost-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~CTempFolder()
    {
        for (const std::string& file : m_files) std::remove(file.c_str());
        if (!m_path.empty()) rmdir(m_path.c_str());
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    std::string File(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CIOHostIntegrationTest : public testing::Test {
protected:
    // An instance on globals with the given logger (null: the real log file).
    void MakeInstance(IIOLogger* logger, const std::function<void(CConfigData&)>& fill)
    {
        CIOGlobals* globals = nullptr;
        ASSERT_EQ(CIOGlobals::Create(nullptr, &globals, logger), S_OK);
        m_globals = CIOGlobalsPtr::Attach(globals);
        m_factory = new CTestFactory(globals);
        m_instance = m_factory;
        m_tags.SetInstance(m_instance);

        CConfigData store(globals);
        fill(store);
        ASSERT_TRUE(store.SaveGenericConfig(m_settings));
        ASSERT_EQ(m_instance->SetSettingsHandle(m_settings), S_OK);
    }
    void TearDown() override
    {
        if (m_instance) {
            m_instance->StopComm(0, 0, 0, 0);
            m_factory->ForgetLastHost();
            m_instance->Release();
        }
        m_globals.Reset();
    }

    // Test channels for every channel kind, each scripted and kept in m_channels; configure sees each
    // new protocol object.
    void UseTestChannels(const std::function<void(CFakeInterface&)>& script = {},
                         const std::function<void(CTestProtocolHost&)>& configure = {})
    {
        m_factory->SetConfigure([this, script, configure](CTestProtocolHost& host) {
            if (configure) configure(host);
            host.SetChannelSupplier([this, script](EIOChannelKind) {
                auto* channel = new CFakeInterface;
                if (script) script(*channel);
                std::lock_guard hold(m_channelLock);
                m_channels.push_back(TComPtr<CFakeInterface>(channel));
                return channel;
            });
        });
    }
    TComPtr<CFakeInterface> Channel(std::size_t index)
    {
        std::lock_guard hold(m_channelLock);
        return index < m_channels.size() ? m_channels[index] : TComPtr<CFakeInterface>();
    }
    std::size_t ChannelCount()
    {
        std::lock_guard hold(m_channelLock);
        return m_channels.size();
    }

    // A special tag N1 = -1, N2 = 0, N3 = 0 with m_argument as the drvIO value.
    HRESULT Special(EIOOperation operation, std::uint16_t n4, std::uint16_t size = 1, std::uint16_t blockSize = 1)
    {
        return m_tags.Read(operation, n4, m_argument, size, blockSize);
    }
    // A named setting: the host validates the item text first, then sends the parsed request.
    HRESULT Named(EIOOperation operation, const std::u16string& name)
    {
        TComPtr<IIOParseTag> parser;
        if (Failed(m_instance->QueryInterface(IID_IIOParseTag, reinterpret_cast<void**>(parser.Put())))) return E_FAIL;
        SIOTagDescriptor tag{};
        tag.m_type = 10;
        const HRESULT validated = parser->Validate(nullptr, name.c_str(), &tag);
        if (Failed(validated)) return validated;
        SIORequest request = m_tags.Request(operation, tag.m_n1, tag.m_n2, tag.m_n3, tag.m_n4);
        request.m_flags = kIORequestParsed;
        request.m_parseBlob = tag.m_parseBlob;
        request.m_itemText = name.c_str();
        const HRESULT hr = m_instance->IO(&request, m_argument);
        tag.ReleaseParseBlob();
        return hr;
    }
    HRESULT SetWorkOnline(std::int32_t online)
    {
        hvSetI32(m_tags.RequestValue(), online);
        return Special(EIOOperation::WriteValue, 4);
    }
    std::int32_t ReadWorkOnline()
    {
        EXPECT_EQ(Special(EIOOperation::ReadValue, 4), S_OK);
        return m_tags.RequestValue().I32();
    }

    CIOGlobalsPtr m_globals;
    CTestFactory* m_factory = nullptr;
    IIODriverInstance* m_instance = nullptr;
    CValueHolder m_settings;
    CSpecialTagReader m_tags;
    CValueHolder m_argument;
    std::mutex m_channelLock;
    std::vector<TComPtr<CFakeInterface>> m_channels;
};

// What a host sees of an instance that runs without a channel ("IO.Type" None): status, events and
// statistics; then a setting changed and read back, and the driver switched online and offline.
TEST_F(CIOHostIntegrationTest, InstanceWithChannelTypeNoneThroughTheSpecialTags)
{
    auto logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    MakeInstance(logger.Get(), [](CConfigData& store) {
        store.SetDefaults();
        store.SetString("IO.Type", "None");
    });
    UseTestChannels(
        [](CFakeInterface& channel) {
            SPhysicalLayerStatistics statistics;
            statistics.Total = {40, 60, 3500, 250, 1};
            statistics.Partial = {4, 6, 3500, 0, 0};
            channel.SetStatistics(statistics);
            channel.SetState(EPhysicalLayerState::Connected);
        },
        // A protocol object reports its start as a host event.
        [](CTestProtocolHost& host) {
            host.SetAction("OnAfterStart", [raw = &host] { raw->PostEvent(0, 7, 1, "protocol started"); });
        });

    ASSERT_EQ(m_instance->StartComm(0, 0, 0, 0), S_OK);

    // Channel state and online flag: offline.
    ASSERT_EQ(Special(EIOOperation::ReadValue, 2), S_OK);
    EXPECT_EQ(m_tags.RequestValue().I32(), 0);
    EXPECT_EQ(ReadWorkOnline(), 0);

    // Events: the one row, then nothing.
    ASSERT_EQ(Special(EIOOperation::ReadBlock, 1, 4, 4), S_OK);
    ASSERT_EQ(hvGetListCount(m_argument), 1u);
    HVPOSITION position = 0;
    CValueHolder row(hvGetListFirst(m_argument, &position));
    const char* text = nullptr;
    EXPECT_TRUE(hvGetAtSTR(row, 3, &text));
    EXPECT_STREQ(text, "protocol started");
    ASSERT_EQ(Special(EIOOperation::ReadBlock, 1, 4, 4), S_OK);
    EXPECT_EQ(hvGetListCount(m_argument), 0u);

    // Statistics without a channel: zero.
    for (std::uint16_t n4 : {1000, 1001, 1002, 1003, 1004, 1100, 1101, 1102, 1103}) {
        SCOPED_TRACE(n4);
        ASSERT_EQ(Special(EIOOperation::ReadValue, n4), S_OK);
        EXPECT_EQ(m_argument.R64(), 0.0);
    }

    // Online with None fails: nothing to start.
    EXPECT_EQ(SetWorkOnline(1), E_FAIL);
    EXPECT_EQ(ReadWorkOnline(), 0);

    // Change a setting and read it back.
    hvSetSTR(m_tags.RequestValue(), "Ethernet");
    ASSERT_EQ(Named(EIOOperation::WriteValue, u"IO.Type"), S_OK);
    hvClear(m_tags.RequestValue());
    ASSERT_EQ(Named(EIOOperation::ReadValue, u"IO.Type"), S_OK);
    EXPECT_EQ(m_tags.RequestValue().Text(), "Ethernet");
    hvSetI32(m_tags.RequestValue(), 4321);
    ASSERT_EQ(Named(EIOOperation::WriteValue, u"IO.TimeoutMs"), S_OK);
    hvClear(m_tags.RequestValue());
    ASSERT_EQ(Named(EIOOperation::ReadValue, u"IO.TimeoutMs"), S_OK);
    EXPECT_EQ(m_tags.RequestValue().I32(), 4321);
    // The host's settings value is not changed by the running copy.
    CConfigData hostSettings(m_globals.Get(), m_settings);
    EXPECT_EQ(hostSettings.GetString("IO.Type"), "None");

    // Online: the channel of the new type; its state and statistics show.
    ASSERT_EQ(SetWorkOnline(1), S_OK);
    EXPECT_EQ(ReadWorkOnline(), 1);
    ASSERT_EQ(ChannelCount(), 1u);
    ASSERT_EQ(Special(EIOOperation::ReadValue, 2), S_OK);
    EXPECT_EQ(m_tags.RequestValue().I32(), 2);
    ASSERT_EQ(Special(EIOOperation::ReadValue, 1002), S_OK);
    EXPECT_EQ(m_argument.R64(), 3.5);
    ASSERT_EQ(Special(EIOOperation::ReadValue, 1101), S_OK);
    EXPECT_EQ(m_argument.I32(), 6);

    // Offline again: the channel stopped, its totals kept by the protocol object.
    ASSERT_EQ(SetWorkOnline(0), S_OK);
    EXPECT_EQ(ReadWorkOnline(), 0);
    EXPECT_EQ(Channel(0)->StopCalls(), 1u);
    ASSERT_EQ(Special(EIOOperation::ReadValue, 1000), S_OK);
    EXPECT_EQ(m_argument.I32(), 40);
    ASSERT_EQ(Special(EIOOperation::ReadValue, 1100), S_OK);
    EXPECT_EQ(m_argument.I32(), 0);

    // drvGetStatus through the instance.
    CValueHolder status;
    EXPECT_EQ(m_instance->GetStatus("LOG", status), S_OK);
    EXPECT_EQ(status.I32(), 0);
    EXPECT_EQ(m_instance->GetStatus("log", status), E_INVALIDARG);

    // The hooks ran in order over the whole life.
    const auto calls = m_factory->LastHost()->Calls(
        {"OnBeforeStart", "OnAfterStart", "OnBeforeStop", "OnAfterStop", "CreateChannel", "OnParameterChanged"});
    EXPECT_THAT(calls, testing::ElementsAre("OnBeforeStart", "OnAfterStart(1)", "OnBeforeStart", "OnAfterStart(1)",
                                            "OnParameterChanged(IO.Type)", "OnParameterChanged(IO.TimeoutMs)",
                                            "OnBeforeStart", "CreateChannel(Ethernet)", "OnAfterStart(0)",
                                            "OnBeforeStop", "OnAfterStop"));
    ASSERT_EQ(m_instance->StopComm(0, 0, 0, 0), S_OK);
    EXPECT_EQ(m_instance->IO(nullptr, m_argument), E_POINTER);
    EXPECT_EQ(Special(EIOOperation::ReadValue, 4), kIOErrNotStarted);
}

// An instance with "IO.Log.Enable" = 1 writes its start-up and the drvIO trace into the file; the
// file named through the special tag N4 = 5 is created with the log's mode.
TEST_F(CIOHostIntegrationTest, LogFileHoldsTheStartAndTheTraceOfAKitTagRead)
{
    CTempFolder folder;
    const std::string first = folder.File("first.log");
    const std::string second = folder.File("second.log");
    MakeInstance(nullptr, [&](CConfigData& store) {
        store.SetDefaults();
        store.SetString("IO.Type", "N");
        store.SetBool("IO.Log.Enable", 1);
        store.SetString("IO.Log.Filename", first.c_str());
    });
    m_factory->SetConfigure([](CTestProtocolHost& host) {
        host.SetAction("OnAfterStart", [raw = &host] { raw->PostEvent(2, -1, 5, "Failed to connect physical layer!"); });
    });
    ASSERT_EQ(m_instance->StartComm(1, 2, 3, 4), S_OK);
    ASSERT_EQ(Special(EIOOperation::ReadBlock, 1, 4, 4), S_OK);
    hvSetI32(m_tags.RequestValue(), 1500);
    ASSERT_EQ(Named(EIOOperation::WriteValue, u"IO.RecoverPeriodSec"), S_OK);

    const std::string text = ReadFile(first);
    EXPECT_THAT(text, HasSubstr("drvStartComm(1,2,3,4)"));
    EXPECT_THAT(text, HasSubstr("Current configuration"));
    EXPECT_THAT(text, HasSubstr("I/O Interface was configured as 'NONE', the driver is OFFLINE!!!"));
    EXPECT_THAT(text, HasSubstr(".ReadBlock = list(1)"));
    EXPECT_THAT(text, HasSubstr("Failed to connect physical layer!"));
    EXPECT_THAT(text, HasSubstr("IO.RecoverPeriodSec"));
    EXPECT_THAT(text, HasSubstr(".WriteValue"));

    // Moving the log through the special tag opens the new file.
    hvSetSTR(m_tags.RequestValue(), second.c_str());
    ASSERT_EQ(Named(EIOOperation::WriteValue, u"IO.Log.Filename"), S_OK);
    CValueHolder status;
    ASSERT_EQ(m_instance->GetStatus("LOGFILE", status), S_OK);
    EXPECT_EQ(status.Text(), second);
    ASSERT_EQ(m_instance->StopComm(1, 2, 3, 4), S_OK);
    m_factory->ForgetLastHost();

    const std::string moved = ReadFile(second);
    EXPECT_THAT(moved, HasSubstr("drvStopComm(1,2,3,4)"));
    struct stat info {};
    ASSERT_EQ(stat(second.c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);
}

// The first tag request after the channel was switched off and on waits until the new channel's
// first connection attempt is over (it stays pending for about 100 ms); the next one does not wait.
TEST_F(CIOHostIntegrationTest, FirstRequestWaitsForThePendingChannel)
{
    MakeInstance(nullptr, [](CConfigData& store) {
        store.SetDefaults();
        store.SetString("IO.Type", "Serial");
    });
    UseTestChannels([](CFakeInterface& channel) { channel.SetPendingForMs(100); });
    ASSERT_EQ(m_instance->StartComm(0, 0, 0, 0), S_OK);
    ASSERT_EQ(SetWorkOnline(0), S_OK);
    ASSERT_EQ(SetWorkOnline(1), S_OK);
    ASSERT_EQ(ChannelCount(), 2u);

    const auto started = std::chrono::steady_clock::now();
    SIORequest request = m_tags.Request(EIOOperation::ReadValue, 1, 0, 0, 1);
    ASSERT_EQ(m_instance->IO(&request, m_argument), S_OK);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(80));
    EXPECT_EQ(m_argument.I32(), 42);
    const std::uint32_t asked = Channel(1)->StatusCalls();
    EXPECT_GE(asked, 2u);
    // The first channel was never asked: it was stopped before any tag request.
    EXPECT_EQ(Channel(0)->StatusCalls(), 0u);

    // The second request asks nothing and does not wait.
    Channel(1)->SetPendingForMs(100);
    ASSERT_EQ(m_instance->IO(&request, m_argument), S_OK);
    EXPECT_EQ(Channel(1)->StatusCalls(), asked);
}

// N4 = 4 written 0 on one host thread while another runs drvStopComm: the channel is stopped once,
// its totals are added once, and neither caller fails.
TEST_F(CIOHostIntegrationTest, WorkOfflineRacingStopCommStopsTheChannelOnce)
{
    MakeInstance(nullptr, [](CConfigData& store) {
        store.SetDefaults();
        store.SetString("IO.Type", "Serial");
    });
    UseTestChannels();
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(m_instance->StartComm(0, 0, 0, 0), S_OK);
        const TComPtr<CTestProtocolHost> host = m_factory->LastHost();
        ASSERT_TRUE(host);
        const TComPtr<CFakeInterface> channel = Channel(ChannelCount() - 1);
        std::atomic<bool> go{false};
        HRESULT offline = E_UNEXPECTED;
        std::thread tag([&] {
            while (!go.load()) std::this_thread::yield();
            CValueHolder online;
            hvSetI32(online, 0);
            SIORequest request = m_tags.Request(EIOOperation::WriteValue, -1, 0, 0, 4);
            request.m_value = online;
            CValueHolder argument;
            offline = m_instance->IO(&request, argument);
        });
        go = true;
        const HRESULT stopped = m_instance->StopComm(0, 0, 0, 0);
        tag.join();
        EXPECT_EQ(stopped, S_OK);
        // The tag either stopped the channel, found it stopped, or came after the stop.
        EXPECT_TRUE(offline == S_OK || offline == kIOErrNotStarted) << std::hex << offline;
        EXPECT_EQ(channel->StopCalls(), 1u);
        EXPECT_EQ(channel->StatisticsCalls(), 1u);
        EXPECT_FALSE(host->IsOnline());
        m_factory->ForgetLastHost();
    }
}

// N4 = 4 written 1 on one host thread while another runs drvStopComm: the stop comes while the
// forced start runs its OnBeforeStart hook (held there until the stop is over). The start then
// fails, and no channel is left running in the released protocol object.
TEST_F(CIOHostIntegrationTest, WorkOnlineRacingStopCommLeavesNoChannelRunning)
{
    MakeInstance(nullptr, [](CConfigData& store) {
        store.SetDefaults();
        store.SetString("IO.Type", "Serial");
        store.SetBool("IO.StartOffline", 1);
    });
    std::atomic<bool> inHook{false};
    std::atomic<bool> stopped{false};
    UseTestChannels({}, [&](CTestProtocolHost& host) {
        host.SetAction("OnBeforeStart", [&] {
            inHook = true;
            EXPECT_TRUE(platform::test::WaitUntil([&] { return stopped.load(); }));
        });
    });
    ASSERT_EQ(m_instance->StartComm(0, 0, 0, 0), S_OK);
    const TComPtr<CTestProtocolHost> host = m_factory->LastHost();
    HRESULT online = E_UNEXPECTED;
    std::thread tag([&] {
        CValueHolder value;
        hvSetI32(value, 1);
        SIORequest request = m_tags.Request(EIOOperation::WriteValue, -1, 0, 0, 4);
        request.m_value = value;
        CValueHolder argument;
        online = m_instance->IO(&request, argument);
    });
    ASSERT_TRUE(platform::test::WaitUntil([&] { return inHook.load(); }));
    EXPECT_EQ(m_instance->StopComm(0, 0, 0, 0), S_OK);
    stopped = true;
    tag.join();
    EXPECT_EQ(online, E_FAIL);
    EXPECT_FALSE(host->IsOnline());
    EXPECT_EQ(ChannelCount(), 0u);
    EXPECT_EQ(host->Calls({"OnBeforeStart", "OnAfterStart"}).back(), "OnAfterStart(" + std::to_string(E_FAIL) + ")");
}

// N4 = 5 writes new names into the running copy while a station thread reads it.
TEST_F(CIOHostIntegrationTest, NamedParameterWritesWhileAnotherThreadReads)
{
    MakeInstance(nullptr, [](CConfigData& store) {
        store.SetDefaults();
        store.SetString("IO.Type", "Serial");
    });
    UseTestChannels();
    ASSERT_EQ(m_instance->StartComm(0, 0, 0, 0), S_OK);
    const TComPtr<CTestProtocolHost> host = m_factory->LastHost();
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> reads{0};
    std::thread station([&] {
        while (!done.load()) {
            (void)host->GetConfig().GetNumber("IO.TimeoutMs", 0);
            (void)host->GetConfig().GetString("IEC.Name.7");
            reads.fetch_add(1);
        }
    });
    EXPECT_TRUE(platform::test::WaitUntil([&] { return reads.load() > 0; }));
    for (int i = 0; i < 200; ++i) {
        const std::string name = "IEC.Name." + std::to_string(i);
        const std::u16string wide(name.begin(), name.end());
        hvSetI32(m_tags.RequestValue(), i);
        SIORequest request = m_tags.Request(EIOOperation::WriteValue, -1, 0, 0, 5);
        request.m_flags = kIORequestParsed;
        request.m_itemText = wide.c_str();
        ASSERT_EQ(m_instance->IO(&request, m_argument), S_OK) << name;
    }
    done = true;
    station.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(host->GetConfig().GetNumber("IEC.Name.199", 0), 199u);
    EXPECT_TRUE(host->IsOnline());
}

} // namespace
