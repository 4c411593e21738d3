// The Ethernet channel on loopback: backup address and switchover, forced disconnects and the selection
// tags with a link up, listen mode, ping, and the TCP simulation redirect. The test thread runs the
// connection steps itself (ThreadStart, ThreadTurn, ThreadEnd) and so is the connection thread.
#include "kit/channels/CPhysicalLayer_Ethernet.h"

#include "kit/CBuffer.h"
#include "kit/channels/CPinger.h"
#include "platform/CIcmpEcho.h"
#include "platform/CRegistryStore.h"
#include "platform/CSocketAddress.h"
#include "platform/CSocketHandle.h"
#include "platform/ThisThread.h"
#include "tests/kit/channels/EthernetChannelTestFixture.h"
#include "tests/support/CEthernetTestClient.h"
#include "tests/support/CEthernetTestListener.h"
#include "tests/support/CEthernetTestRefusedPort.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <fstream>

namespace {

// Drives a live channel against small loopback peers and checks it from three sides: the events at
// the recording host, the log lines, and what the peer sees on its own socket. Settings must be
// complete before Start(), because the channel takes them when it is created. After Start() the
// connection moves on only inside ThreadTurn or TurnUntil, so a request made by a test stays
// pending until the next turn. Events and log lines pile up in fixture objects that outlive a
// channel, so tests that run several rows clear them, and end the channel by hand, between rows.
constexpr std::int32_t kSourceEthernet = -4;
// Manager events are mostly picked by their code, as in Events(kSourceManager, 7), while the
// events of the Ethernet source are compared by their text.
constexpr std::int32_t kSourceManager = -1;

// Gives the full text of a refused connect, so a change of wording in the channel shows up here. A
// refusal by the backup address cannot use it, because that text has "(backup IP)" between the
// port and the colon.
std::string Refused(std::uint16_t port)
{
    return "Error connecting to 127.0.0.1 on port " + std::to_string(port) +
           ": socket error WSAECONNREFUSED(10061) calling connect()";
}

class CPhysicalLayer_EthernetIntegrationTest : public TStartedChannelTest<COpenEthernet> {
protected:
    void SetUp() override
    {
        Settings().SetNumber("IO.TimeoutMs", 200);
        Settings().SetBool("IO.RecoverEnable", 1);
        Settings().SetString("IO.Ethernet.MainIP", "127.0.0.1");
    }

    // The main address on mainPort and the backup enabled on backupPort, both on the loopback.
    void ConfigureMainAndBackup(std::uint16_t mainPort, std::uint16_t backupPort)
    {
        // Both addresses are the same loopback address, so only the port tells main from backup,
        // in the event texts as well as in the choice of listener that gets the connection.
        Settings().SetNumber("IO.Ethernet.MainPort", mainPort);
        Settings().SetBool("IO.Ethernet.BackupEnable", 1);
        Settings().SetString("IO.Ethernet.BackupIP", "127.0.0.1");
        Settings().SetNumber("IO.Ethernet.BackupPort", backupPort);
    }

    // Reads the selection the way a client of the tags does, through GetProperty with N3 4 and N4
    // 0, and not through GetActiveIP(). The result is 0 for the main address and 1 for the backup.
    std::int32_t ReadIPSelect()
    {
        SIORequest request = Request();
        CValueHolder value;
        EXPECT_EQ(m_channel->GetProperty(4, 0, &request, value.Get()), S_OK);
        // The start value is neither address, so a read that delivers no number cannot pass for a
        // valid selection.
        std::int32_t selection = -1;
        hvGetI32(value.Get(), &selection);
        return selection;
    }

    // With n4 0 the number names the address to select; with n4 1 the channel goes to the other
    // address whatever the number is. The result is handed back unchecked, so the caller has to
    // compare it.
    HRESULT WriteIPTag(std::uint16_t n4, std::int32_t number)
    {
        SIORequest request = Request();
        CValueHolder value;
        hvSetI32(value.Get(), number);
        return m_channel->SetProperty(4, n4, &request, value.Get());
    }

    // Keeps the order of the events and drops their severity and code. Comparing the whole vector
    // also catches an event too many, which a search for one text would miss.
    std::vector<std::string> EventTexts(std::int32_t source)
    {
        std::vector<std::string> texts;
        for (const auto& event : Events(source)) texts.push_back(event.text);
        return texts;
    }
};

// Follows the selection through a full cycle: it starts at 0, moves to 1 inside the first attempt
// because main refuses, and returns to 0 when the backup link is lost.
TEST_F(CPhysicalLayer_EthernetIntegrationTest, MainRefusedSwitchesToTheListeningBackup)
{
    // Held for the whole test, because this port has to refuse twice: in the first attempt and
    // again after the loss.
    CEthernetTestRefusedPort main;
    CEthernetTestListener backup;
    ASSERT_TRUE(backup.IsListening());
    ConfigureMainAndBackup(main.Port(), backup.Port());

    COpenEthernet& channel = Start();
    EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Connected);
    // The system completes a TCP connect as soon as the port listens, so the channel can already
    // be Connected before the test accepts here.
    ASSERT_TRUE(backup.Accept());

    const auto events = Events(kSourceEthernet);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].severity, 2);
    EXPECT_EQ(events[0].code, 0);
    EXPECT_EQ(events[0].text, Refused(main.Port()));
    EXPECT_TRUE(Logged("trying connection with alternate IP", ELogCategory::Socket));
    EXPECT_TRUE(Logged("Main IP switched to 127.0.0.1 (port " + std::to_string(backup.Port()) + ")", ELogCategory::Socket));
    EXPECT_EQ(ReadIPSelect(), 1);
    // The manager counts it as one successful first attempt.
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{1, 3, 4, 0, 6}));

    // The backup drops the link: the loss allows a switchover, so the main address is tried at once,
    // and when it still refuses, the backup again ("(backup IP)" names the alternate of that attempt).
    backup.CloseConnection();
    // Closing the accepted connection alone is not enough. With the listener still open, the
    // second try of the backup would connect again and the refusal expected below would not come.
    backup.CloseListener();
    // The test waits for the manager's event 9 before it counts the texts, as both addresses have
    // been tried by then.
    ASSERT_TRUE(TurnUntil([&] { return !Events(kSourceManager, 9).empty(); }));
    EXPECT_TRUE(Logged("Automatic switchover to main IP ('127.0.0.1')!", ELogCategory::Socket));
    const std::vector<std::string> texts = EventTexts(kSourceEthernet);
    // The host was not cleared, so the refusal of the first attempt is still at index 0. The
    // reconnect adds two more: main at index 1 and backup at index 2.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], Refused(main.Port()));
    EXPECT_EQ(texts[2], "Error connecting to 127.0.0.1 on port " + std::to_string(backup.Port()) +
                            " (backup IP): socket error WSAECONNREFUSED(10061) calling connect()");
    // Neither answered, so the choice stays where the switchover put it.
    EXPECT_EQ(ReadIPSelect(), 0);
}

TEST_F(CPhysicalLayer_EthernetIntegrationTest, AStoppingChannelDoesNotTryTheAlternateAddress)
{
    // The stop of the connection thread ends the main attempt through the abort event, which that
    // attempt consumes; the alternate must not start a connect (or a ping) of its own then. A channel
    // whose thread does not run stands for one that is stopping.
    CEthernetTestRefusedPort main;
    CEthernetTestListener backup;
    ConfigureMainAndBackup(main.Port(), backup.Port());
    // Make creates the channel without the connection steps that Start() runs, and Connect() is
    // then called directly. That is what puts the channel in the state of one whose thread is not
    // running.
    m_channel = Make<COpenEthernet>();
    ASSERT_TRUE(m_channel->Initialize());
    EXPECT_FALSE(m_channel->Connect());
    EXPECT_EQ(EventTexts(kSourceEthernet), std::vector<std::string>{Refused(main.Port())});
    EXPECT_FALSE(Logged("trying connection with alternate IP", ELogCategory::Socket));
    // The backup is listening, so a connect to it would be accepted here. Only a wait that ends
    // with nothing shows that none was made.
    EXPECT_FALSE(backup.Accept(200));
    EXPECT_EQ(m_channel->GetActiveIP(), 0);
    // The test called Initialize() itself and not through Start(), so it also ends the channel
    // itself.
    m_channel->Terminate();
}

// Only the main address is in play, since the backup is not enabled. One attempt therefore gives
// one refusal text, one manager event 5 and a failure count of 1, with no word of an alternate.
TEST_F(CPhysicalLayer_EthernetIntegrationTest, BothRefusedWithoutBackupIsOneEventAndAFailedAttempt)
{
    CEthernetTestRefusedPort main;
    Settings().SetNumber("IO.Ethernet.MainPort", main.Port());
    COpenEthernet& channel = Start();
    EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Disconnected);
    EXPECT_EQ(EventTexts(kSourceEthernet), std::vector<std::string>{Refused(main.Port())});
    EXPECT_FALSE(Logged("trying connection with alternate IP", ELogCategory::Socket));
    EXPECT_EQ(Events(kSourceManager, 5).size(), 1u);
    EXPECT_EQ(channel.GetFailureCount(), 1u);
}

// Runs the same forced drop with and without permission to switch over. With it the channel leaves
// main and connects to the backup at once; without it the selection stays at 0 and the reconnect
// is put off.
TEST_F(CPhysicalLayer_EthernetIntegrationTest, ForcedDisconnectReconnectsAtOnceOnlyWithSwitchover)
{
    struct SCase {
        const char* name;
        bool switchover;
        // Expected exactly once, although each row asks for a disconnect twice: the refused second
        // request must not log.
        const char* line;
        bool reconnectsToBackup;
    };
    const SCase cases[] = {
        {"SwitchoverAllowed", true, "Driver forced socket disconnection (switchover allowed)!", true},
        {"SwitchoverNotAllowed", false, "Driver forced socket disconnection (switchover NOT allowed)!", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The host and the logger keep the records of the row before, and the counts of exactly
        // one below would then be wrong.
        m_host->Clear();
        m_logger->Clear();
        // Each row gets its own pair of listeners, so no connection left waiting by an earlier row
        // can satisfy an Accept() here.
        CEthernetTestListener main;
        CEthernetTestListener backup;
        ConfigureMainAndBackup(main.Port(), backup.Port());
        COpenEthernet& channel = Start();
        ASSERT_TRUE(main.Accept());

        // The call only records the request. The socket is closed in a later turn, which is why
        // the pending value can still be read on the next line.
        EXPECT_EQ(channel.ForceDisconnect(c.switchover), S_OK);
        // The pending request is 0 for none, 1 for a drop without switchover and 2 for a drop with
        // it.
        EXPECT_EQ(channel.GetForcedDisconnect(), c.switchover ? 2 : 1);
        // A second request while one is pending changes nothing.
        EXPECT_EQ(channel.ForceDisconnect(!c.switchover), S_FALSE);
        // The second request asked for the opposite mode, so an overwrite would be visible: a
        // pending 2 would have become 1, and a pending 1 would have become 2.
        EXPECT_EQ(channel.GetForcedDisconnect(), c.switchover ? 2 : 1);
        EXPECT_EQ(CountLines(c.line, ELogCategory::Socket), 1u);

        // Event 7 reports the end of the link, so the checks after it see the state that the drop
        // left behind.
        ASSERT_TRUE(TurnUntil([&] { return !Events(kSourceManager, 7).empty(); }));
        EXPECT_TRUE(main.WaitForClose());
        // The request is used up by the drop it caused. Left standing, it would make the next
        // ForceDisconnect() answer S_FALSE.
        EXPECT_EQ(channel.GetForcedDisconnect(), 0);
        // The forced path closes the socket once.
        EXPECT_EQ(CountLines("socket closed", ELogCategory::Socket), 1u);
        if (c.reconnectsToBackup) {
            // Inside the recover period, yet at once: event 8, then 10 on the backup.
            EXPECT_TRUE(Logged("Automatic switchover to backup IP ('127.0.0.1')!", ELogCategory::Socket));
            EXPECT_EQ(Events(kSourceManager, 10).size(), 1u);
            EXPECT_TRUE(backup.Accept());
            EXPECT_EQ(channel.GetActiveIP(), 1);
            EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Connected);
        } else {
            // The test sets no recover period, so the default applies and the reconnect has to
            // wait for it. The absence of event 8 shows that no new attempt has begun.
            EXPECT_TRUE(Logged("RECONNECT POSTPONED!", ELogCategory::Talvik));
            EXPECT_TRUE(Events(kSourceManager, 8).empty());
            EXPECT_EQ(channel.GetActiveIP(), 0);
            EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Disconnected);
        }
        // The connection steps end before the reference to the channel is dropped, and m_started
        // is lowered to match, since the next row calls Start() for a new channel.
        channel.ThreadEnd();
        m_started = false;
        m_channel.Reset();
    }
}

// A selection made on a live link is applied by dropping that link and connecting again. The test
// goes from main to backup with IPSelect and back with IPSwitch.
TEST_F(CPhysicalLayer_EthernetIntegrationTest, SelectingTheOtherAddressWhileConnectedReconnectsThere)
{
    CEthernetTestListener main;
    CEthernetTestListener backup;
    ConfigureMainAndBackup(main.Port(), backup.Port());
    // The tag forces a drop without switchover, and such a drop waits for the recover period
    // before it reconnects. A period of 0 lets the next connect follow without that wait.
    Settings().SetNumber("IO.RecoverPeriodSec", 0);
    COpenEthernet& channel = Start();
    ASSERT_TRUE(main.Accept());

    // The choice already made: nothing happens.
    EXPECT_EQ(WriteIPTag(0, 0), S_OK);
    EXPECT_EQ(channel.GetForcedDisconnect(), 0);
    EXPECT_FALSE(Logged("Forcing reconnection to apply new active IP", ELogCategory::Socket));

    EXPECT_EQ(WriteIPTag(0, 1), S_OK);
    EXPECT_TRUE(Logged("Manual select backup IP ('127.0.0.1') as active!", ELogCategory::Socket));
    EXPECT_TRUE(Logged("Forcing reconnection to apply new active IP", ELogCategory::Socket));
    // The mode has to be 1 and not 2. The tag has already moved the selection to 1, and a
    // switchover on top would turn it back to 0 and reconnect to the address just left.
    EXPECT_EQ(channel.GetForcedDisconnect(), 1);

    ASSERT_TRUE(TurnUntil([&] { return !Events(kSourceManager, 10).empty(); }));
    EXPECT_TRUE(backup.Accept());
    EXPECT_TRUE(main.WaitForClose());
    EXPECT_EQ(ReadIPSelect(), 1);
    // No switchover: the reconnect went where the tag said.
    EXPECT_FALSE(Logged("Automatic switchover to main IP ('127.0.0.1')!", ELogCategory::Socket));

    // IPSwitch goes back to the main address the same way.
    EXPECT_EQ(WriteIPTag(1, 5), S_OK);
    // The host is not cleared between the two moves, so the second reconnect is the one that
    // brings the count of event 10 to 2. Waiting for a non-empty list would return at once.
    ASSERT_TRUE(TurnUntil([&] { return Events(kSourceManager, 10).size() == 2; }));
    // The main listener stayed open when its first connection ended, so it can take this second
    // one.
    EXPECT_TRUE(main.Accept());
    EXPECT_EQ(ReadIPSelect(), 0);
}

// Serves two peers one after the other from one Start(), which shows that the end of a connection
// leaves the listening socket open.
TEST_F(CPhysicalLayer_EthernetIntegrationTest, ListenModeTakesEachPeerOnTheOpenListenSocket)
{
    Settings().SetBool("IO.Ethernet.AcceptConnection", 1);
    Settings().SetString("IO.Ethernet.ListenIP", "127.0.0.1");
    Settings().SetNumber("IO.Ethernet.ListenPort", 0);  // a free port
    COpenEthernet& channel = Start();
    // With port 0 in the settings the system picks the port, so the clients can learn it only from
    // the channel.
    const std::uint16_t port = channel.GetListenPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Disconnected);
    EXPECT_TRUE(Events(kSourceManager, 4).empty());  // a passive channel never connects

    for (int peer = 1; peer <= 2; ++peer) {
        SCOPED_TRACE(peer);
        // Cleared for each peer, so that the exact lists below hold only what this peer caused,
        // and nothing from Start() or from the peer before.
        m_host->Clear();
        CEthernetTestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(TurnUntil([&] { return channel.GetState() == EPhysicalLayerState::Connected; }));
        // The arrival of a peer gives event 11 alone, without the events of an outgoing attempt.
        EXPECT_EQ(m_host->EventCodes(), std::vector<std::int32_t>{11});

        // One frame in the recording host's framing (a length octet, then the octets).
        const std::uint8_t frame[] = {3, 0x68, 0x01, 0x02};
        ASSERT_TRUE(client.Send(std::string(reinterpret_cast<const char*>(frame), sizeof frame)));
        ASSERT_TRUE(TurnUntil([&] { return m_host->ProcessedFrames().size() == 1; }));
        // The length octet is used up by the framing: the four octets 3, 68, 01, 02 on the wire
        // arrive as the three octets 68 01 02.
        EXPECT_EQ(m_host->ProcessedFrames()[0], "68 01 02");

        client.Close();
        ASSERT_TRUE(TurnUntil([&] { return channel.GetState() == EPhysicalLayerState::Disconnected; }));
        EXPECT_EQ(Events(kSourceManager, 7).size(), 1u);
        // The same port after the loss means that the next peer can use the number read once
        // before the loop.
        EXPECT_TRUE(channel.GetListenPort() == port);
    }
}

// A UDP socket of the test's own on a free loopback port, sending to port.
class CUdpSender {
public:
    explicit CUdpSender(std::uint16_t port)
    {
        EXPECT_TRUE(m_socket.Create(AF_INET, true));
        // Port 0 leaves the choice of a free port to Bind().
        EXPECT_TRUE(platform::CSocketAddress::FromNumeric("127.0.0.1", false, 0, m_address));
        EXPECT_TRUE(m_socket.Bind(m_address));
        // Must follow Bind(): it overwrites m_address, whose port was 0, with the port the system
        // gave. The dropped-datagram line is later compared with this address.
        EXPECT_TRUE(m_socket.GetLocalAddress(m_address));
        EXPECT_TRUE(platform::CSocketAddress::FromNumeric("127.0.0.1", false, port, m_to));
    }
    // One frame in the recording host's framing (a length octet, then the octets) as one datagram.
    void SendFrame(const std::vector<std::uint8_t>& octets)
    {
        // The length has to fit one octet, so a frame can have at most 255 octets. Three octets
        // give a datagram of four, the length 3 in front.
        std::string datagram(1, static_cast<char>(octets.size()));
        datagram.append(octets.begin(), octets.end());
        std::size_t sent = 0;
        // The socket is not connected to a peer, so the destination goes with each datagram.
        EXPECT_EQ(m_socket.Send(datagram.data(), datagram.size(), sent, &m_to), platform::CSocketHandle::EIo::Done);
    }
    const platform::CSocketAddress& Address() const { return m_address; }

private:
    platform::CSocketHandle m_socket;
    platform::CSocketAddress m_address;
    platform::CSocketAddress m_to;
};

// The first sender to reach a UDP listener becomes its peer, and others are dropped and counted
// until that link ends. Afterwards the sender refused before can take the link itself.
TEST_F(CPhysicalLayer_EthernetIntegrationTest, AUdpListenerKeepsItsPeerAgainstASecondSender)
{
    Settings().SetString("IO.Ethernet.Transport", "UDP");
    Settings().SetBool("IO.Ethernet.AcceptConnection", 1);
    Settings().SetString("IO.Ethernet.ListenIP", "127.0.0.1");
    Settings().SetNumber("IO.Ethernet.ListenPort", 0);
    COpenEthernet& channel = Start();
    const std::uint16_t port = channel.GetListenPort();
    ASSERT_NE(port, 0);
    // A UDP listener is Connected before any datagram has come, so this state says nothing yet
    // about who the peer is.
    ASSERT_TRUE(TurnUntil([&] { return channel.GetState() == EPhysicalLayerState::Connected; }));

    CUdpSender master(port);
    CUdpSender intruder(port);
    // The master's frame must be processed before the intruder sends, because the order of arrival
    // decides who owns the link.
    master.SendFrame({0x68, 0x01, 0x01});
    ASSERT_TRUE(TurnUntil([&] { return m_host->ProcessedFrames().size() == 1; }));
    // The intruder's frames never reach the protocol object, however many it sends.
    for (int i = 0; i < 3; ++i) intruder.SendFrame({0x68, 0x0E, 0x0E});
    // Waiting for the counter proves that the three datagrams were read and refused, and are not
    // merely still queued on the socket.
    ASSERT_TRUE(TurnUntil([&] { return channel.GetDroppedInput().ForeignDatagrams == 3; }));
    master.SendFrame({0x68, 0x01, 0x02});
    ASSERT_TRUE(TurnUntil([&] { return m_host->ProcessedFrames().size() == 2; }));
    // A few spare turns give a frame that slipped through the chance to show up before the list is
    // compared.
    for (int turn = 0; turn < 5; ++turn) channel.ThreadTurn();
    EXPECT_EQ(m_host->ProcessedFrames(), (std::vector<std::string>{"68 01 01", "68 01 02"}));
    // Three datagrams of four octets each, the length octet included: 3 x 4 = 12.
    EXPECT_EQ(channel.GetDroppedInput().ForeignOctets, 12u);
    // The three dropped datagrams leave a single line, so a persistent foreign sender does not add
    // one for each datagram.
    EXPECT_EQ(CountLines("datagram from " + intruder.Address().ToString() + " dropped: the UDP link belongs to " +
                             master.Address().ToString(),
                         ELogCategory::Socket),
              1u);

    // A forced disconnect ends the link and releases the peer: the next sender takes it.
    EXPECT_EQ(channel.ForceDisconnect(false), S_OK);
    // The loss has to be awaited first. The channel is still Connected when the drop is requested,
    // so a wait for Connected alone would end at once on the old link.
    ASSERT_TRUE(TurnUntil([&] { return Events(kSourceManager, 7).size() == 1; }));
    ASSERT_TRUE(TurnUntil([&] { return channel.GetState() == EPhysicalLayerState::Connected; }));
    intruder.SendFrame({0x68, 0x02, 0x02});
    ASSERT_TRUE(TurnUntil([&] { return m_host->ProcessedFrames().size() == 3; }));
    EXPECT_EQ(m_host->ProcessedFrames()[2], "68 02 02");
}

// A drop request belongs to the link it was made for. If the link ends by itself before the
// request is carried out, the request must go with it.
TEST_F(CPhysicalLayer_EthernetIntegrationTest, ADropRequestedForALinkThatTheLossEndedDoesNotDropTheNextPeer)
{
    Settings().SetBool("IO.Ethernet.AcceptConnection", 1);
    Settings().SetString("IO.Ethernet.ListenIP", "127.0.0.1");
    Settings().SetNumber("IO.Ethernet.ListenPort", 0);
    COpenEthernet& channel = Start();
    const std::uint16_t port = channel.GetListenPort();
    ASSERT_NE(port, 0);

    CEthernetTestClient first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(TurnUntil([&] { return channel.GetState() == EPhysicalLayerState::Connected; }));
    // The protocol asks for a drop while the peer goes away on its own, and a read sees the close first.
    EXPECT_EQ(channel.ForceDisconnect(false), S_OK);
    first.Close();
    std::uint8_t octet = 0;
    // The test reads directly, with no turn in between, so the close by the peer is noticed here
    // before a turn can carry out the pending drop.
    EXPECT_TRUE(Failed(channel.ReadByte(&octet)));
    ASSERT_TRUE(TurnUntil([&] { return channel.GetState() == EPhysicalLayerState::Disconnected; }));
    // If the request were still pending, the next peer would be dropped soon after it connected,
    // and a new request would be answered S_FALSE.
    EXPECT_EQ(channel.GetForcedDisconnect(), 0);

    // The next peer stays connected, and a drop can be asked for again.
    CEthernetTestClient second;
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(TurnUntil([&] { return channel.GetState() == EPhysicalLayerState::Connected; }));
    // A request left over from the first link would act during these turns.
    for (int turn = 0; turn < 5; ++turn) channel.ThreadTurn();
    EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Connected);
    // The one event 7 is the loss of the first peer; a second would mean that the new link had
    // been dropped too.
    EXPECT_EQ(Events(kSourceManager, 7).size(), 1u);
    // S_OK, and not S_FALSE, shows that nothing is pending any more.
    EXPECT_EQ(channel.ForceDisconnect(true), S_OK);
}

TEST_F(CPhysicalLayer_EthernetIntegrationTest, PingOfLoopbackSucceeds)
{
    platform::CIcmpEcho probe;
    // Whether a process may open an ICMP socket depends on its rights and on system settings, so
    // the test first tries it and skips where it is refused.
    if (!probe.Open()) GTEST_SKIP() << "ICMP sockets are not available here";
    probe.Close();

    CPinger pinger(m_owner);
    EXPECT_EQ(pinger.Ping("127.0.0.1", 2000, 1), S_OK);
    const std::vector<std::string> lines = Lines(ELogCategory::Socket);
    ASSERT_EQ(lines.size(), 1u);
    // A search from the end that may begin only at position 0 is a test for a prefix, so the rest
    // of the line stays open.
    EXPECT_EQ(lines[0].rfind("PING '127.0.0.1' (IP 127.0.0.1) SUCCEEDED (", 0), 0u) << lines[0];

    // The channel pings before it connects.
    CEthernetTestListener peer;
    Settings().SetNumber("IO.Ethernet.MainPort", peer.Port());
    Settings().SetBool("IO.Ethernet.PingEnable", 1);
    Settings().SetNumber("IO.Ethernet.PingTimeoutMs", 2000);
    // Removes the line of the ping made directly above, which would otherwise be found as the ping
    // of the channel.
    m_logger->Clear();
    COpenEthernet& channel = Start();
    EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Connected);
    const std::vector<std::string> after = Lines(ELogCategory::Socket);
    // The size of the list stands for "not found", so a missing ping line fails the comparison at
    // the end. The loop keeps the first match of each kind.
    std::size_t ping = after.size();
    std::size_t connecting = after.size();
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i].rfind("PING '127.0.0.1'", 0) == 0 && ping == after.size()) ping = i;
        if (after[i].rfind("connecting socket to '127.0.0.1'", 0) == 0 && connecting == after.size()) connecting = i;
    }
    EXPECT_LT(ping, connecting);
}

TEST_F(CPhysicalLayer_EthernetIntegrationTest, PingWithZeroTimeoutFailsEveryAttempt)
{
    CEthernetTestListener peer;
    Settings().SetNumber("IO.Ethernet.MainPort", peer.Port());
    Settings().SetBool("IO.Ethernet.PingEnable", 1);
    Settings().SetNumber("IO.Ethernet.PingTimeoutMs", 0);
    COpenEthernet& channel = Start();
    // The peer is listening and would accept, so it is the failed ping that keeps the channel from
    // connecting.
    EXPECT_EQ(channel.GetState(), EPhysicalLayerState::Disconnected);
    EXPECT_TRUE(Logged("PING: invalid arguments", ELogCategory::Socket));
    // The ping leaves the socket's last error text as it was (empty).
    EXPECT_EQ(EventTexts(kSourceEthernet),
              std::vector<std::string>{"Error connecting to 127.0.0.1 on port " + std::to_string(peer.Port()) + ": "});
    // No connection reached the listener, although an error text for connecting to it was
    // reported.
    EXPECT_FALSE(peer.Accept(200));
}

// --- The TCP simulation redirect ---

class CPhysicalLayer_EthernetSimulationTest : public CPhysicalLayer_EthernetIntegrationTest {
protected:
    // Points the registry store to a file in a directory of this test, through an environment
    // variable. The variable belongs to the whole process, so TearDown has to unset it, or later
    // tests would look for a file that is gone.
    void SetUp() override
    {
        CPhysicalLayer_EthernetIntegrationTest::SetUp();
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/pelorin-h11-registry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_directory = pattern;
        m_file = m_directory + "/registry.conf";
        ::setenv(platform::CRegistryStore::kPathVariable, m_file.c_str(), 1);
    }
    void TearDown() override
    {
        CPhysicalLayer_EthernetIntegrationTest::TearDown();
        ::unsetenv(platform::CRegistryStore::kPathVariable);
        // The file goes first, because rmdir removes only an empty directory.
        std::remove(m_file.c_str());
        ::rmdir(m_directory.c_str());
    }
    void WriteRegistry(const std::string& text, mode_t mode)
    {
        std::remove(m_file.c_str());
        {
            // The inner block closes the stream, so the text is written out before the function
            // goes on.
            std::ofstream out(m_file);
            out << text;
        }
        // The mode is set explicitly because a new file gets its mode through the umask, which
        // commonly strips the write bits for group and others that two of the rows depend on.
        ASSERT_EQ(::chmod(m_file.c_str(), mode), 0);
    }

    std::string m_directory;
    std::string m_file;
};

// An unusual text, so that finding it in the serialized settings could not be a coincidence.
constexpr char kPassword[] = "Zx9-never-on-the-wire";

// Needs at least four octets from position at. Each char goes through uint8_t first, because a
// signed char such as 0xFF would otherwise widen to 0xFFFFFFFF and spoil the upper octets. The
// octets 06 00 00 00 give 6.
std::uint32_t LittleEndian32(const std::string& octets, std::size_t at)
{
    auto octet = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(octets[at + i])); };
    return octet(0) | octet(1) << 8 | octet(2) << 16 | octet(3) << 24;
}

TEST_F(CPhysicalLayer_EthernetSimulationTest, RedirectFramesTheSettingsAndEveryFrame)
{
    struct SCase {
        const char* name;
        const char* registry;  // {port}: the simulator's port
        mode_t mode;
        bool toSimulator;      // the connection goes to the simulator's listener
        bool framed;           // "SYMXX:" after the connect and "SYMTX:" before each frame
        const char* line;      // a SOCKET line that must appear (prefix), or null
    };
    // Framing and target are separate outcomes. Enabling alone frames the traffic but leaves the
    // configured target, and a valid port moves the target as well. Two rows hold a valid redirect
    // that is ignored only because group or others may write to the file.
    const SCase cases[] = {
        {"Redirected",
         "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\nSimulatorPort = dword:{port}\n"
         "SimulatorIP = string:127.0.0.1\n",
         0600, true, true, "Simulation ENABLED (127.0.0.1:"},
        {"EnableOnly", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\n", 0600, false, true,
         "Simulation ENABLED (127.0.0.1:"},
        {"WritableByOthers",
         "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\nSimulatorPort = dword:{port}\n", 0666, false,
         false, "registry file '"},
        {"WritableByGroup",
         "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\nSimulatorPort = dword:{port}\n", 0620, false,
         false, "registry file '"},
        {"Disabled", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:0\nSimulatorPort = dword:{port}\n",
         0600, false, false, nullptr},
        // A number that is no port is ignored: the configured port stays, the redirect still frames.
        {"PortAboveRange", "[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\nSimulatorPort = dword:70000\n",
         0600, false, true, "Simulation: SimulatorPort 70000 is no port number, port "},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_host->Clear();
        m_logger->Clear();
        // Both listeners are open in each row, so a connect to the wrong one would succeed too.
        // Only the Accept() on the expected peer tells them apart.
        CEthernetTestListener configured;
        CEthernetTestListener simulator;
        std::string registry = c.registry;
        const std::size_t at = registry.find("{port}");
        // 6 is the length of the placeholder. Rows without one must skip this, since replace()
        // throws when its position is past the end of the string.
        if (at != std::string::npos) registry.replace(at, 6, std::to_string(simulator.Port()));
        // The file has to be in place before Start(), which already makes the connection.
        WriteRegistry(registry, c.mode);
        Settings().SetNumber("IO.Ethernet.MainPort", configured.Port());
        Settings().SetString("IEC.Ziv.Password", kPassword);

        COpenEthernet& channel = Start();
        ASSERT_EQ(channel.GetState(), EPhysicalLayerState::Connected);
        // True also in the rows that keep the configured target: the flag follows the framing and
        // not the redirect.
        EXPECT_EQ(channel.IsSimulating(), c.framed);
        CEthernetTestListener& peer = c.toSimulator ? simulator : configured;
        ASSERT_TRUE(peer.Accept());
        if (c.line) {
            bool found = false;
            // Only the start is compared, because the rest of these lines holds ports or a path
            // that change from run to run.
            for (const auto& line : Lines(ELogCategory::Socket)) found = found || line.rfind(c.line, 0) == 0;
            EXPECT_TRUE(found) << c.line;
        }
        if (std::string(c.name) == "PortAboveRange") {
            EXPECT_TRUE(Logged("Simulation: SimulatorPort 70000 is no port number, port " +
                                   std::to_string(configured.Port()) + " is kept",
                               ELogCategory::Socket));
        }
        if (c.toSimulator) {
            EXPECT_TRUE(Logged("Simulation ENABLED (127.0.0.1:" + std::to_string(configured.Port()) + " routed to 127.0.0.1:" +
                                   std::to_string(simulator.Port()) + ")",
                               ELogCategory::Socket));
        }

        if (c.framed) {
            std::string message;
            // The header is ten octets: six of tag text and four of a little-endian size, which
            // says how many octets of body to read next.
            ASSERT_TRUE(peer.ReadExactly(message, 10));
            EXPECT_EQ(message.substr(0, 6), "SYMXX:");
            const std::uint32_t size = LittleEndian32(message, 6);
            ASSERT_GT(size, 0u);
            std::string body;
            ASSERT_TRUE(peer.ReadExactly(body, size));
            // The simulator gets the settings as a settings value.
            HVALUE value = hvCreate();
            ASSERT_TRUE(hvDeserialize(value, body.data(), size));
            CConfigData received(m_owner, value);
            hvRelease(value);
            EXPECT_EQ(received.GetNumber("IO.Ethernet.MainPort", 0), configured.Port());
            // The record leaves the process over plain TCP: the secret is there, but blank.
            EXPECT_EQ(body.find(kPassword), std::string::npos);
            EXPECT_TRUE(received.HasSetting("IEC.Ziv.Password"));
            EXPECT_EQ(received.GetString("IEC.Ziv.Password"), "");
        }

        // One frame through a transaction of the connection thread (this thread).
        CBuffer frame;
        const std::uint8_t octets[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
        frame.AppendBytes(octets, sizeof octets);
        STransactCounters counters;
        ASSERT_EQ(channel.Transact(&frame, nullptr, &counters), S_OK);
        EXPECT_EQ(counters.FramesSent, 1u);
        std::string sent;
        // A framed message takes 6 octets of tag, 4 of size and 6 of frame, 16 in all; without the
        // framing only the 6 octets of the frame arrive.
        ASSERT_TRUE(peer.ReadExactly(sent, c.framed ? 16 : 6));
        const std::string frameText(reinterpret_cast<const char*>(octets), sizeof octets);
        if (c.framed) {
            EXPECT_EQ(sent.substr(0, 6), "SYMTX:");
            EXPECT_EQ(LittleEndian32(sent, 6), 6u);
            EXPECT_EQ(sent.substr(10), frameText);
        } else {
            EXPECT_EQ(sent, frameText);
        }
        // Nothing may follow the frame, such as a second copy or stray framing octets.
        EXPECT_EQ(peer.ReadFor(100), "");
        // The counters see the frame only.
        SPhysicalLayerStatistics statistics;
        ASSERT_EQ(channel.GetStatistics(&statistics), S_OK);
        EXPECT_EQ(statistics.Total.BytesSent, 6u);

        channel.ThreadEnd();
        m_started = false;
        m_channel.Reset();
    }
}

}  // namespace
