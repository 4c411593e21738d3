// The Ethernet page: listen and connect rules, the local address list (exact matches, the stored
// family), the port ranges, and what the listen address stores.

#include "tests/ui/SheetHarness.h"

namespace {

// Each Run puts a new sheet over the store that the test has filled, plays the script on the
// Ethernet tab and copies out the listen address list. Settings have to be in the store before
// Run; afterwards a test looks at the store, the copied list and the address families asked for.
class CEthernetPageTest : public CStoreFixture {
protected:
    void SetUp() override
    {
        CStoreFixture::SetUp();
        Store().SetString("IO.Type", "Ethernet");
    }
    SSheetRun Run(const std::string& script)
    {
        SKitSheet kit(Store(), *m_store);
        kit.ethernet.SetAddressSource([this](bool ipv6, std::vector<std::string>& out) {
            m_asked.push_back(ipv6);
            out = ipv6 ? std::vector<std::string>{"fe80::1%eth0", "::1"}
                       : std::vector<std::string>{"10.0.0.12", "10.0.0.1", "127.0.0.1"};
            return 0;
        });
        SSheetRun run = kit.Run("tab Ethernet\n" + script);
        // A test may call Run several times, so the copy of the run before is dropped. The control
        // is read here because the sheet is gone when Run returns.
        m_listenList.clear();
        CControl* list = kit.ethernet.GetControl(53075);
        for (int i = 0; i < list->GetItemCount(); ++i) m_listenList.push_back(list->GetItemText(i));
        m_listenSelection = list->GetSelection();
        return run;
    }

    std::vector<bool> m_asked;
    std::vector<std::string> m_listenList;
    // -2 is neither an index nor the -1 of a list without a selection, so a value that Run never
    // set stands out.
    int m_listenSelection = -2;
};

TEST_F(CEthernetPageTest, ListenOffEnablesTheConnectSideAndOnTheListenSide)
{
    // Goes from connecting to listening in one sheet. While connecting, the backup and PING fields
    // wait for their own check boxes; turning listening on disables them again although those
    // boxes stay checked. The address list #53075 needs both listening and Local IP.
    const SSheetRun run = Run("expect enabled #53020 0\nexpect enabled \"Share listen port with other drivers/processes\" 0\n"
                              "expect enabled \"Local IP:\" 0\nexpect enabled IP: 1\nexpect enabled #53022 0\n"
                              "expect enabled #53016 0\nexpect enabled #53011 0\n"
                              "check \"Backup address\" 1\nexpect enabled #53022 1\nexpect enabled #53012 0\n"
                              "check \"PING before connecting\" 1\nexpect enabled #53016 1\nexpect enabled Retries: 1\n"
                              "check \"Listen for connections on port:\" 1\nexpect enabled #53020 1\n"
                              "expect enabled \"Local IP:\" 1\nexpect enabled #53075 0\ncheck \"Local IP:\" 1\n"
                              "expect enabled #53075 1\nexpect enabled IP: 0\nexpect enabled #53022 0\n"
                              "expect enabled #53016 0\nexpect enabled \"Backup address\" 0\n"
                              "expect enabled \"Enable 'ECHO' suppression\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetBool("IO.Ethernet.AcceptConnection"), 1);
}

TEST_F(CEthernetPageTest, ListenAddressMatchesExactly)
{
    Store().SetString("IO.Ethernet.ListenIP", "10.0.0.1");
    Store().SetBool("IO.Ethernet.AcceptConnection", 1);
    const SSheetRun run = Run("expect value #53075 10.0.0.1\nexpect check \"Local IP:\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    ASSERT_EQ(m_listenList.size(), 4u);
    EXPECT_EQ(m_listenList[0], "(All Interfaces)");
    EXPECT_EQ(m_listenSelection, 2) << "10.0.0.1, not 10.0.0.12";
    EXPECT_EQ(Store().GetString("IO.Ethernet.ListenIP"), "10.0.0.1");
}

TEST_F(CEthernetPageTest, AnAddressNotListedIsKeptAsTyped)
{
    Store().SetString("IO.Ethernet.ListenIP", "10.0.0");
    Store().SetBool("IO.Ethernet.AcceptConnection", 1);
    // 10.0.0 is the beginning of two listed addresses and equal to neither, so no entry is
    // selected and the text stays in the field.
    const SSheetRun run = Run("expect value #53075 10.0.0\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(m_listenSelection, -1);
    EXPECT_EQ(Store().GetString("IO.Ethernet.ListenIP"), "10.0.0");
}

TEST_F(CEthernetPageTest, AllInterfacesOrAClearedLocalIpStoresTheEmptyText)
{
    struct SCase {
        const char* script;
    };
    // Three ways to the same result: choosing the entry, typing it in other letter case, and
    // clearing the check box while an address is stored.
    const SCase cases[] = {
        {"check \"Local IP:\" 1\nchoose #53075 \"(All Interfaces)\"\nok\n"},
        {"check \"Local IP:\" 1\nset #53075 \"(all interfaces)\"\nok\n"},
        {"check \"Local IP:\" 0\nok\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.script);
        // Stored anew for each case, because the case before has emptied it.
        Store().SetString("IO.Ethernet.ListenIP", "127.0.0.1");
        Store().SetBool("IO.Ethernet.AcceptConnection", 1);
        const SSheetRun run = Run(c.script);
        EXPECT_EQ(run.error, "") << run.Transcript();
        EXPECT_EQ(Store().GetString("IO.Ethernet.ListenIP"), "");
    }
}

TEST_F(CEthernetPageTest, StoredIpv6ChoosesTheFamilyAndIsKept)
{
    Store().SetBool("IO.Ethernet.UseIPv6", 1);
    const SSheetRun run = Run("expect check \"Use IPv6\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    ASSERT_FALSE(m_asked.empty());
    // The very first list asked for must be the IPv6 one; asking for IPv4 and switching later
    // would fail here.
    EXPECT_TRUE(m_asked.front());
    EXPECT_EQ(Store().GetBool("IO.Ethernet.UseIPv6"), 1);
}

TEST_F(CEthernetPageTest, SwitchingTheFamilyKeepsThePosition)
{
    Store().SetString("IO.Ethernet.ListenIP", "10.0.0.12");
    Store().SetBool("IO.Ethernet.AcceptConnection", 1);
    const SSheetRun run = Run("check \"Use IPv6\" 1\nexpect value #53075 fe80::1%eth0\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IO.Ethernet.ListenIP"), "fe80::1%eth0");
    EXPECT_EQ(Store().GetBool("IO.Ethernet.UseIPv6"), 1);
}

TEST_F(CEthernetPageTest, PortsAbove65535AreRefused)
{
    for (const char* field : {"#53020", "Port:", "#53011", "#53023", "#53012"}) {
        SCOPED_TRACE(field);
        // Sets every check box outright, because each round ends in ok and the next one starts
        // from what it stored. Local IP is checked while listening, since it is disabled
        // otherwise, and the connect side is set up with listening off. Listening goes back on
        // only for #53020, which cannot be edited without it.
        const SSheetRun run = Run("check \"Listen for connections on port:\" 1\ncheck \"Local IP:\" 1\n"
                                  "check \"Listen for connections on port:\" 0\ncheck \"Specify local port:\" 1\n"
                                  "check \"Backup address\" 1\ncheck #53072 1\ncheck \"Listen for connections on port:\" " +
                                  std::string(std::string(field) == "#53020" ? "1" : "0") + "\nset " + field +
                                  " 70000\nok\nanswer ok\nexpect message \"Enter an integer between 0 and 65535.\"\n"
                                  "set " + field + " 65535\nok\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        // 70000 was refused and the sheet stayed open; with 65535, the highest port, the same
        // sheet then closes through ok.
        EXPECT_EQ(run.result, 1);
    }
    EXPECT_EQ(Store().GetNumber("IO.Ethernet.BackupLocalPort", 0), 65535u);
}

TEST_F(CEthernetPageTest, DefaultsOfAnEmptyStore)
{
    // The store holds only IO.Type here, so the values shown are the page's defaults, and ok
    // writes them out.
    const SSheetRun run = Run("expect value Transport: TCP/IP\nexpect value #53016 4000\nexpect value Retries: 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IO.Ethernet.Transport"), "TCP");
    EXPECT_EQ(Store().GetNumber("IO.Ethernet.PingTimeoutMs", 0), 4000u);
    // The stored name is read without regard to letter case and written back in capitals.
    Store().SetString("IO.Ethernet.Transport", "udp");
    const SSheetRun udp = Run("expect value Transport: UDP/IP\nok\n");
    EXPECT_EQ(udp.error, "") << udp.Transcript();
    EXPECT_EQ(Store().GetString("IO.Ethernet.Transport"), "UDP");
}

} // namespace
