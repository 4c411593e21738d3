// The Ethernet channel without sockets: its settings, the IPSelect/IPSwitch tags, forced disconnects
// without a link, the automatic switchover and IIOSocket.
#include "kit/channels/CPhysicalLayer_Ethernet.h"

#include "kit/channels/IIOSocket.h"
#include "tests/kit/channels/EthernetChannelTestFixture.h"

#include <gtest/gtest.h>

namespace {

// Calls the channel's methods directly, with no connection steps and no socket, so the results
// come from the settings, the active address and the interface rules alone. The channel takes its
// settings when Make creates it, so a test fills them first and creates a new channel to see a
// change. The active address, 0 for main and 1 for backup, is the state that most tests change and
// check, through the tags, the automatic switchover or the socket interface. The configured
// addresses appear only in texts and are not contacted.
class CPhysicalLayer_EthernetTest : public CEthernetChannelTestBase {
protected:
    // Has to be called before Make to have an effect. It sets no ports, as nothing here connects.
    void WithBackup()
    {
        Settings().SetString("IO.Ethernet.MainIP", "10.0.0.1");
        Settings().SetBool("IO.Ethernet.BackupEnable", 1);
        Settings().SetString("IO.Ethernet.BackupIP", "10.0.0.2");
    }
};

// The comparison ignores case but not blanks, so "Udp " with a trailing blank is not UDP. Text
// that is not recognised means TCP and is not an error.
TEST_F(CPhysicalLayer_EthernetTest, TransportTextSelectsUdpOnlyWhenItIsUdpInAnyCase)
{
    struct SCase {
        const char* text;  // null: the setting is absent
        bool udp;
    };
    const SCase cases[] = {
        {nullptr, false}, {"TCP", false}, {"UDP", true}, {"udp", true}, {"Udp", true}, {"Udp ", false}, {" UDP", false},
        {"", false},      {"UDPX", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        // Each row starts from empty settings, so a null text really means an absent setting,
        // wherever the row stands in the table.
        Settings().Clear();
        if (c.text) Settings().SetString("IO.Ethernet.Transport", c.text);
        auto channel = Make<COpenEthernet>();
        EXPECT_EQ(channel->GetSettings().udp, c.udp);
    }
}

TEST_F(CPhysicalLayer_EthernetTest, SettingsAreReadWithTheirDefaultsAndLocalPortsOnlyWhenEnabled)
{
    {
        auto channel = Make<COpenEthernet>();
        // A reference into the channel, so it is good only while the channel lives. The block ends
        // both before the settings are filled for the second half.
        const SEthernetSettings& s = channel->GetSettings();
        EXPECT_EQ(s.mainAddress, "");
        EXPECT_EQ(s.mainPort, 0);
        // -1 stands for no fixed local port. A number counts only together with its enable flag:
        // further down 5000 is set without the flag and still reads as -1, while 5001 with the
        // flag is taken.
        EXPECT_EQ(s.mainLocalPort, -1);
        EXPECT_EQ(s.backupLocalPort, -1);
        EXPECT_FALSE(s.backupEnable);
        EXPECT_FALSE(s.pingEnable);
        EXPECT_EQ(s.pingTimeoutMs, 0u);
        EXPECT_FALSE(s.listenMode);
        EXPECT_FALSE(s.udp);
        EXPECT_FALSE(s.ipv6);
        EXPECT_EQ(channel->GetActiveIP(), 0);
    }
    Settings().SetString("IO.Ethernet.MainIP", "station.example");
    Settings().SetNumber("IO.Ethernet.MainPort", 2404);
    Settings().SetNumber("IO.Ethernet.MainLocalPort", 5000);       // not enabled: any local port
    Settings().SetBool("IO.Ethernet.BackupLocalPortEnable", 1);
    Settings().SetNumber("IO.Ethernet.BackupLocalPort", 5001);
    Settings().SetNumber("IO.Ethernet.BackupPort", 2405);
    Settings().SetBool("IO.Ethernet.AcceptConnection", 1);
    Settings().SetNumber("IO.Ethernet.ListenPort", 2406);
    Settings().SetString("IO.Ethernet.ListenIP", "127.0.0.1");
    Settings().SetBool("IO.Ethernet.UseIPv6", 1);
    Settings().SetBool("IO.Ethernet.PingEnable", 1);
    Settings().SetNumber("IO.Ethernet.PingTimeoutMs", 300);
    Settings().SetNumber("IO.Ethernet.PingTries", 2);
    auto channel = Make<COpenEthernet>();
    const SEthernetSettings& s = channel->GetSettings();
    EXPECT_EQ(s.mainAddress, "station.example");
    EXPECT_EQ(s.mainPort, 2404);
    EXPECT_EQ(s.mainLocalPort, -1);
    // The backup port is read although the backup itself is not enabled here, so a value in these
    // fields does not mean that the backup is in use.
    EXPECT_EQ(s.backupPort, 2405);
    EXPECT_EQ(s.backupLocalPort, 5001);
    EXPECT_TRUE(s.listenMode);
    EXPECT_EQ(s.listenPort, 2406);
    EXPECT_EQ(s.listenAddress, "127.0.0.1");
    EXPECT_TRUE(s.ipv6);
    EXPECT_TRUE(s.pingEnable);
    EXPECT_EQ(s.pingTimeoutMs, 300u);
    EXPECT_EQ(s.pingTries, 2u);
}

// One write (or read) of the channel's tags and what it must give.
struct SIPTagCase {
    const char* name;
    // Decides whether address 1 may be chosen at all; writes that would lead there fail without
    // it.
    bool backupEnable;
    bool startOnBackup;       // a successful IPSelect of 1 first
    bool write;
    // N3 and N4 together name the tag: 4 and 0 for IPSelect, 4 and 1 for IPSwitch. Other pairs
    // check what the channel passes on or refuses.
    std::uint16_t n3;
    std::uint16_t n4;
    std::int32_t value;       // written (or read back)
    // The selection is a single value, so a size other than 1 or an element index other than 0
    // makes the access fail.
    std::uint16_t size;
    std::uint16_t elementIndex;
    HRESULT result;
    // Checked in each row, the refused ones included, so a failed write also has to leave the
    // selection as it was.
    std::int32_t activeAfter;
    const char* line;         // the SOCKET line it logs, or null for none of the selection lines
};

class CPhysicalLayer_EthernetTagTest : public CPhysicalLayer_EthernetTest,
                                       public testing::WithParamInterface<SIPTagCase> {};

// Brings a new channel to the row's starting address, makes one tag access, and then compares the
// result, the active address and the exact log lines.
TEST_P(CPhysicalLayer_EthernetTagTest, AnswersAsTheTableSays)
{
    const SIPTagCase& c = GetParam();
    Settings().SetString("IO.Ethernet.MainIP", "10.0.0.1");
    Settings().SetString("IO.Ethernet.BackupIP", "10.0.0.2");
    Settings().SetBool("IO.Ethernet.BackupEnable", c.backupEnable ? 1 : 0);
    auto channel = Make<COpenEthernet>();
    SIORequest request = Request(c.size, c.elementIndex);
    CValueHolder value;
    if (c.startOnBackup) {
        // Uses a plain request of its own, so that an odd size or index in the row cannot spoil
        // the preparation.
        SIORequest select = Request();
        hvSetI32(value.Get(), 1);
        ASSERT_EQ(channel->SetProperty(4, 0, &select, value.Get()), S_OK);
        ASSERT_EQ(channel->GetActiveIP(), 1);
    }
    // The preparation may have logged a selection line, which would be mistaken for one of the
    // access under test.
    m_logger->Clear();

    if (c.write) {
        hvSetI32(value.Get(), c.value);
        EXPECT_EQ(channel->SetProperty(c.n3, c.n4, &request, value.Get()), c.result);
    } else {
        // No row expects -7, so a read that reports success without storing a value is caught
        // below.
        hvSetI32(value.Get(), -7);
        EXPECT_EQ(channel->GetProperty(c.n3, c.n4, &request, value.Get()), c.result);
        if (c.result == S_OK) {
            std::int32_t read = -1;
            ASSERT_TRUE(hvGetI32(value.Get(), &read));
            EXPECT_EQ(read, c.value);
        }
    }
    EXPECT_EQ(channel->GetActiveIP(), c.activeAfter);
    const std::vector<std::string> lines = Lines(ELogCategory::Socket);
    if (c.line) {
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    } else {
        // The message after << is evaluated only when the check fails, and the list then has a
        // first element.
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
    // Without a link nothing is forced.
    EXPECT_EQ(channel->GetForcedDisconnect(), 0);
}

// Repeating the current choice succeeds without a log line. SelectMinusOne has the backup disabled
// and still gets "invalid parameter", so the range is checked before the backup setting. With the
// backup disabled, selecting it logs a reason, while IPSwitch fails without a line.
const SIPTagCase kIPTagCases[] = {
    // Reads of "IO.Ethernet.IPSelect" (N3 4, N4 0).
    {"ReadMain", true, false, false, 4, 0, 0, 1, 0, S_OK, 0, nullptr},
    {"ReadBackup", true, true, false, 4, 0, 1, 1, 0, S_OK, 1, nullptr},
    {"ReadTwoElements", true, false, false, 4, 0, 0, 2, 0, E_FAIL, 0, nullptr},
    {"ReadAtIndexOne", true, false, false, 4, 0, 0, 1, 1, E_FAIL, 0, nullptr},
    {"ReadIPSwitch", true, false, false, 4, 1, 0, 1, 0, E_FAIL, 0, nullptr},
    {"ReadState", true, false, false, 0, 2, 0, 1, 0, S_OK, 0, nullptr},  // the base: Stopped
    {"ReadOtherN3", true, false, false, 3, 0, 0, 1, 0, E_FAIL, 0, nullptr},
    // Writes of "IO.Ethernet.IPSelect".
    {"SelectBackup", true, false, true, 4, 0, 1, 1, 0, S_OK, 1, "Manual select backup IP ('10.0.0.2') as active!"},
    {"SelectMain", true, true, true, 4, 0, 0, 1, 0, S_OK, 0, "Manual select main IP ('10.0.0.1') as active!"},
    {"SelectMainAgain", true, false, true, 4, 0, 0, 1, 0, S_OK, 0, nullptr},
    {"SelectBackupAgain", true, true, true, 4, 0, 1, 1, 0, S_OK, 1, nullptr},
    {"SelectBackupNotEnabled", false, false, true, 4, 0, 1, 1, 0, E_FAIL, 0,
     "Cannot select active IP (the backup IP is not enabled)"},
    {"SelectTwo", true, false, true, 4, 0, 2, 1, 0, E_FAIL, 0, "Cannot select active IP (invalid parameter)"},
    {"SelectMinusOne", false, false, true, 4, 0, -1, 1, 0, E_FAIL, 0, "Cannot select active IP (invalid parameter)"},
    {"SelectTwoElements", true, false, true, 4, 0, 1, 2, 0, E_FAIL, 0, nullptr},
    {"SelectAtIndexOne", true, false, true, 4, 0, 1, 1, 1, E_FAIL, 0, nullptr},
    // Writes of "IO.Ethernet.IPSwitch" (N4 1): any value switches.
    {"SwitchToBackup", true, false, true, 4, 1, 0, 1, 0, S_OK, 1, "Manual select backup IP ('10.0.0.2') as active!"},
    {"SwitchToMain", true, true, true, 4, 1, 77, 1, 0, S_OK, 0, "Manual select main IP ('10.0.0.1') as active!"},
    {"SwitchNotEnabled", false, false, true, 4, 1, 1, 1, 0, E_FAIL, 0, nullptr},
    // Anything else is refused.
    {"WriteN4Two", true, false, true, 4, 2, 1, 1, 0, E_FAIL, 0, nullptr},
    {"WriteState", true, false, true, 0, 2, 1, 1, 0, E_FAIL, 0, nullptr},
};

// The name of the row becomes part of the test's name, so googletest needs the names to be unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Tags, CPhysicalLayer_EthernetTagTest, testing::ValuesIn(kIPTagCases),
                         [](const testing::TestParamInfo<SIPTagCase>& row) { return row.param.name; });

// Input that cannot be used is answered with E_FAIL: a text where a number belongs, an empty value
// handle, and a null request for write and read. The selection stays on main throughout.
TEST_F(CPhysicalLayer_EthernetTest, UnreadableSelectionAndMissingRequestAreRefused)
{
    WithBackup();
    auto channel = Make<COpenEthernet>();
    CValueHolder text;
    hvSetSTR(text.Get(), "backup");
    SIORequest request = Request();
    EXPECT_EQ(channel->SetProperty(4, 0, &request, text.Get()), E_FAIL);
    EXPECT_EQ(channel->SetProperty(4, 0, &request, HVALUE{}), E_FAIL);
    EXPECT_EQ(channel->SetProperty(4, 0, nullptr, text.Get()), E_FAIL);
    EXPECT_EQ(channel->GetProperty(4, 0, nullptr, text.Get()), E_FAIL);
    EXPECT_EQ(channel->GetActiveIP(), 0);
}

// Having no link is not an error, so the answer is S_FALSE. The request is not kept for a later
// link either: the pending value stays 0, even with a backup enabled.
TEST_F(CPhysicalLayer_EthernetTest, ForceDisconnectWithoutALinkChangesNothing)
{
    WithBackup();
    auto channel = Make<COpenEthernet>();
    EXPECT_EQ(channel->ForceDisconnect(true), S_FALSE);
    EXPECT_EQ(channel->ForceDisconnect(false), S_FALSE);
    EXPECT_EQ(channel->GetForcedDisconnect(), 0);
    EXPECT_TRUE(Lines(ELogCategory::Socket).empty());
}

TEST_F(CPhysicalLayer_EthernetTest, LossWithoutASocketAllowsSwitchover)
{
    auto channel = Make<COpenEthernet>();
    // Starts as false, so the true checked below can only have come from the call.
    bool switchover = false;
    EXPECT_TRUE(channel->IsConnectionLost(switchover));
    EXPECT_TRUE(switchover);
}

TEST_F(CPhysicalLayer_EthernetTest, AutomaticSwitchoverAlternatesOnlyWithBackupEnabled)
{
    {
        // Created before WithBackup(), so this channel knows of no backup and refuses to switch.
        auto channel = Make<COpenEthernet>();
        EXPECT_FALSE(channel->SwitchToOtherIP());
        EXPECT_EQ(channel->GetActiveIP(), 0);
    }
    WithBackup();
    auto channel = Make<COpenEthernet>();
    EXPECT_TRUE(channel->SwitchToOtherIP());
    EXPECT_EQ(channel->GetActiveIP(), 1);
    EXPECT_TRUE(channel->SwitchToOtherIP());
    EXPECT_EQ(channel->GetActiveIP(), 0);
    // The log was not cleared in between, so exactly two lines also shows that the refused switch
    // of the first channel logged nothing.
    EXPECT_EQ(Lines(ELogCategory::Socket), (std::vector<std::string>{"Automatic switchover to backup IP ('10.0.0.2')!",
                                                                      "Automatic switchover to main IP ('10.0.0.1')!"}));
}

TEST_F(CPhysicalLayer_EthernetTest, SocketInterfaceTellsTheActiveAddressAndHoldsTheChannel)
{
    WithBackup();
    auto channel = Make<COpenEthernet>();
    IIOSocket* socket = nullptr;
    ASSERT_EQ(channel->QueryInterface(IID_IIOSocket, reinterpret_cast<void**>(&socket)), S_OK);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->GetActiveIP(), 0);
    channel->SwitchToOtherIP();
    // The interface reports the current state of the channel and not a copy from the time of the
    // query.
    EXPECT_EQ(socket->GetActiveIP(), 1);

    SSocketAddress address;
    // A preset port shows that the failing call clears the structure and does not leave old
    // contents in it.
    address.port = 99;
    EXPECT_EQ(socket->GetLocalAddress(&address), E_FAIL);  // no data socket
    EXPECT_EQ(address.port, 0);
    EXPECT_EQ(socket->GetPeerAddress(&address), E_FAIL);
    EXPECT_EQ(socket->GetLocalAddress(nullptr), E_POINTER);

    // Its IUnknown is the channel's.
    IIOInterface* io = nullptr;
    ASSERT_EQ(socket->QueryInterface(IID_IIOInterface, reinterpret_cast<void**>(&io)), S_OK);
    // Both paths have to lead to the same pointer. The reference gained by this query is released
    // right after, so that the counts below come out exactly.
    EXPECT_EQ(io, static_cast<IIOInterface*>(channel.Get()));
    io->Release();
    // The socket interface keeps the channel alive on its own.
    IIOInterface* raw = channel.Get();
    // A counted reference of its own keeps the object within reach for the final count, after the
    // smart pointer has let go.
    raw->AddRef();
    channel.Reset();
    // The smart pointer, socket and raw hold three references. Reset() leaves two, this release
    // leaves one, and the last gives 0, after which neither pointer may be used.
    EXPECT_EQ(socket->Release(), 1u);
    EXPECT_EQ(raw->Release(), 0u);
}

TEST_F(CPhysicalLayer_EthernetTest, OtherInterfacesAreTheBases)
{
    auto channel = Make<COpenEthernet>();
    // Starts as non-null to show that a failed query writes null to the caller's pointer, as the
    // COM rules demand.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(channel->QueryInterface(IID_IIOHost, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(channel->QueryInterface(IID_IIOSocket, nullptr), E_POINTER);
}

TEST_F(CPhysicalLayer_EthernetTest, ReadsWithoutASocketFailAtOnce)
{
    auto channel = Make<COpenEthernet>();
    std::uint8_t octet = 0;
    // The null check comes before the check for a socket, so a null pointer gives E_POINTER even
    // on a channel that could not read anyway.
    EXPECT_EQ(channel->ReadByte(nullptr), E_POINTER);
    EXPECT_TRUE(Failed(channel->ReadByte(&octet)));
    EXPECT_EQ(channel->Read(nullptr, 4), E_POINTER);
    // Without a socket the question is simply answered with no, so a caller may ask at any time
    // before a link exists.
    EXPECT_FALSE(channel->HasIncomingData());
    EXPECT_FALSE(channel->AcceptIncoming());  // not in listen mode
}

}  // namespace
