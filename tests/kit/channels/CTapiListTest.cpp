// The modem line's texts and device list over the real line service and a private modem list.

#include "kit/channels/CTapi.h"

#include "kit/CIOGlobals.h"
#include "platform/LineErrors.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CModemListFile.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class CTapiListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
    }

    // Looks for a part of a line, in every category.
    bool Logged(const std::string& part)
    {
        const auto lines = m_logger->Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const CRecordingLogger::SLine& line) { return line.text.find(part) != std::string::npos; });
    }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
};

TEST_F(CTapiListTest, LineErrorTextNamesTheCodeOrShowsTheId)
{
    struct SCase {
        std::int32_t result;
        const char* text;
    };
    // Covers named codes, then unnamed ones, which appear as unsigned hex without padding:
    // 0x80000004 has no name although its neighbours in range may, 0x80000057 lies just past
    // LINEERR_NOMULTIPLEINSTANCE, and a positive 5 becomes "ID=5h".
    const SCase cases[] = {
        {0, "OK"},
        {static_cast<std::int32_t>(0x80000048u), "LINEERR_OPERATIONFAILED"},
        {static_cast<std::int32_t>(0x80000056u), "LINEERR_NOMULTIPLEINSTANCE"},
        {static_cast<std::int32_t>(0x80000001u), "LINEERR_ALLOCATED"},
        {static_cast<std::int32_t>(0x80000010u), "LINEERR_INVALADDRESS"},
        {static_cast<std::int32_t>(0x80000004u), "ID=80000004h"},
        {static_cast<std::int32_t>(0x80000057u), "ID=80000057h"},
        {5, "ID=5h"},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CTapi::LineErrorText(row.result), row.text);
    }
}

TEST_F(CTapiListTest, ModemStatusTexts)
{
    EXPECT_STREQ(CTapi::ModemStatusText(EModemStatus::NoStatus), "No status!");
    EXPECT_STREQ(CTapi::ModemStatusText(EModemStatus::Connected), "Connected!");
    EXPECT_STREQ(CTapi::ModemStatusText(EModemStatus::Ringing), "Ringing...");
    // A value outside the known statuses gets a fixed text, so callers can print the result
    // without checking it.
    EXPECT_STREQ(CTapi::ModemStatusText(static_cast<EModemStatus>(13)), "Unknown status!");
}

TEST_F(CTapiListTest, TheListHasTheModemsNamesAndIdsInStep)
{
    // The section numbers become the ids, here 7 and 12, and an empty name is replaced by "No
    // Name". Names and ids must stay paired by position.
    CModemListFile file("[modem 7]\nname = Line A\ndevice = /dev/pelorin-none-a\n"
                        "[modem 12]\nname =\ndevice = /dev/pelorin-none-b\n");
    // Old entries are put in to show that the call replaces the contents of both vectors and does
    // not append.
    std::vector<std::string> names {"stale"};
    std::vector<std::uint32_t> ids {99};
    TIOApi<CIOGlobals> log(m_globals.Get());
    EXPECT_EQ(CTapi::GetListOfDevices(log, nullptr, names, ids), 0);
    EXPECT_EQ(names, (std::vector<std::string> {"Line A", "No Name"}));
    EXPECT_EQ(ids, (std::vector<std::uint32_t> {7, 12}));
    // The number in the log is the position in the list, counted from 0, not the id: device 1 is
    // the modem with id 12.
    EXPECT_TRUE(Logged("GetListOfDevices(1):  device1 = No Name"));

    // An untrusted list is no list, with its reason logged.
    ASSERT_TRUE(file.SetMode(0622));
    EXPECT_EQ(CTapi::GetListOfDevices(log, nullptr, names, ids), platform::kLineErrIniFileCorrupt);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(Logged("GetListOfDevices: lineInitialize failed (LINEERR_INIFILECORRUPT)"));
    EXPECT_TRUE(Logged("ignored"));
}

TEST_F(CTapiListTest, ConfigDialogGoesToThePresenterOfTheSetup)
{
    CModemListFile file("[modem 7]\nname = Line A\ndevice = /dev/pelorin-none-a\n");
    CTapi line(TIOApi<CIOGlobals>(m_globals.Get()), nullptr);
    // The presenter is set through the class and not through a line object, so the earlier one is
    // kept here and put back at the end for other tests.
    const auto previous = CTapi::SetConfigDialogPresenter(nullptr);
    EXPECT_EQ(line.ConfigDialog(nullptr, nullptr, 7), E_FAIL);
    // The logged -2147483575 is 0x80000049 read as a signed 32-bit number. The 0 in parentheses is
    // not the id, which is 7.
    EXPECT_TRUE(Logged("lineConfigDialog(0) failed (lRet = -2147483575)"));

    std::string shown;
    // The presenter receives the list entry that matches the id, and its result of 0 becomes S_OK.
    CTapi::SetConfigDialogPresenter([&](const platform::SModemEntry& modem, void*) {
        shown = modem.Name + " " + modem.Device;
        return 0;
    });
    EXPECT_EQ(line.ConfigDialog(nullptr, nullptr, 7), S_OK);
    EXPECT_EQ(shown, "Line A /dev/pelorin-none-a");
    // The list has no modem 8, so the call fails.
    EXPECT_EQ(line.ConfigDialog(nullptr, nullptr, 8), E_FAIL);
    // The lambda holds a reference to the local string shown, so it must be replaced before this
    // test returns.
    CTapi::SetConfigDialogPresenter(previous);
}

}  // namespace
