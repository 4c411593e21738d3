// Which host callbacks a station's point store serves, and under which tag name: the sink of the
// store's cache section asked with tags validated through the driver's own factory, for the station
// number 0 (the default station), stations as 16-bit numbers and dotted addresses under each
// "IEC.Octets.INFOOBJ".
#include "iec/app/CIOCacheEventSink.h"

#include "kit/CConfigData.h"
#include "kit/IIOParseTag.h"
#include "kit/cache/SCacheTagDefinition.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CTestIECFactory.h"
#include "tests/support/CTestStationStore.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Starts a host with its own settings for each case, has the factory validate a tag and asks the
// sink of one station's store for the tag's name. A case joins the settings that decide what
// station 0 and a dotted address mean with the store's station, the tag and the name expected. The
// validated numbers and the blob move from the descriptor into an SCacheTagDefinition, which is
// what ResolveTag takes. Store, sink and definition live in an inner scope, so they are gone
// before communication stops and the host is released.
struct SCase {
    const char* what;
    std::uint32_t protocol;
    std::uint32_t linkOctets;
    std::uint32_t defaultStation;
    std::uint32_t ioaOctets;
    std::uint16_t store; // the store's station
    const char16_t* item; // null: numbers only
    std::int16_t n1, n2;
    std::uint16_t n3, n4;
    const char* name; // null: not served
};

// The first two cases differ only in the store: with 7 as the default, station 0 is served by
// store 7 and not by store 8. Without a default, or without link octets, store 8 serves it too. An
// address must also fit the octets: 65536 is one more than 2 octets can hold, while 255 just fits
// into 1.
const SCase kCases[] = {
    // Station 0 is the default station when there are link-address octets and a default.
    {"0 is the default station", 101, 1, 7, 2, 7, u"SP:100", 0, 0, 0, 0, "SP:100"},
    {"0 is not another station", 101, 1, 7, 2, 8, u"SP:100", 0, 0, 0, 0, nullptr},
    {"0 without a default is any station", 101, 1, 0, 2, 8, u"SP:100", 0, 0, 0, 0, "SP:100"},
    {"0 without link octets is any station", 104, 0, 7, 3, 8, u"SP:100", 0, 0, 0, 0, "SP:100"},
    {"numeric tag of station 0", 101, 1, 7, 2, 7, nullptr, 0, 6, 30, 17, "SP:17"},
    {"the named station", 101, 1, 7, 2, 8, u"8:SP:100", 0, 0, 0, 0, "SP:100"},
    {"another station", 101, 1, 7, 2, 7, u"8:SP:100", 0, 0, 0, 0, nullptr},
    {"stations compare as 16 bits", 101, 2, 7, 2, 65534, u"65534:DP:1", 0, 0, 0, 0, "DP:1"},
    {"numeric tag with N1 below 0 has no blob", 101, 2, 7, 2, 65534, nullptr, -2, 5, 3, 9, nullptr},
    // Dotted addresses compose with the host's IOA octets.
    {"a.b with 2 octets", 104, 0, 0, 2, 1, u"MEf:1.2", 0, 0, 0, 0, "MEf:258"},
    {"a.b with 3 octets", 104, 0, 0, 3, 1, u"MEf:1.2", 0, 0, 0, 0, "MEf:65538"},
    {"a.b with 1 octet", 104, 0, 0, 1, 1, u"MEf:1.2", 0, 0, 0, 0, nullptr},
    {"a.b.c with 3 octets", 104, 0, 0, 3, 1, u"ST:1.2.3", 0, 0, 0, 0, "ST:66051"},
    {"a.b.c with 2 octets", 104, 0, 0, 2, 1, u"ST:1.2.3", 0, 0, 0, 0, nullptr},
    {"above 65535 with 2 octets", 104, 0, 0, 2, 1, u"BO:65536", 0, 0, 0, 0, nullptr},
    {"plain address with 1 octet", 104, 0, 0, 1, 1, u"MEn:255", 0, 0, 0, 0, "MEn:255"},
    // Only objects of a named family.
    {"a command name as object", 104, 0, 0, 3, 1, u"SC:5", 0, 0, 0, 0, nullptr},
    {"a numeric tag of a type without family", 104, 0, 0, 3, 1, nullptr, 1, 4, 21, 5, nullptr},
    {"a setting tag", 104, 0, 0, 3, 1, u"IEC.AppTimeout", 0, 0, 0, 0, nullptr},
    {"a tag without blob", 104, 0, 0, 3, 1, nullptr, 1, 1, 30, 5, nullptr},
};

TEST(CIOCacheEventSinkTest, ResolveTagNamesTheStationsObjects)
{
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        CIOGlobalsPtr globals;
        ASSERT_EQ(CreateTestGlobals(logger.Get(), globals), S_OK);
        auto factory = TComPtr<CTestIECFactory>::Attach(new CTestIECFactory(globals.Get()));
        CConfigData settings(globals.Get());
        settings.SetString("IO.Type", "None");
        settings.SetNumber("IO.StartOffline", 1);
        settings.SetNumber("IEC.Protocol", c.protocol);
        settings.SetNumber("IEC.EnableCallbacks", 1);
        settings.SetNumber("IEC.Octets.SlaveAddress", c.linkOctets);
        settings.SetNumber("IEC.DefaultSlaveAddress", c.defaultStation);
        settings.SetNumber("IEC.Octets.INFOOBJ", c.ioaOctets);
        // Two octets, because some cases use station 65534, which does not fit into one.
        settings.SetNumber("IEC.Octets.CommonAddress", 2);
        CValueHolder value;
        ASSERT_TRUE(settings.SaveGenericConfig(value.Get()));
        // The settings are handed over before StartComm, since the host is started with them.
        ASSERT_EQ(factory->SetSettingsHandle(value.Get()), S_OK);
        ASSERT_TRUE(Succeeded(factory->StartComm(0, 0, 0, 0)));
        TComPtr<CIEC> host = factory->LastHost();
        ASSERT_TRUE(host);
        {
            CTestStationStore store(*host, c.store);
            TComPtr<CIOCacheEventSink> sink = CIOCacheEventSink::Create(store.Store());
            ASSERT_TRUE(sink);

            SIOTagDescriptor tag{};
            tag.m_type = kTagTypeValueHandle;
            tag.m_n1 = c.n1;
            tag.m_n2 = c.n2;
            tag.m_n3 = c.n3;
            tag.m_n4 = c.n4;
            // Must succeed for the cases that are not served as well, so that the refusal is the
            // sink's and not the parser's. The device text is null throughout: a station comes
            // from the item prefix or from N1.
            ASSERT_EQ(static_cast<IIOParseTag*>(factory.Get())->Validate(nullptr, c.item, &tag), S_OK);
            SCacheTagDefinition definition;
            // Copied after the validation, which may change the numbers: a station in the item
            // prefix ends up in N1.
            definition.m_n1 = tag.m_n1;
            definition.m_n2 = tag.m_n2;
            definition.m_n3 = tag.m_n3;
            definition.m_n4 = tag.m_n4;
            // Detach and Attach pass on the one reference without counting it up, so the
            // definition alone releases the blob.
            definition.m_parseBlob = TComPtr<IIOParseBlob>::Attach(tag.DetachParseBlob());

            std::string name;
            const HRESULT hr = sink->ResolveTag(&definition, name);
            if (c.name) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(name, c.name);
            } else {
                // No particular code is asked for, only a failure; the name is printed to show
                // what was resolved by mistake.
                EXPECT_TRUE(Failed(hr)) << name;
            }
        }
        factory->StopComm(0, 0, 0, 0);
        // The factory and the local pointer both refer to the host, so both are let go before the
        // next case starts its own.
        factory->ForgetLastHost();
        host.Reset();
    }
}

} // namespace
