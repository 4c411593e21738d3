/*
 * Keeps one current backend and script per thread, as a chain of nested scopes. Constructing a
 * context replaces the current pair, destroying it puts the earlier pair back, and the static
 * calls use whatever is current.
 */
#include "ui/model/CUiContext.h"

#include "ui/model/CPropertySheet.h"

namespace {

thread_local CUiContext* t_current = nullptr;
thread_local pelorin_ui::IUiBackend* t_backend = nullptr;
thread_local pelorin_ui::IScriptRunner* t_script = nullptr;

} // namespace

// The members hold the values being replaced, not the arguments, so scopes must end in reverse
// order on the thread that opened them.
CUiContext::CUiContext(pelorin_ui::IUiBackend* backend, pelorin_ui::IScriptRunner* script)
    : m_backend(t_backend), m_script(t_script), m_previous(t_current)
{
    t_current = this;
    t_backend = backend;
    t_script = script;
}

CUiContext::~CUiContext()
{
    t_current = m_previous;
    t_backend = m_backend;
    t_script = m_script;
}

bool CUiContext::IsActive()
{
    return t_backend != nullptr;
}

int CUiContext::RunSheet(CPropertySheet& sheet, std::uint64_t parent, std::string& error)
{
    if (!t_backend) {
        error = "no user interface";
        return pelorin_ui::kUiFailed;
    }
    sheet.Start();
    char buffer[512] = {};
    const int rc = t_backend->RunSheet(&sheet, parent, t_script, buffer, static_cast<int>(sizeof buffer));
    // The backend's text is copied only on failure; after kUiOk the caller's error stays as it
    // was.
    if (rc != pelorin_ui::kUiOk) error = buffer;
    return rc;
}

bool CUiContext::RunDialog(CDialog& dialog)
{
    if (!t_backend) return false;
    CPropertySheet sheet(dialog);
    std::string error;
    // True needs both a completed run and result 1 (OK).
    return RunSheet(sheet, 0, error) == pelorin_ui::kUiOk && sheet.Result() == 1;
}

int CUiContext::MessageBox(const std::string& text, const std::string& caption, int type)
{
    if (!t_backend) return pelorin_ui::kIdCancel;
    return t_backend->MessageBox(text.c_str(), caption.c_str(), type);
}

void CUiContext::WaitCursor(bool on)
{
    if (t_backend) t_backend->WaitCursor(on ? 1 : 0);
}
