#include "ui/CSetupSheet.h"

#include "kit/ELogCategory.h"
#include "ui/CEthernetPage.h"
#include "ui/CModemPage.h"
#include "ui/CRASPage.h"
#include "ui/CSerialPage.h"
#include "ui/CSetupPage.h"
#include "ui/CUiBackendChoice.h"
#include "ui/model/CPropertySheet.h"
#include "ui/model/CUiContext.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr char kKitVersion[] = "2.0.39";
// No protocol offers more pages than this; a factory that never says null stops here.
constexpr std::uint32_t kMaxProtocolPages = 32;

// Installs the sheet as the runner of every driver instance when the library loads.
const bool g_installed = [] {
    CIOFactory::SetSetupSheetRunner(&CSetupSheet::Run);
    return true;
}();

// A sheet that cannot be shown says why in the driver's log and, since the log file may not be open
// before the first start, on the process's standard error as well.
void Report(CIOFactory& factory, const std::string& text)
{
    factory.Log(ELogCategory::Driver, "%s\r\n", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

std::string CSetupSheet::Title(const char* caption)
{
    return std::string(caption) + " (Talvik v" + kKitVersion + ")";
}

HRESULT CSetupSheet::Run(CIOFactory& factory, IOWindowHandle parent, const char* caption, CConfigData& store)
{
    (void)g_installed;
    if (!caption) return E_POINTER;

    CUiBackendChoice choice;
    std::string error;
    if (!choice.Choose(error)) {
        Report(factory, error);
        return E_FAIL;
    }

    // The protocol's pages belong to this call and are deleted after the sheet.
    std::vector<std::unique_ptr<CPropertyPage>> protocolPages;
    for (std::uint32_t i = 0; i < kMaxProtocolPages; ++i) {
        CPropertyPage* page = factory.GetSetupPage(store, i);
        if (!page) break;
        protocolPages.emplace_back(page);
    }
    CSetupPage setup(store);
    CSerialPage serial(store);
    CEthernetPage ethernet(store);
    CModemPage modem(factory, store);
    CRASPage ras(store);

    CPropertySheet sheet(Title(caption));
    for (auto& page : protocolPages) sheet.AddPage(*page);
    for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{&setup, &serial, &ethernet, &modem, &ras}) {
        sheet.AddPage(*page);
    }

    int rc = pelorin_ui::kUiFailed;
    {
        CUiContext context(choice.Backend(), choice.Script());
        rc = CUiContext::RunSheet(sheet, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parent)), error);
    }
    if (CUiScript* script = choice.Script()) {
        script->OnSheetClosed(&sheet);
        if (script->HasFailed()) {
            Report(factory, "drvDriverDialog: the setup script failed: " + script->GetError());
            return E_FAIL;
        }
    }
    if (rc == pelorin_ui::kUiNoDisplay) {
        Report(factory, kNoDisplayMessage);
        return E_FAIL;
    }
    if (rc != pelorin_ui::kUiOk) {
        Report(factory, "drvDriverDialog: the setup sheet failed: " + error);
        return E_FAIL;
    }
    return sheet.Result() == 1 ? S_OK : E_FAIL;
}
