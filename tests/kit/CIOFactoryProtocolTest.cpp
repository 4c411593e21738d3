/*
 * Checks how an instance drives its protocol object, by comparing the calls recorded on the test
 * host, its reference count and the instance's log lines. Make has to run first in a test, since
 * it builds the globals, the factory and the settings that choose the channel type. StartComm then
 * creates a host. Where the host must be inspected after the instance has let it go, the test
 * fetches it with LastHost and holds it in a pointer of its own.
 */
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CTestFactory.h"
#include "tests/support/TestGlobals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The instance with a protocol object (the kit's test protocol object): start, restart, a failed
// start, the offline dump, stop, shutdown and the release of a running instance.
class CIOFactoryProtocolTest : public testing::Test {
protected:
    void Make(const char* type, bool startOffline)
    {
        // A failed ASSERT in this helper leaves only Make, not the calling test, which goes on
        // with whatever was built.
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = new CTestFactory(m_globals.Get());
        CConfigData store(m_globals.Get());
        store.SetDefaults();
        store.SetString("IO.Type", type);
        if (startOffline) store.SetBool("IO.StartOffline", 1);
        ASSERT_TRUE(store.SaveGenericConfig(m_settings));
        ASSERT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        m_logger->Clear();
    }
    void TearDown() override
    {
        if (m_factory) m_factory->Release();
        hvRelease(m_settings);
    }
    // The lines logged so far, each without its line end, that start with one of the prefixes.
    std::vector<std::string> Lines(std::initializer_list<const char*> prefixes)
    {
        std::vector<std::string> out;
        for (const auto& line : m_logger->Lines()) {
            for (const char* prefix : prefixes) {
                // With position 0, rfind matches only at the start of the line. A line without
                // '\r' is kept whole, because substr takes npos as the full length.
                if (line.text.rfind(prefix, 0) == 0) out.push_back(line.text.substr(0, line.text.find('\r')));
            }
        }
        return out;
    }
    static ULONG References(CTestProtocolHost* host)
    {
        // The result is what Release returns, so the temporary AddRef is already gone: 1 means
        // that only the caller's pointer is left.
        host->AddRef();
        return host->Release();
    }

    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    CTestFactory* m_factory = nullptr;
    HVALUE m_settings = hvCreate();
};

TEST_F(CIOFactoryProtocolTest, StartOnARunningInstanceStopsItFirst)
{
    Make("None", false);
    ASSERT_EQ(m_factory->StartComm(1, 2, 3, 4), S_OK);
    EXPECT_TRUE(m_factory->IsRunning());
    TComPtr<CTestProtocolHost> first = m_factory->LastHost();
    ASSERT_EQ(m_factory->StartComm(5, 6, 7, 8), S_OK);
    EXPECT_EQ(m_factory->CreatedHosts(), 2u);
    EXPECT_THAT(first->Calls(), ElementsAre("OnBeforeStart", "OnAfterStart(1)", "OnAfterStop"));
    EXPECT_EQ(References(first.Get()), 1u) << "the instance released the first protocol object";
    EXPECT_EQ(m_factory->GetStatus("LOG", m_settings), S_OK) << "forwarded to the running protocol object";
    ASSERT_EQ(m_factory->StopComm(9, 9, 9, 9), S_OK);
    EXPECT_EQ(m_factory->StopComm(9, 9, 9, 9), S_FALSE);
    // The restart logs its implied stop with the new arguments, 5 to 8, ahead of the new start
    // line. The second StopComm, answered with S_FALSE, adds no line.
    EXPECT_THAT(Lines({"drvStartComm", "drvStopComm"}),
                ElementsAre("drvStartComm(1,2,3,4)", "drvStopComm(5,6,7,8)", "drvStartComm(5,6,7,8)",
                            "drvStopComm(9,9,9,9)"));
}

TEST_F(CIOFactoryProtocolTest, AFailedStartStopsAndReleasesTheProtocolObject)
{
    Make("Serial2", false); // no such channel type
    EXPECT_EQ(m_factory->StartComm(1, 2, 3, 4), E_FAIL);
    EXPECT_FALSE(m_factory->IsRunning());
    TComPtr<CTestProtocolHost> host = m_factory->LastHost();
    // The factory's record of the host is dropped first, so that the count of 1 covers just the
    // test's pointer.
    m_factory->ForgetLastHost();
    EXPECT_EQ(References(host.Get()), 1u);
    EXPECT_THAT(Lines({"drvStartComm", "drvStopComm"}), ElementsAre("drvStartComm(1,2,3,4)", "drvStopComm(1,2,3,4)"));
}

TEST_F(CIOFactoryProtocolTest, StartOfflineDumpsTheSettingsOfTheProtocolObject)
{
    Make("Serial", true);
    EXPECT_EQ(m_factory->StartComm(1, 2, 3, 4), S_OK);
    EXPECT_TRUE(m_factory->IsRunning());
    EXPECT_THAT(Lines({"I/O Interface", "Current configuration"}),
                ElementsAre("I/O Interface not activated, the driver is OFFLINE!!!", HasSubstr("Current configuration")));
}

TEST_F(CIOFactoryProtocolTest, ShutdownAndTheLastReleaseStopARunningProtocol)
{
    for (const bool shutdown : {true, false}) {
        SCOPED_TRACE(shutdown ? "Shutdown" : "Release");
        Make("None", false);
        ASSERT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
        TComPtr<CTestProtocolHost> host = m_factory->LastHost();
        // Drops the start calls, so that exactly one OnAfterStop must remain: after a Shutdown,
        // the Release must not stop the protocol again.
        host->ClearCalls();
        if (shutdown) {
            m_factory->Shutdown();
            EXPECT_FALSE(m_factory->IsRunning());
        }
        m_factory->Release();
        // TearDown releases a non-null factory, so the pointer is cleared once this reference is
        // gone.
        m_factory = nullptr;
        EXPECT_THAT(host->Calls(), ElementsAre("OnAfterStop"));
        EXPECT_EQ(References(host.Get()), 1u);
        hvRelease(m_settings);
        m_settings = hvCreate();
    }
}

} // namespace
