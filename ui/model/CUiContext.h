#pragma once
// The backend and script a sheet runs with, for the thread that runs it: message boxes, the wait
// cursor and modal dialogs opened by a page's handlers go to the same backend (and are answered by
// the same script). Without a running sheet a message box answers Cancel and shows nothing.

#include "ui/model/IUiBackend.h"

#include <string>

class CDialog;
class CPropertySheet;

class CUiContext {
public:
    // Makes backend and script current for this thread until the scope ends.
    CUiContext(pelorin_ui::IUiBackend* backend, pelorin_ui::IScriptRunner* script);
    CUiContext(const CUiContext&) = delete;
    CUiContext& operator=(const CUiContext&) = delete;
    ~CUiContext();

    // Runs the sheet on the current backend: kUiOk and the sheet's result, or a failure with error.
    static int RunSheet(CPropertySheet& sheet, std::uint64_t parent, std::string& error);
    static bool RunDialog(CDialog& dialog);
    static int MessageBox(const std::string& text, const std::string& caption, int type);
    static void WaitCursor(bool on);
    static bool IsActive();

private:
    pelorin_ui::IUiBackend* m_backend;
    pelorin_ui::IScriptRunner* m_script;
    CUiContext* m_previous;
};

// Shows the wait cursor for a scope.
class CWaitCursor {
public:
    CWaitCursor() { CUiContext::WaitCursor(true); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    ~CWaitCursor() { CUiContext::WaitCursor(false); }
};
