/*
 * Checks the static functions of CTcpSimulation on buffers, values and registry text in memory,
 * without opening a connection. Two tests cover the octets of a message: a six-octet tag, a
 * four-octet little-endian length, then the serialised value. The other two run tables of cases,
 * on the blanking of secrets in a settings array and on the redirect read from a registry store;
 * each row builds its own value or store, so nothing carries over to the next. The tests release
 * the value handles they create as well as those they fetch from an array.
 */
#include "kit/channels/CTcpSimulation.h"

#include "kit/CBuffer.h"
#include "platform/CRegistryStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each octet is widened before the shift, because it would otherwise be promoted to int, where
// 0x80 << 24 does not fit. The octets 04 03 02 01 give 0x01020304 on a host of either byte order.
std::uint32_t LittleEndian32(const std::uint8_t* octets)
{
    return static_cast<std::uint32_t>(octets[0]) | static_cast<std::uint32_t>(octets[1]) << 8 |
           static_cast<std::uint32_t>(octets[2]) << 16 | static_cast<std::uint32_t>(octets[3]) << 24;
}

TEST(CTcpSimulationTest, FrameHeaderIsTheTagAndTheLittleEndianLength)
{
    std::uint8_t header[CTcpSimulation::kHeaderLength];
    CTcpSimulation::BuildFrameHeader(0x01020304u, header);
    // Four different length octets make any swap visible.
    const std::uint8_t expected[] = {'S', 'Y', 'M', 'T', 'X', ':', 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(header, expected, sizeof expected), 0);
    CTcpSimulation::BuildFrameHeader(6, header);
    EXPECT_EQ(LittleEndian32(header + 6), 6u);
}

TEST(CTcpSimulationTest, ConfigurationMessageCarriesTheSerialisedValue)
{
    HVALUE value = hvCreate();
    ASSERT_TRUE(value);
    ASSERT_TRUE(hvSetSTR(value, "Generic Config Data v1.00"));
    CBuffer message;
    ASSERT_EQ(CTcpSimulation::BuildConfigurationMessage(value, message), S_OK);
    const std::uint32_t size = hvGetSerializedSize(value);
    // The length field counts the serialised value only, while the message is 10 octets longer: 6
    // for the tag and 4 for the length itself.
    ASSERT_EQ(message.GetLength(), 10u + size);
    // This tag differs from the "SYMTX:" that BuildFrameHeader writes, so the two are not
    // interchangeable.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.GetData()), 6), "SYMXX:");
    EXPECT_EQ(LittleEndian32(message.GetData() + 6), size);

    HVALUE back = hvCreate();
    ASSERT_TRUE(hvDeserialize(back, message.GetData() + 10, size));
    const char* text = nullptr;
    ASSERT_TRUE(hvGetSTR(back, &text));
    EXPECT_STREQ(text, "Generic Config Data v1.00");
    hvRelease(back);
    hvRelease(value);

    // The buffer still holds the message built above. An empty handle must clear it and return
    // S_FALSE, which a check for failure codes alone does not catch.
    EXPECT_EQ(CTcpSimulation::BuildConfigurationMessage(HVALUE{}, message), S_FALSE);
    EXPECT_EQ(message.GetLength(), 0u);
}

TEST(CTcpSimulationTest, SecretsAreBlankedAndTheLayoutKept)
{
    struct SCase {
        const char* name;
        void (*set)(HVALUE);
        std::uint32_t type;
    };
    const SCase cases[] = {
        {"text", [](HVALUE v) { hvSetSTR(v, "4321-secret"); }, MORVEL_TYPE_STR},
        {"unsigned", [](HVALUE v) { hvSetU32(v, 4321); }, MORVEL_TYPE_U32},
        {"signed", [](HVALUE v) { hvSetI32(v, -4321); }, MORVEL_TYPE_I32},
        {"real", [](HVALUE v) { hvSetR64(v, 4321.5); }, MORVEL_TYPE_R64},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        HVALUE value = hvCreate();
        // After the heading at index 0 come pairs of name and value: the secret at 1 and 2, an
        // ordinary setting at 3 and 4.
        ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_ARRAY_HVAL, 5));
        hvSetAtSTR(value, 0, "Generic Config Data v1.00");
        hvSetAtSTR(value, 1, "iec.ziv.PASSWORD");  // names compare without regard to case
        hvSetAtSTR(value, 3, "IO.Ethernet.MainIP");
        HVALUE element{};
        // The element is the array's own entry, not a copy: what is set through the handle is
        // later read back from the array.
        ASSERT_TRUE(hvGetAtHVALUE(value, 2, &element));
        c.set(element);
        hvRelease(element);
        ASSERT_TRUE(hvGetAtHVALUE(value, 4, &element));
        hvSetSTR(element, "127.0.0.1");
        hvRelease(element);

        ASSERT_TRUE(CTcpSimulation::BlankSecrets(value));
        ASSERT_EQ(hvGetCount(value), 5u);
        ASSERT_TRUE(hvGetAtHVALUE(value, 2, &element));
        // A blanked number stays a number of its type instead of turning into an empty text.
        EXPECT_EQ(hvGetType(element), c.type);
        const char* text = nullptr;
        if (c.type == MORVEL_TYPE_STR) {
            ASSERT_TRUE(hvGetSTR(element, &text));
            EXPECT_STREQ(text, "");
        } else {
            // Starts at -1 so that only a value really read can pass as 0.
            double number = -1;
            ASSERT_TRUE(hvGetR64(element, &number));
            EXPECT_EQ(number, 0.0);
        }
        hvRelease(element);
        // Other settings are left alone.
        ASSERT_TRUE(hvGetAtSTR(value, 4, &text));
        EXPECT_STREQ(text, "127.0.0.1");
        hvRelease(value);
    }
    // With no value there is nothing to blank, which counts as success.
    EXPECT_TRUE(CTcpSimulation::BlankSecrets(HVALUE{}));
}

TEST(CTcpSimulationTest, RedirectComesFromTheTypedValues)
{
    // The port is 0 and the address empty wherever the matching "given" flag is false, so a reader
    // has to look at the flag first.
    struct SCase {
        const char* name;
        const char* file;
        bool enabled;
        bool portGiven;
        std::uint16_t port;
        bool portInvalid;
        bool addressGiven;
        const char* address;
    };
    // "Disabled" has a port in its text but none is reported, since nothing more is taken while
    // the switch is off. "All" shows that any nonzero switch enables, that letter case does not
    // matter and that 0x964 is 2404. "PortTooLarge" uses 67940 because its low 16 bits are 67940 -
    // 65536 = 2404, so a plain cast would yield a believable port.
    const SCase cases[] = {
        {"Nothing", "", false, false, 0, false, false, ""},
        {"Disabled", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:0\nSimulatorPort = dword:2404\n",
         false, false, 0, false, false, ""},
        {"EnableOnly", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\n", true, false, 0, false,
         false, ""},
        {"All", "[software\\norvane software\\talvik]\nenabletcpsimulation = dword:7\nSimulatorPort = dword:0x964\n"
                "SimulatorIP = string:127.0.0.1\n",
         true, true, 2404, false, true, "127.0.0.1"},
        // Values of another type are absent, as for the registry's typed queries.
        {"WrongTypes", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\n"
                       "SimulatorPort = string:2404\nSimulatorIP = dword:1\n",
         true, false, 0, false, false, ""},
        {"EnableAsText", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = string:1\n", false, false, 0, false,
         false, ""},
        // A number that is no port is not cut down to one.
        {"PortTooLarge", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\nSimulatorPort = dword:67940\n",
         true, false, 0, true, false, ""},
        {"EmptyAddress", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\nSimulatorIP = string:\n",
         true, false, 0, false, false, ""},
        {"OtherKey", "[Software\\Other]\nEnableTCPSimulation = dword:1\n", false, false, 0, false, false, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CRegistryStore store;
        std::string reason;
        ASSERT_TRUE(store.Parse(c.file, reason)) << reason;
        const CTcpSimulation::SRedirect redirect = CTcpSimulation::ReadRedirect(store);
        EXPECT_EQ(redirect.enabled, c.enabled);
        EXPECT_EQ(redirect.portGiven, c.portGiven);
        EXPECT_EQ(redirect.port, c.port);
        EXPECT_EQ(redirect.portInvalid, c.portInvalid);
        EXPECT_EQ(redirect.addressGiven, c.addressGiven);
        EXPECT_EQ(redirect.address, c.address);
    }
}

}  // namespace
