// The Serial page: port and baud-rate texts, lists that store nothing without a selection, ranges
// and the handshaking rules.

#include "tests/ui/SheetHarness.h"

namespace {

class CSerialPageTest : public CStoreFixture {
protected:
    void SetUp() override
    {
        CStoreFixture::SetUp();
        Store().SetString("IO.Type", "Serial");
    }
    SSheetRun Run(const std::string& script)
    {
        SKitSheet kit(Store(), *m_store);
        return kit.Run("tab Serial\n" + script);
    }
};

// When stored is false, value is not used: the test then expects the number seeded beforehand.
struct SPortCase {
    const char* text;
    bool stored;
    std::uint32_t value;
};

TEST_F(CSerialPageTest, PortTextStoresTheNumberAfterCom)
{
    // The prefix matches in either case and the digits are read up to the first other character,
    // so "COM7x" gives 7. A text without the prefix stores nothing, even when it is a plain
    // number.
    const SPortCase cases[] = {
        {"COM12", true, 12}, {"com3", true, 3}, {"COM7x", true, 7}, {"7", false, 0}, {"LPT1", false, 0},
    };
    for (const SPortCase& c : cases) {
        SCOPED_TRACE(c.text);
        // 99 is none of the expected numbers, so a text that stores nothing is seen as an
        // unchanged 99. It is written again for each case because the case before may have
        // replaced it.
        Store().SetNumber("IO.Serial.Port", 99);
        const SSheetRun run = Run(std::string("set Port: ") + c.text + "\nok\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        EXPECT_EQ(Store().GetNumber("IO.Serial.Port", 0), c.stored ? c.value : 99u);
    }
}

TEST_F(CSerialPageTest, LoadShowsNumbersAndNothingForZero)
{
    Store().SetNumber("IO.Serial.Port", 2);
    Store().SetNumber("IO.Serial.Baudrate", 0);
    const SSheetRun run = Run("expect value Port: COM2\nexpect value \"Baud rate:\" \"\"\nset \"Baud rate:\" 19200\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IO.Serial.Baudrate", 0), 19200u);

    // An empty baud rate is stored as 0, the page's own default, whatever the channel would use.
    const SSheetRun empty = Run("set \"Baud rate:\" \"\"\nok\n");
    EXPECT_EQ(empty.error, "") << empty.Transcript();
    // The fallback of 99 tells a stored 0 from a missing key.
    EXPECT_EQ(Store().GetNumber("IO.Serial.Baudrate", 99), 0u);
}

TEST_F(CSerialPageTest, UnlistedValuesShowNoSelectionAndStayUnchanged)
{
    // None of these numbers has an entry in its list, so the controls have no selection to show.
    // Pressing ok must then leave the keys alone instead of writing a default over them.
    Store().SetNumber("IO.Serial.DataBits", 5);
    Store().SetNumber("IO.Serial.Parity", 9);
    Store().SetNumber("IO.Serial.DTR", 4);
    Store().SetNumber("IO.Serial.RTS", 3);
    const SSheetRun run = Run("expect value \"Data bits:\" \"\"\nexpect value Parity: \"\"\n"
                              "expect value \"DTR control:\" \"\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IO.Serial.DataBits", 0), 5u);
    EXPECT_EQ(Store().GetNumber("IO.Serial.Parity", 0), 9u);
    EXPECT_EQ(Store().GetNumber("IO.Serial.DTR", 0), 4u);
    EXPECT_EQ(Store().GetNumber("IO.Serial.RTS", 0), 3u);
}

TEST_F(CSerialPageTest, ListsStoreTheirValues)
{
    // The stored numbers are not all list positions: "7 data bits" is stored as 7 itself, while
    // Odd gives 1, "1,5 stop bits" gives 1 and Toggle gives 2.
    const SSheetRun run = Run("choose \"Data bits:\" \"7 data bits\"\nchoose Parity: Odd\nchoose \"Stop bits:\" \"1,5 stop bits\"\n"
                              "choose \"DTR control:\" ON\nchoose \"RTS control:\" Toggle\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IO.Serial.DataBits", 0), 7u);
    EXPECT_EQ(Store().GetNumber("IO.Serial.Parity", 0), 1u);
    EXPECT_EQ(Store().GetNumber("IO.Serial.StopBits", 0), 1u);
    EXPECT_EQ(Store().GetNumber("IO.Serial.DTR", 0), 1u);
    EXPECT_EQ(Store().GetNumber("IO.Serial.RTS", 0), 2u);
}

TEST_F(CSerialPageTest, DelaysOutsideTheirRangesAreRefused)
{
    // 100001 is one above the limit and is refused; the sheet stays open, so the script can go on
    // with 100000, which is the limit itself. The next ok gets past that field and stops at 10001
    // in the other delay.
    const SSheetRun run = Run("set \"Inter-byte delay (microseconds):\" 100001\nok\nanswer ok\n"
                              "expect message \"Enter an integer between 0 and 100000.\"\n"
                              "set \"Inter-byte delay (microseconds):\" 100000\n"
                              "set \"Inter-frame delay (miliseconds):\" 10001\nok\nanswer ok\n"
                              "expect message \"Enter an integer between 0 and 10000.\"\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // The sheet ended with cancel, so even the valid 100000 was not stored.
    EXPECT_FALSE(Store().HasSetting("IO.Serial.InterbyteDelayUs"));
}

TEST_F(CSerialPageTest, HandshakingRules)
{
    // The rules form a chain: Toggle for RTS unlocks the CTS check box and the delay before
    // sending, and checking that box then unlocks the CTS timeout. Each state is checked before
    // and after the step that changes it where both matter.
    const SSheetRun run = Run("expect enabled \"Wait for CTS before send\" 0\nchoose \"RTS control:\" Toggle\n"
                              "expect enabled \"Wait for CTS before send\" 1\nexpect enabled \"Delay before send:\" 1\n"
                              "expect enabled \"CTS timeout:\" 0\ncheck \"Wait for CTS before send\" 1\n"
                              "expect enabled \"CTS timeout:\" 1\nexpect enabled \"Delay after send:\" 0\n"
                              "expect enabled \"Enable 'ECHO' suppression\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetBool("IO.Serial.WaitCTS"), 1);
}

TEST_F(CSerialPageTest, OtherChannelDisablesThePortButKeepsTheAlwaysOnes)
{
    // Replaces the type chosen in SetUp. The inter-byte delay belongs to the disabled group here,
    // while the inter-frame delay stays enabled.
    Store().SetString("IO.Type", "Ethernet");
    const SSheetRun run = Run("expect enabled Port: 0\nexpect enabled \"DTR control:\" 0\n"
                              "expect enabled \"Inter-byte delay (microseconds):\" 0\n"
                              "expect enabled \"Inter-frame delay (miliseconds):\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
}

} // namespace
