#pragma once
// The Qt backend: shows the sheet in a real window (CQtSheetView), runs the test script on its
// widgets, and shows message boxes and the wait cursor.
//
// It probes the display before touching Qt (Qt aborts without one), makes the QApplication only
// when none exists (and keeps it: the library is never unloaded), restores the process locale that
// Qt changes, and refuses an application object that lives on another thread.

#include "ui/model/IUiBackend.h"

#include <string>
#include <vector>

class CQtBackend : public pelorin_ui::IUiBackend {
public:
    CQtBackend() = default;
    virtual ~CQtBackend() = default;

    int RunSheet(pelorin_ui::ISheetModel* sheet, std::uint64_t parent, pelorin_ui::IScriptRunner* script, char* error,
                 int errorSize) override;
    int MessageBox(const char* text, const char* caption, int type) override;
    void WaitCursor(int on) override;

    // True when QT_QPA_PLATFORM or the environment names a display that answers.
    static bool ProbeDisplay(std::string& reason);

private:
    int EnsureApplication(std::string& error);

    std::vector<pelorin_ui::IScriptRunner*> m_scripts; // of the sheets running, innermost last
    int m_waitCursor = 0;
};
