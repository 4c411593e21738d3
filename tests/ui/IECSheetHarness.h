#pragma once
// The protocol page alone in a sheet, over a store, run through the script backend; the page
// stays alive after the run so a test can look at its controls.

#include "iec/CIECFactory.h"
#include "tests/ui/SheetHarness.h"
#include "ui/CIECPage.h"

#include <memory>
#include <string>

class CIECSheetFixture : public CStoreFixture {
protected:
    void SetUp() override
    {
        CStoreFixture::SetUp();
        CIECFactory::SetSetupPageMaker(&CIECPage::Make);
        m_factory = new CIECFactory(m_globals.Get());
    }
    void TearDown() override
    {
        m_page.reset();
        if (m_factory) m_factory->Release();
        CStoreFixture::TearDown();
    }
    // A fresh protocol page over the store, run with the script.
    SSheetRun Run(const std::string& script)
    {
        m_page.reset();
        m_page.reset(dynamic_cast<CIECPage*>(m_factory->GetSetupPage(Store(), 0)));
        EXPECT_NE(m_page, nullptr);
        if (!m_page) return {};
        CPropertySheet sheet("Driver Pelorin v2.22.54 (Talvik v2.0.39)");
        sheet.AddPage(*m_page);
        return RunSheetScript(sheet, script);
    }
    CIECPage& Page() { return *m_page; }
    // The log lines written so far, as one text.
    std::string LogText() const
    {
        std::string all;
        for (const CRecordingLogger::SLine& line : m_logger->Lines()) all += line.text;
        return all;
    }

    CIECFactory* m_factory = nullptr;
    std::unique_ptr<CIECPage> m_page;
};
