#pragma once
// A dialog of the model: its template, its controls by id, its data exchange and its handlers by
// control and notification. Handlers run only for what the user does (the On* user actions, called
// by a backend through the sheet); loading and saving data never runs one.
//
// A dialog may embed child dialogs (a tab control's pages): they are created as children, placed
// in dialog units within this dialog, and shown or hidden as a whole.

#include "ui/model/CControl.h"
#include "ui/model/SDialogTemplate.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDataExchange;

enum class ENotify {
    Changed,     // an edit's or editable combo's text was changed by the user
    Clicked,     // a button, check box or radio button was clicked
    SelChange,   // a combo, tab or list got a new selection
    DropDown,    // a combo's list is being opened
    DoubleClick, // a list row was double-clicked
    KeyF2,       // F2 was pressed on a list
};

class CDialog {
public:
    explicit CDialog(SDialogTemplate dialogTemplate);
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;
    virtual ~CDialog();

    const SDialogTemplate& GetTemplate() const { return m_template; }
    int GetTemplateId() const { return m_template.id; }

    // Makes the controls from the template and runs OnInitDialog (once). parent: the embedding
    // dialog, or null.
    bool Create(CDialog* parent = nullptr);
    bool IsCreated() const { return m_created; }
    CDialog* GetParent() const { return m_parent; }

    // The class library's overridables.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange& dx);
    // The dialog's OK: saves the data; false keeps it open.
    virtual bool OnOK();
    virtual void OnCancel() {}

    // Exchanges the data in one direction; false when saving failed.
    bool UpdateData(bool save);

    CControl* GetControl(int id);
    const CControl* GetControl(int id) const;
    void EnableControl(int id, bool on);
    void ShowControl(int id, bool on);
    int IsChecked(int id) const;
    void FocusAndSelectAll(int id);
    const std::vector<std::unique_ptr<CControl>>& Controls() const { return m_controls; }

    // Shown over the running sheet: the backend's message box, or the script's answer.
    int MessageBox(const std::string& text, int type, const std::string& caption = {});
    // Runs this dialog modally over the running sheet: true for OK.
    bool DoModal();

    // Handlers.
    void On(int id, ENotify notify, std::function<void()> handler);
    // Runs the handler of (id, notify), when there is one.
    void Notify(int id, ENotify notify);

    // The user's actions on a control of this dialog: the state changes, then the handler runs.
    void OnUserSetText(CControl& control, const std::string& text);
    void OnUserClick(CControl& control);
    void OnUserChoose(CControl& control, int item);
    void OnUserDropDown(CControl& control);
    void OnUserDoubleClickRow(CControl& control, int row);
    void OnUserFocus(CControl& control);
    // A key the model handles itself ("F2"); false for any other key.
    bool OnUserKey(CControl& control, const std::string& key);

    // Child dialogs.
    void AddChild(CDialog& child);
    const std::vector<CDialog*>& Children() const { return m_children; }
    void PlaceAt(int x, int y)
    {
        m_x = x;
        m_y = y;
    }
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }
    void ShowWindow(bool on) { m_visible = on; }
    bool IsWindowVisible() const { return m_visible; }
    // Visible with every dialog it is embedded in.
    bool IsShownInParent() const;
    // The dialog that has the focus control among this one and its children.
    void ClearFocus();

private:
    SDialogTemplate m_template;
    std::vector<std::unique_ptr<CControl>> m_controls;
    std::map<int, CControl*> m_byId;
    std::map<std::pair<int, ENotify>, std::function<void()>> m_handlers;
    std::vector<CDialog*> m_children;
    CDialog* m_parent = nullptr;
    bool m_created = false;
    bool m_visible = true;
    int m_x = 0;
    int m_y = 0;
};
