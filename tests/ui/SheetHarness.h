/*
 * Drives a CPropertySheet from script text with no display. RunSheetScript parses the text, runs
 * the sheet while a scoped CUiContext ties backend and script together, and copies the outcome
 * into an SSheetRun that outlives both. CStoreFixture builds the globals and the store, and
 * SKitSheet puts the five kit pages over such a store and runs scripts on them.
 */
#pragma once
// Runs a sheet of the model through the script backend, in process, and keeps what the script saw.

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"
#include "ui/model/CPropertySheet.h"
#include "ui/model/CScriptBackend.h"
#include "ui/model/CUiContext.h"
#include "ui/model/CUiScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct SSheetRun {
    // The -1 in rc and result marks a run that has not filled them in yet.
    int rc = -1;
    int result = -1; // 1 OK, 0 Cancel
    std::string error;
    std::string lastMessage;
    std::vector<std::string> transcript;
    int waitCursorDepth = 0;

    std::string Transcript() const
    {
        std::string all;
        for (const std::string& line : transcript) all += line + "\n";
        return all;
    }
};

inline SSheetRun RunSheetScript(CPropertySheet& sheet, const std::string& text)
{
    SSheetRun run;
    CUiScript script;
    std::string parseError;
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. A parse
    // error is therefore recorded and the run still goes on.
    EXPECT_TRUE(script.LoadText(text, parseError)) << parseError;
    CScriptBackend backend;
    {
        // Holds pointers to the backend and the script, so both are declared before it. The block
        // ends the context before the results are read.
        CUiContext context(&backend, &script);
        std::string error;
        run.rc = CUiContext::RunSheet(sheet, 0, error);
    }
    script.OnSheetClosed(&sheet);
    run.result = sheet.Result();
    // This is the script's own error; the text RunSheet returns stays in the inner block.
    run.error = script.GetError();
    run.lastMessage = script.GetLastMessage();
    run.transcript = script.Transcript();
    run.waitCursorDepth = backend.WaitCursorDepth();
    return run;
}

// Globals with a recording logger and a settings store on them.
class CStoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = new CRecordingLogger();
        ASSERT_EQ(CreateTestGlobals(m_logger, m_globals), S_OK);
        m_store = std::make_unique<CConfigData>(m_globals.Get());
    }
    void TearDown() override
    {
        // Taken down in reverse order of creation: the store was built on a raw pointer to the
        // globals, so it goes before them, and the fixture's logger reference goes last.
        m_store.reset();
        m_globals = CIOGlobalsPtr();
        if (m_logger) m_logger->Release();
    }
    CConfigData& Store() { return *m_store; }

    CRecordingLogger* m_logger = nullptr;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_store;
};

#include "ui/CEthernetPage.h"
#include "ui/CModemPage.h"
#include "ui/CRASPage.h"
#include "ui/CSerialPage.h"
#include "ui/CSetupPage.h"
#include "ui/CSetupSheet.h"

// The kit's five pages over a store, in the sheet's order.
struct SKitSheet {
    SKitSheet(CConfigData& store, const TIOApi<CIOGlobals>& kit)
        : setup(store), serial(store), ethernet(store), modem(kit, store), ras(store),
          sheet(CSetupSheet::Title("Driver Pelorin v2.22.54"))
    {
        // AddPage takes the pages by reference, and this list sets the order of the tabs.
        for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{&setup, &serial, &ethernet, &modem, &ras}) {
            sheet.AddPage(*page);
        }
    }
    SSheetRun Run(const std::string& script) { return RunSheetScript(sheet, script); }

    CSetupPage setup;
    CSerialPage serial;
    CEthernetPage ethernet;
    CModemPage modem;
    CRASPage ras;
    // Declared after the pages, so it is destroyed before them and its references to them do not
    // dangle.
    CPropertySheet sheet;
};
