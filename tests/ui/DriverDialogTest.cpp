// DriverDialog with the sheet: the edits written back after OK and dropped otherwise, no settings
// value, a second dialog, a stop and a hand-over from other threads while the user works.

#include "kit/ReleaseHeldHVALUE.h"
#include "tests/support/CTestFactory.h"
#include "tests/ui/SheetHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

// A protocol page with one button whose click runs what the test gives it, while the sheet is open.
class CPokePage : public CPropertyPage {
public:
    // The handler is tied to control 1, the id MakeTemplate gives the button. It runs inside the
    // sheet's own event handling, so the sheet is open for as long as the function takes.
    explicit CPokePage(std::function<void()> poke) : CPropertyPage(MakeTemplate()), m_poke(std::move(poke))
    {
        On(1, ENotify::Clicked, [this] {
            // Calling an empty std::function throws, and most tests here never set one.
            if (m_poke) m_poke();
        });
    }

private:
    // Static because it is called for the base class, before any member of this object exists.
    static SDialogTemplate MakeTemplate()
    {
        SDialogTemplate t;
        t.id = 901;
        t.caption = "Pelorin";
        t.controls = {dlg::Button(1, "Poke", 7, 7, 50)};
        return t;
    }
    std::function<void()> m_poke;
};

// Puts the poke page in front of the common pages. The destructor is protected, so tests end its
// life with Release and cannot delete it.
class CDialogFactory : public CTestFactory {
public:
    using CTestFactory::CTestFactory;
    // The page gets a copy of m_poke when it is made, so a test has to set the function before it
    // calls DriverDialog. A null for any index but 0 says that there are no more pages.
    CPropertyPage* GetSetupPage(CConfigData&, std::uint32_t index) override
    {
        return index == 0 ? new CPokePage(m_poke) : nullptr;
    }
    std::function<void()> m_poke;

protected:
    ~CDialogFactory() override = default;
};

// Calls DriverDialog as a host would, with environment variables choosing the script backend and
// naming the script and transcript files. A test normally hands over a settings value first, then
// compares that value and the factory's own configuration after the dialog.
class DriverDialogTest : public CStoreFixture {
protected:
    void SetUp() override
    {
        CStoreFixture::SetUp();
        CIOFactory::SetSetupSheetRunner(&CSetupSheet::Run);
        m_factory = new CDialogFactory(m_globals.Get());
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/pelorin-ui-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        setenv("PELORIN_UI_BACKEND", "script", 1);
    }
    void TearDown() override
    {
        unsetenv("PELORIN_UI_BACKEND");
        unsetenv("PELORIN_UI_SCRIPT");
        unsetenv("PELORIN_UI_TRANSCRIPT");
        if (m_factory) m_factory->Release();
        // The files go first, because rmdir removes only an empty directory.
        std::remove((m_folder + "/script").c_str());
        std::remove((m_folder + "/transcript").c_str());
        rmdir(m_folder.c_str());
        CStoreFixture::TearDown();
    }
    void Script(const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the sheet opens it.
        std::ofstream(m_folder + "/script") << text;
        setenv("PELORIN_UI_SCRIPT", (m_folder + "/script").c_str(), 1);
        setenv("PELORIN_UI_TRANSCRIPT", (m_folder + "/transcript").c_str(), 1);
    }
    std::string Transcript()
    {
        // A file that was never written reads as an empty text, which is how a test sees that no
        // sheet ran.
        std::ifstream in(m_folder + "/transcript");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A settings value holding IO.Type = Serial and IO.Serial.Port = 1.
    HVALUE HandOver()
    {
        CConfigData store(m_globals.Get());
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.Serial.Port", 1);
        HVALUE value = hvCreate();
        // EXPECT instead of ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(store.SaveGenericConfig(value));
        EXPECT_EQ(m_factory->SetSettingsHandle(value), S_OK);
        return value;
    }
    // Loads the value into a separate store, so the result shows what was written to the value
    // itself and not what the factory has in memory.
    std::uint32_t StoredPort(HVALUE value)
    {
        CConfigData store(m_globals.Get());
        store.Load(value);
        return store.GetNumber("IO.Serial.Port", 0);
    }

    CDialogFactory* m_factory = nullptr;
    std::string m_folder;
};

TEST_F(DriverDialogTest, OkWritesTheEditsBackCancelDropsThem)
{
    ReleaseHeldHVALUE value(HandOver());
    Script("expect page Pelorin\ntab Serial\nset Port: COM12\ntab Setup\nok\n");
    EXPECT_EQ(m_factory->DriverDialog(nullptr), S_OK) << Transcript();
    EXPECT_EQ(StoredPort(value.Get()), 12u);
    EXPECT_EQ(m_factory->GetConfig().GetNumber("IO.Serial.Port", 0), 12u);

    // Both places must still hold 12 from the first dialog; a cancelled sheet is reported as
    // E_FAIL.
    Script("tab Serial\nset Port: COM3\ntab Ethernet\ncancel\n");
    EXPECT_EQ(m_factory->DriverDialog(nullptr), E_FAIL);
    EXPECT_EQ(StoredPort(value.Get()), 12u);
    EXPECT_EQ(m_factory->GetConfig().GetNumber("IO.Serial.Port", 0), 12u);
}

TEST_F(DriverDialogTest, NoSettingsValueFailsBeforeAnythingIsShown)
{
    // No HandOver here, so the factory has no settings value to edit.
    Script("ok\n");
    EXPECT_EQ(m_factory->DriverDialog(nullptr), E_FAIL);
    EXPECT_EQ(Transcript(), "") << "the sheet never ran";
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "drvDriverDialog: no settings value"));
}

TEST_F(DriverDialogTest, NoDisplayGivesTheLogLine)
{
    ReleaseHeldHVALUE value(HandOver());
    // Overrides the script backend that SetUp selected.
    setenv("PELORIN_UI_BACKEND", "none", 1);
    EXPECT_EQ(m_factory->DriverDialog(nullptr), E_FAIL);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "drvDriverDialog: no display, the setup sheet cannot be shown"));
}

TEST_F(DriverDialogTest, StopFromAnotherThreadReturnsAtOnceAndASecondDialogFails)
{
    ReleaseHeldHVALUE value(HandOver());
    ASSERT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
    // E_UNEXPECTED is neither of the expected results, so a poke that never ran would be noticed.
    HRESULT stopped = E_UNEXPECTED;
    HRESULT second = E_UNEXPECTED;
    bool stopInTime = false;
    m_factory->m_poke = [&] {
        // The async policy forces a second thread; a deferred call would run only at get, on this
        // one. The click handler waits here with the sheet open, so a StopComm that waited for the
        // sheet to close could not finish within the ten seconds.
        auto stop = std::async(std::launch::async, [&] { return m_factory->StopComm(0, 0, 0, 0); });
        stopInTime = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        stopped = stop.get();
        // Called from inside the first dialog, so it must fail at once and leave the open sheet as
        // it is.
        second = m_factory->DriverDialog(nullptr);
    };
    Script("click Poke\ntab Serial\nset Port: COM4\nok\n");
    EXPECT_EQ(m_factory->DriverDialog(nullptr), S_OK) << Transcript();
    EXPECT_TRUE(stopInTime);
    EXPECT_EQ(stopped, S_OK);
    EXPECT_FALSE(m_factory->IsRunning());
    EXPECT_EQ(second, E_FAIL);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "drvDriverDialog: the setup sheet is already open"));
    // The stop did not close the sheet: the port entered after it was still saved.
    EXPECT_EQ(StoredPort(value.Get()), 4u);
}

TEST_F(DriverDialogTest, HandOverDuringTheSheetWinsAndTheEditsAreDropped)
{
    ReleaseHeldHVALUE value(HandOver());
    // Declared outside the poke, because the value is still read after the dialog has returned.
    ReleaseHeldHVALUE other;
    m_factory->m_poke = [&] {
        // The join makes the hand-over complete before the script goes on, so COM5 is entered
        // after the new value has arrived.
        std::thread([&] {
            CConfigData store(m_globals.Get());
            store.SetNumber("IO.Serial.Port", 8);
            other = ReleaseHeldHVALUE(hvCreate());
            store.SaveGenericConfig(other.Get());
            m_factory->SetSettingsHandle(other.Get());
        }).join();
    };
    Script("click Poke\ntab Serial\nset Port: COM5\nok\n");
    EXPECT_EQ(m_factory->DriverDialog(nullptr), E_FAIL) << Transcript();
    // The handed-over 8 must survive in both the new value and the factory's configuration,
    // although the user pressed ok on 5.
    EXPECT_EQ(StoredPort(other.Get()), 8u);
    EXPECT_EQ(m_factory->GetConfig().GetNumber("IO.Serial.Port", 0), 8u);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "its edits are dropped"));
}

TEST_F(DriverDialogTest, FailedScriptIsLoggedAndWritesNothing)
{
    ReleaseHeldHVALUE value(HandOver());
    // There is no ok or cancel at the end, so the script runs out with the sheet open. That counts
    // as a failure, and the port stays at the 1 from HandOver.
    Script("tab Serial\nset Port: COM9\n");
    EXPECT_EQ(m_factory->DriverDialog(nullptr), E_FAIL);
    EXPECT_EQ(StoredPort(value.Get()), 1u);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "the script ended with the sheet open"));
    EXPECT_NE(Transcript().find("error: the script ended with the sheet open"), std::string::npos);
}

} // namespace
