// The protocol host through a driver instance on a serial channel over a pseudo-terminal: forced
// reconnects that keep the stations, and a failed one that drops them while a host thread is still
// inside one.
#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/CStation.h"
#include "kit/CConfigData.h"
#include "kit/IIOParseTag.h"
#include "kit/SIOTagDescriptor.h"
#include "kit/TComPtr.h"
#include "tests/kit/CIOHostTestFixture.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CSerialPtyPair.h"
#include "tests/support/CSpecialTagReader.h"
#include "tests/support/CTestStation.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// Not yet returned.
constexpr HRESULT kStillRunning = 0x7FFF0001;

// Each test drives one factory instance the way a client does: settings go in as a handle,
// StartComm starts it, and tags go through IO(). The host behind the factory isn't handed out, so
// the fixture learns its address from the station maker. The gate lets a test hold a thread inside
// a station's write.
class CIECIntegrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsValid()) << m_pty.Problem();
        // Port number 7 leads to the slave end of the pseudo-terminal. It must match
        // IO.Serial.Port below, or the driver would look for another port.
        m_map = std::make_unique<CSerialPortMapFile>(std::vector<std::pair<std::uint16_t, std::string>>{
            {7, m_pty.SlavePath()}});
        m_logger = TComPtr<CLogFileRecorder>::Attach(new CLogFileRecorder);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CIECFactory>::Attach(new CIECFactory(m_globals.Get()));
        m_gate = std::make_shared<CTestStation::SGate>();
        // Kept as a local and copied into the lambda below, because the maker runs long after
        // SetUp has returned.
        const CIEC::StationMaker make = CTestStation::Maker(m_gate);
        // Wraps the test maker to note which host asks for a station. Host() therefore stays null
        // until the first station is made, which is why the tests read a station tag before they
        // use it.
        m_factory->SetStationMaker([this, make](CIEC& host, const SStationDataFields& record) {
            m_hostSeen.store(&host);
            return make(host, record);
        });
        CConfigData store(m_globals.Get());
        store.SetNumber("IEC.Protocol", 101);
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.Serial.Port", 7);
        store.SetNumber("IO.Serial.Baudrate", 9600);
        // The settings reach the factory as one saved value, so everything must be in the store
        // before this call. Later changes go through WriteNamed.
        ASSERT_TRUE(store.SaveGenericConfig(m_settings));
        ASSERT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        m_tags.SetInstance(m_factory.Get());
    }
    void TearDown() override
    {
        // Opened before the stop, so that a station call still waiting at the gate can return and
        // let go of its station.
        m_gate->open.Set();
        if (m_factory) m_factory->StopComm(0, 0, 0, 0);
        m_factory.Reset();
        m_globals.Reset();
        // Counted after the factory and the globals are released: a station alive here has a
        // reference that somebody forgot to drop.
        EXPECT_EQ(CTestStation::LiveCount(), 0);
    }

    // A station tag through the instance's drvIO.
    HRESULT Station(EIOOperation operation, std::int16_t n1, HVALUE argument)
    {
        // N1 picks the station; N2 to N4 stay the same for all requests of these tests. The
        // argument receives the value of a read and supplies the value of a write.
        SIORequest request = m_tags.Request(operation, n1, 5, 0, 0);
        return m_factory->IO(&request, argument);
    }
    // A setting written through the tag of one named parameter.
    HRESULT WriteNamed(const std::u16string& name, const char* text)
    {
        // The name is first resolved by the instance's own parser, which fills N1 to N4 and the
        // parse blob; the write then uses these in place of a fixed tag address.
        TComPtr<IIOParseTag> parser;
        if (Failed(m_factory->QueryInterface(IID_IIOParseTag, reinterpret_cast<void**>(parser.Put())))) return E_FAIL;
        SIOTagDescriptor tag{};
        tag.m_type = 10;
        const HRESULT validated = parser->Validate(nullptr, name.c_str(), &tag);
        if (Failed(validated)) return validated;
        SIORequest request = m_tags.Request(EIOOperation::WriteValue, tag.m_n1, tag.m_n2, tag.m_n3, tag.m_n4);
        request.m_flags = kIORequestParsed;
        request.m_parseBlob = tag.m_parseBlob;
        request.m_itemText = name.c_str();
        hvSetSTR(m_tags.RequestValue(), text);
        const HRESULT hr = m_factory->IO(&request, m_tags.RequestValue());
        // The request carries the same blob pointer, so the blob may be released only after IO()
        // has returned.
        tag.ReleaseParseBlob();
        return hr;
    }
    CIEC* Host() { return m_hostSeen.load(); }

    CSerialPtyPair m_pty;
    std::unique_ptr<CSerialPortMapFile> m_map;
    TComPtr<CLogFileRecorder> m_logger;
    CIOGlobalsPtr m_globals;
    TComPtr<CIECFactory> m_factory;
    std::shared_ptr<CTestStation::SGate> m_gate;
    std::atomic<CIEC*> m_hostSeen{nullptr};
    CValueHolder m_settings;
    CSpecialTagReader m_tags;
};

TEST_F(CIECIntegrationTest, AStationsRequestToDropTheLinkReconnectsAtTheNextTagAndKeepsTheStations)
{
    ASSERT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
    CValueHolder value;
    ASSERT_EQ(Station(EIOOperation::ReadValue, 3, value), S_OK);
    EXPECT_EQ(value.I32(), 3);
    ASSERT_NE(Host(), nullptr);
    // Holding the reference also keeps the address from being used again, so the pointer
    // comparison below can't mistake a newly made station for the old one.
    const TComPtr<CStation> before = Host()->FindStationById(3);
    ASSERT_TRUE(before);

    // The serial channel cannot drop its connection itself: the next driver-tag access reconnects.
    Host()->CheckInterface();
    // CheckInterface only leaves a request behind. The missing log line shows that no reconnect
    // has run on this call.
    EXPECT_TRUE(Host()->IsReconnectRequested());
    EXPECT_FALSE(m_logger->Contains("Forced reconnecting I/O interface..."));
    // One read does both: it carries out the pending reconnect and then still gets its answer from
    // station 3.
    ASSERT_EQ(Station(EIOOperation::ReadValue, 3, value), S_OK);
    EXPECT_TRUE(m_logger->Contains("Forced reconnecting I/O interface...\r\n"));
    EXPECT_TRUE(m_logger->Contains("Forced reconnect I/O interface SUCCEEDED!\r\n")) << m_logger->Text();
    EXPECT_FALSE(m_logger->Contains("Deleting..."));
    EXPECT_EQ(Host()->FindStationById(3), before);
    EXPECT_TRUE(before->IsThreadRunning());
    EXPECT_EQ(CTestStation::LiveCount(), 1);
    EXPECT_FALSE(Host()->IsReconnectRequested());
}

TEST_F(CIECIntegrationTest, AFailedReconnectDropsTheStationsButNotUnderAHostThreadInsideOne)
{
    ASSERT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
    CValueHolder value;
    ASSERT_EQ(Station(EIOOperation::ReadValue, 3, value), S_OK);
    ASSERT_NE(Host(), nullptr);

    // A host thread blocked inside station 3's tag write.
    std::atomic<HRESULT> written{kStillRunning};
    // The lambda uses the test's locals by reference, so the thread has to be joined before the
    // test body ends. The result is stored only after IO() returns, which makes kStillRunning the
    // sign of a call still inside the station.
    std::thread writer([&] {
        CValueHolder number;
        hvSetI32(number, 1);
        written.store(Station(EIOOperation::WriteValue, 3, number));
    });
    // Without this wait the reconnect could run before the writer is inside the station, and the
    // test would prove nothing.
    ASSERT_TRUE(m_gate->entered.Wait(10000));

    // The write itself succeeds, since the running channel is not touched yet. The unusable type
    // shows its effect when the reconnect restarts the channel.
    ASSERT_EQ(WriteNamed(u"IO.Type", "Bogus"), S_OK);
    Host()->CheckInterface();
    // The reconnect runs on this thread's tag access; the restart fails and the stations go.
    EXPECT_EQ(Station(EIOOperation::ReadValue, 4, value), E_FAIL);
    EXPECT_TRUE(m_logger->Contains("Forced reconnect I/O interface FAILED (80004005)!\r\n")) << m_logger->Text();
    EXPECT_TRUE(m_logger->Contains("Station 3: Deleting...\r\n"));
    // Leaving the registry and being destroyed are two steps: the list is empty here, while the
    // writer's reference still holds the station object.
    EXPECT_EQ(Host()->GetStationCount(), 0u);
    // The writer's station is still alive and its call still running.
    EXPECT_EQ(CTestStation::LiveCount(), 1);
    EXPECT_EQ(written.load(), kStillRunning);
    // Opened only after the checks above, because from here on the writer may finish and free the
    // station at any moment.
    m_gate->open.Set();
    writer.join();
    EXPECT_EQ(written.load(), S_OK);
    EXPECT_EQ(CTestStation::LiveCount(), 0) << "freed when the writer left it";
    EXPECT_TRUE(m_logger->Contains("Station 3: Destroyed\r\n"));
}

} // namespace
