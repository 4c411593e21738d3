#pragma once
// Which backend shows the setup sheet, chosen by PELORIN_UI_BACKEND:
//   qt      libpelorin-ui-qt.so from the driver's own directory (loaded once, never unloaded);
//   script  the in-process test backend; it needs PELORIN_UI_SCRIPT;
//   none    nothing is shown: the sheet fails.
// Without the variable: qt when a display is there (DISPLAY, WAYLAND_DISPLAY) or QT_QPA_PLATFORM
// is set, else none. PELORIN_UI_SCRIPT gives a script to either real backend, with its transcript
// in PELORIN_UI_TRANSCRIPT, its screenshots under PELORIN_UI_SCREENSHOT_DIR and the watchdog's
// time in PELORIN_UI_WATCHDOG_MS (default 60000).

#include "ui/model/CScriptBackend.h"
#include "ui/model/CUiScript.h"
#include "ui/model/IUiBackend.h"

#include <memory>
#include <string>

inline constexpr char kNoDisplayMessage[] = "drvDriverDialog: no display, the setup sheet cannot be shown";

class CUiBackendChoice {
public:
    // Chooses and prepares the backend; false with a log text when none can run the sheet.
    bool Choose(std::string& error);

    pelorin_ui::IUiBackend* Backend() const { return m_backend; }
    CUiScript* Script() const { return m_script.get(); }

    // The Qt backend, loaded on first use: null with error when it cannot be loaded.
    static pelorin_ui::IUiBackend* LoadQtBackend(std::string& error);
    // The directory of the library that holds this code.
    static std::string OwnDirectory();

private:
    bool LoadScript(std::string& error);

    pelorin_ui::IUiBackend* m_backend = nullptr;
    CScriptBackend m_scriptBackend;
    std::unique_ptr<CUiScript> m_script;
};
