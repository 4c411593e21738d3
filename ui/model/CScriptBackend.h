#pragma once
// The backend of the tests: no window at all. The script's actions work on the model itself, as a
// user's would; message boxes are answered by the script; a screenshot is the page's controls as
// text. Every sheet needs a script: without one it fails at once.

#include "ui/model/IUiBackend.h"

class CScriptBackend : public pelorin_ui::IUiBackend {
public:
    CScriptBackend() = default;
    virtual ~CScriptBackend() = default;
    int RunSheet(pelorin_ui::ISheetModel* sheet, std::uint64_t parent, pelorin_ui::IScriptRunner* script, char* error,
                 int errorSize) override;
    int MessageBox(const char* text, const char* caption, int type) override;
    void WaitCursor(int on) override;

    int WaitCursorDepth() const { return m_waitCursor; }

private:
    pelorin_ui::IScriptRunner* m_script = nullptr;
    int m_waitCursor = 0;
};

// The script's actor on the model itself (also the fallback of other backends' tests).
class CModelActor : public pelorin_ui::IUiActor {
public:
    explicit CModelActor(pelorin_ui::ISheetModel& model) : m_model(model) {}
    virtual ~CModelActor() = default;
    int SelectTab(int page) override { return m_model.UserSelectPage(page); }
    int SetText(int page, int index, const char* text) override;
    int Click(int page, int index) override;
    int Choose(int page, int index, int item) override;
    int DoubleClickRow(int page, int index, int row) override;
    int Key(int page, int index, const char* key) override;
    int ReadText(int page, int index, char* buffer, int size) override;
    int ReadCheck(int page, int index) override;
    int ReadEnabled(int page, int index) override;
    int Screenshot(int page, const char* path) override;
    void Ok() override { m_model.UserOk(); }
    void Cancel() override { m_model.UserCancel(); }

private:
    pelorin_ui::ISheetModel& m_model;
};
