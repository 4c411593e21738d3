#pragma once
// A property sheet over the model's pages, or a single modal dialog. Pages are created when first
// shown; the first page is shown when the sheet starts. OK saves the active page (its OnKillActive)
// and closes only when that succeeds; Cancel closes and saves nothing. The sheet is what a backend
// sees (ISheetModel): the controls of a page and its child dialogs as one list, and the user's
// actions, which run the model's handlers.

#include "ui/model/CDialog.h"
#include "ui/model/CPropertyPage.h"
#include "ui/model/IUiBackend.h"

#include <cstdint>
#include <string>
#include <vector>

class CPropertySheet : public pelorin_ui::ISheetModel {
public:
    explicit CPropertySheet(std::string title) : m_title(std::move(title)) {}
    // A single modal dialog.
    explicit CPropertySheet(CDialog& dialog);
    CPropertySheet(const CPropertySheet&) = delete;
    CPropertySheet& operator=(const CPropertySheet&) = delete;
    virtual ~CPropertySheet() = default;

    void AddPage(CPropertyPage& page);
    CDialog* GetPage(int index) const;
    // Shows the first page (creating it); the backends call this through RunSheet.
    void Start();

    // One control of a page's flattened list.
    struct SEntry {
        CDialog* owner = nullptr;
        CControl* control = nullptr;
        int x = 0;
        int y = 0;
    };
    const std::vector<SEntry>& Entries(int page);
    // The index of control id of a page: the shown dialogs first, then any; -1 none.
    int FindControl(int page, int id);

    // ISheetModel.
    const char* Title() override { return m_title.c_str(); }
    int IsSingleDialog() override { return m_single ? 1 : 0; }
    int PageCount() override { return static_cast<int>(m_pages.size()); }
    const char* PageCaption(int page) override;
    void PageSize(int page, int* width, int* height) override;
    int ActivePage() override { return m_active; }
    int ControlCount(int page) override;
    int ControlInfo(int page, int index, pelorin_ui::SControlInfoAbi* out) override;
    int ControlState(int page, int index, pelorin_ui::SControlStateAbi* out) override;
    const char* ControlItem(int page, int index, int item) override;
    const char* ListCell(int page, int index, int row, int column) override;
    const char* ListHeader(int page, int index, int column) override;
    std::uint32_t Revision() override { return m_revision; }
    int UserSelectPage(int page) override;
    void UserSetText(int page, int index, const char* text) override;
    void UserClick(int page, int index) override;
    void UserChoose(int page, int index, int item) override;
    void UserDropDown(int page, int index) override;
    void UserDoubleClickRow(int page, int index, int row) override;
    void UserFocus(int page, int index) override;
    int UserKey(int page, int index, const char* key) override;
    int UserOk() override;
    void UserCancel() override;
    int IsOpen() override { return m_open ? 1 : 0; }
    int Result() override { return m_result; }

private:
    SEntry* EntryFor(int page, int index, bool mustBeUsable);
    // A user's action on a usable control: call(owner, control), then a new revision.
    template <typename Call>
    void UserAction(int page, int index, Call call);
    void Collect(CDialog& dialog, int x, int y, std::vector<SEntry>& out);
    bool Activate(int page);

    std::string m_title;
    bool m_single = false;
    std::vector<CDialog*> m_pages;
    std::vector<std::vector<SEntry>> m_entries;
    std::vector<std::string> m_texts; // texts handed out by ControlState, per call
    std::string m_stateText;
    int m_active = -1;
    bool m_open = true;
    int m_result = 0;
    std::uint32_t m_revision = 1;
};
