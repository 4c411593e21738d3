// Host callbacks served by a station's point store: the driver's own factory in role 104 with
// "IEC.EnableCallbacks", started offline; a station store on its protocol host, as a station holds
// one; the host's callbacks started through the instance (IIOAdviseTag) into the host program's
// callback sink.
//
// Each tag is validated first through the instance (IIOParseTag::Validate), as the host does, and
// started with the descriptor's numbers and parse blob.

#include "host/CCacheSink.h"
#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "kit/CConfigData.h"
#include "kit/EIOOperation.h"
#include "kit/IIOAdviseTag.h"
#include "kit/IIOParseTag.h"
#include "kit/cache/CIOCache.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CTestIECFactory.h"
#include "tests/support/CTestStationStore.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/TestRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kStation = 7;

class CDataCacheCallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CTestIECFactory>::Attach(new CTestIECFactory(m_globals.Get()));
        CConfigData settings(m_globals.Get());
        settings.SetString("IO.Type", "None");
        settings.SetNumber("IO.StartOffline", 1);
        settings.SetNumber("IEC.Protocol", 104);
        settings.SetNumber("IEC.EnableCallbacks", 1);
        ASSERT_TRUE(settings.SaveGenericConfig(m_settings));
        ASSERT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        ASSERT_TRUE(Succeeded(m_factory->StartComm(0, 0, 0, 0)));
        m_host = m_factory->LastHost();
        ASSERT_TRUE(m_host);
        m_sink = CCacheSink::Create();
        ASSERT_EQ(UseTag(u"7:SP:100"), S_OK);
    }
    void TearDown() override
    {
        m_store.reset();
        if (m_factory) {
            m_factory->StopComm(0, 0, 0, 0);
            m_factory->Shutdown();
            // The host holds its factory: the factory lets go of the host it kept.
            m_factory->ForgetLastHost();
        }
        m_host.Reset();
        m_factory.Reset();
    }

    // Validates a tag (item text, or the numbers N1 to N4 with no text) for the next Start.
    HRESULT UseTag(const char16_t* item, std::int16_t n1 = 0, std::int16_t n2 = 0, std::uint16_t n3 = 0,
                   std::uint16_t n4 = 0)
    {
        SIOTagDescriptor tag{};
        tag.m_type = kTagTypeValueHandle;
        tag.m_elementCount = 1;
        tag.m_n1 = n1;
        tag.m_n2 = n2;
        tag.m_n3 = n3;
        tag.m_n4 = n4;
        const HRESULT hr = static_cast<IIOParseTag*>(m_factory.Get())->Validate(u"", item, &tag);
        m_item = item ? item : u"";
        m_tag = tag;
        m_blob = TComPtr<IIOParseBlob>::Attach(tag.DetachParseBlob());
        return hr;
    }
    // The host's request for the validated tag.
    SIORequest Request()
    {
        SIORequest request = MakeTestRequest(EIOOperation::ReadValue, m_tag.m_n1, m_tag.m_n2, m_tag.m_n3, m_tag.m_n4);
        request.m_itemText = m_item.c_str();
        request.m_parseBlob = m_blob.Get();
        return request;
    }
    HRESULT Start(std::uint32_t id)
    {
        SIORequest request = Request();
        return static_cast<IIOAdviseTag*>(m_factory.Get())->Start(&request, m_sink.Get(), id);
    }
    CIOCache& Cache() { return *m_factory->GetCache(); }
    void OpenStore() { m_store = std::make_unique<CTestStationStore>(*m_host, kStation); }
    static std::int32_t Number(const SCallbackValue& value)
    {
        std::int32_t number = -1;
        if (value.value.Get()) hvGetI32(value.value.Get(), &number);
        return number;
    }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    TComPtr<CTestIECFactory> m_factory;
    CValueHolder m_settings;
    TComPtr<CIEC> m_host;
    TComPtr<CCacheSink> m_sink;
    TComPtr<IIOParseBlob> m_blob;
    SIOTagDescriptor m_tag{};
    std::u16string m_item;
    std::unique_ptr<CTestStationStore> m_store;
};

TEST_F(CDataCacheCallbackTest, TheAdviseWaitsForTheStoreThenReceivesItsValues)
{
    ASSERT_EQ(Start(1), S_OK);
    EXPECT_EQ(Cache().GetWaitingCount(), 1u);

    OpenStore();
    EXPECT_TRUE(m_store->Store().IsCallbackMode());
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: created cache section (00000000)"));
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: tag SP:100 entered advise"));
    EXPECT_EQ(Cache().GetWaitingCount(), 0u);
    EXPECT_EQ(Cache().GetBoundCount(), 1u);

    // An M_SP_NA_1 value received for the point reaches the sink; nothing is queued in the store.
    EXPECT_EQ(m_store->WriteReceived(1, 100, 1), kIECNoPreviousValue);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: callback sent to tag SP:100"));
    EXPECT_EQ(m_store->Store().GetEventCount(1, 100), 0u);
    std::vector<SCallbackValue> values = m_sink->Drain();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].callbackId, 1u);
    EXPECT_EQ(Number(values[0]), 1);
    EXPECT_EQ(values[0].flags, 1u);

    // A second callback on the point gets the current value at once.
    ASSERT_EQ(Start(2), S_OK);
    values = m_sink->Drain();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].callbackId, 2u);
    EXPECT_EQ(Number(values[0]), 1);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Tag, ".Callback[2] = "));
    EXPECT_TRUE(m_logger->Has(ELogCategory::Tag, " (CurrentValue!)"));

    // The link is lost: both callbacks get a null value.
    m_store->Store().SendErrorToTags();
    values = m_sink->Drain();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value.Get(), 0u);
    EXPECT_EQ(values[1].value.Get(), 0u);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: callback sent ERROR to tag SP:100 (00000000)"));

    // A stop deletes the store: the callbacks wait again; the next store binds them again.
    m_store.reset();
    EXPECT_EQ(Cache().GetWaitingCount(), 2u);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: tag SP:100 left advise"));
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: callback event sink destroyed"));
    OpenStore();
    EXPECT_EQ(Cache().GetBoundCount(), 2u);
    EXPECT_EQ(m_store->WriteReceived(30, 100, 0), kIECNoPreviousValue);
    values = m_sink->Drain();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(Number(values[0]), 0);
    EXPECT_EQ(Number(values[1]), 0);

    EXPECT_EQ(static_cast<IIOAdviseTag*>(m_factory.Get())->Stop(1), S_OK);
    EXPECT_EQ(static_cast<IIOAdviseTag*>(m_factory.Get())->Stop(2), S_OK);
    // Without a callback the value is sent to the tag and may be lost, as the log says.
    EXPECT_EQ(m_store->WriteReceived(1, 100, 1), S_OK);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "(tag is not in advise, event MAY BE LOST)"));
}

TEST_F(CDataCacheCallbackTest, OnlyThisStationsObjectsBind)
{
    OpenStore();
    // Another station; a command name used as an object; a numeric tag of a type with no family.
    ASSERT_EQ(UseTag(u"8:SP:100"), S_OK);
    EXPECT_EQ(Start(1), S_OK);
    ASSERT_EQ(UseTag(u"7:SC:5"), S_OK);
    EXPECT_EQ(Start(2), S_OK);
    ASSERT_EQ(UseTag(nullptr, kStation, 4, 21, 5), S_OK);
    ASSERT_TRUE(m_blob);
    EXPECT_EQ(Start(3), S_OK);
    EXPECT_EQ(Cache().GetWaitingCount(), 3u);
    // A command tag is never served by callbacks.
    ASSERT_EQ(UseTag(u"7:SC:5.Execute"), S_OK);
    EXPECT_EQ(Start(4), E_FAIL);
    // Station 0 is the default station: with no link-address octets (104) it is any station.
    ASSERT_EQ(UseTag(u"MEf:9"), S_OK);
    EXPECT_EQ(m_tag.m_n1, 0);
    EXPECT_EQ(Start(5), S_OK);
    // A numeric tag of a named family binds as its text form does.
    ASSERT_EQ(UseTag(nullptr, kStation, 6, 30, 17), S_OK);
    EXPECT_EQ(Start(6), S_OK);
    EXPECT_EQ(Cache().GetBoundCount(), 2u);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: tag MEf:9 entered advise"));
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7: tag SP:17 entered advise"));
    for (std::uint32_t id = 1; id <= 6; ++id) static_cast<IIOAdviseTag*>(m_factory.Get())->Stop(id);
}

TEST_F(CDataCacheCallbackTest, TwoWritersReachTheSinkInTheirOrder)
{
    ASSERT_EQ(Start(1), S_OK);
    ASSERT_EQ(UseTag(u"7:MEf:5"), S_OK);
    ASSERT_EQ(Start(2), S_OK);
    OpenStore();
    ASSERT_EQ(Cache().GetBoundCount(), 2u);
    constexpr int kWrites = 500;
    std::thread first([&] {
        for (int i = 0; i < kWrites; ++i) m_store->WriteReceived(1, 100, i % 2);
    });
    std::thread second([&] {
        for (int i = 0; i < kWrites; ++i) m_store->WriteReceived(13, 5, i);
    });
    first.join();
    second.join();
    ASSERT_TRUE(m_sink->WaitForCount(2 * kWrites, 10s));
    std::vector<std::int32_t> sp;
    std::vector<std::int32_t> mef;
    for (const SCallbackValue& value : m_sink->Drain()) {
        if (value.callbackId == 1) {
            sp.push_back(Number(value));
        } else {
            double number = -1;
            hvGetR64(value.value.Get(), &number);
            mef.push_back(static_cast<std::int32_t>(number));
        }
    }
    ASSERT_EQ(sp.size(), static_cast<std::size_t>(kWrites));
    ASSERT_EQ(mef.size(), static_cast<std::size_t>(kWrites));
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(sp[static_cast<std::size_t>(i)], i % 2);
        EXPECT_EQ(mef[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(Cache().GetQueuedCount(), 0u);
    static_cast<IIOAdviseTag*>(m_factory.Get())->Stop(1);
    static_cast<IIOAdviseTag*>(m_factory.Get())->Stop(2);
}

}  // namespace
