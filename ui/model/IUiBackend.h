#pragma once
// The seam between the driver's dialog model and a toolkit backend that lives in another shared
// object (libpelorin-ui-qt.so). Only plain types cross it: ints, const char* texts (UTF-8, valid
// for the call), and abstract interfaces of this header. Neither side throws across it.
//
// The driver implements ISheetModel (a sheet of pages, or a single modal dialog) and IScriptRunner
// (the test script, when one runs). The backend implements IUiBackend and, while a sheet runs, an
// IUiActor on its real widgets, which the script drives.

#include <cstdint>

namespace pelorin_ui {

// Raise when a slot of an interface below changes; the backend checks it in its entry point.
constexpr int kUiAbiVersion = 2;
constexpr const char kUiEntryPointName[] = "PelorinUiBackendEntry_v1";

enum EControlKindAbi : int {
    kKindStatic = 0,
    kKindGroupBox = 1,
    kKindEdit = 2,
    kKindCheckBox = 3,
    kKindRadio = 4,
    kKindPushButton = 5,
    kKindComboList = 6,   // drop-down list
    kKindComboEdit = 7,   // editable combo box
    kKindListView = 8,    // report list, whole-row single selection
    kKindTab = 9,
};

// Style bits of a control.
enum EControlStyleAbi : std::uint32_t {
    kStyleDigits = 1u << 0,     // edit: digits only
    kStyleMinus = 1u << 1,      // edit: digits with a leading minus
    kStylePassword = 1u << 2,   // edit: shows no text; reads, expectations and transcripts see kHiddenText
    kStyleMultiLine = 1u << 3,  // edit: several lines
    kStyleSorted = 1u << 4,     // combo: items kept sorted
    kStyleCentred = 1u << 5,    // static: centred text
    kStyleReadOnly = 1u << 6,   // edit: cannot be changed by the user
    kStyleDefault = 1u << 7,    // push button: the default button
};

// What a password edit shows to a script, a transcript and a text picture.
constexpr const char kHiddenText[] = "<hidden>";

// Message box types and answers.
enum EMessageBoxAbi : int {
    kMbOk = 0,
    kMbYesNo = 4,
    kMbIconExclamation = 0x30,
    kIdOk = 1,
    kIdCancel = 2,
    kIdYes = 6,
    kIdNo = 7,
};

// One control of a page, in dialog units relative to the page.
struct SControlInfoAbi {
    int id;
    int kind;               // EControlKindAbi
    std::uint32_t style;    // EControlStyleAbi bits
    int x, y, width, height;
    const char* caption;    // the template's text (label, button text); never null
};

// What a control shows now.
struct SControlStateAbi {
    int enabled;        // as the page set it (a control of a hidden child dialog is not visible)
    int visible;
    int check;          // check box, radio: 0 or 1
    int selection;      // combo, list view, tab: the selected item, -1 none
    int itemCount;      // combo items, list rows, tabs
    int columnCount;    // list view
    int focus;          // the control has the focus
    int textSelStart;   // the selected part of the text, -1 none
    int textSelEnd;
    const char* text;   // edit and editable combo text; the selected item's text for a list
};

class ISheetModel {
public:
    virtual const char* Title() = 0;
    // 1: a single modal dialog (no tabs; page 0 only), 0: a property sheet.
    virtual int IsSingleDialog() = 0;
    virtual int PageCount() = 0;
    virtual const char* PageCaption(int page) = 0;
    // The page size in dialog units.
    virtual void PageSize(int page, int* width, int* height) = 0;
    virtual int ActivePage() = 0;
    // Controls of a page in template order, child dialogs' controls after their parent's (their
    // positions already within the page). index is the control's handle in every call below.
    virtual int ControlCount(int page) = 0;
    virtual int ControlInfo(int page, int index, SControlInfoAbi* out) = 0;
    virtual int ControlState(int page, int index, SControlStateAbi* out) = 0;
    virtual const char* ControlItem(int page, int index, int item) = 0;            // combo items, tabs
    virtual const char* ListCell(int page, int index, int row, int column) = 0;    // list view
    virtual const char* ListHeader(int page, int index, int column) = 0;
    // Grows by one whenever anything a view shows may have changed.
    virtual std::uint32_t Revision() = 0;

    // What the user did. Each runs the model's handlers as the user's action would.
    virtual int UserSelectPage(int page) = 0;                                     // 1 done, 0 refused
    virtual void UserSetText(int page, int index, const char* text) = 0;
    virtual void UserClick(int page, int index) = 0;
    virtual void UserChoose(int page, int index, int item) = 0;                   // combo, tab, list row
    virtual void UserDropDown(int page, int index) = 0;
    virtual void UserDoubleClickRow(int page, int index, int row) = 0;
    virtual void UserFocus(int page, int index) = 0;
    // A key pressed on a control that the model handles itself ("F2" on a list: edit the row);
    // 1 when the model knows the key.
    virtual int UserKey(int page, int index, const char* key) = 0;
    virtual int UserOk() = 0;                                                     // 1 closes, 0 stays
    virtual void UserCancel() = 0;
    virtual int IsOpen() = 0;
    // The result once closed: 1 OK, 0 Cancel.
    virtual int Result() = 0;

protected:
    ~ISheetModel() = default;
};

// The script's view of a running sheet: the backend's widgets (or the model itself, in process).
class IUiActor {
public:
    virtual int SelectTab(int page) = 0;                                  // 1 done, 0 refused
    virtual int SetText(int page, int index, const char* text) = 0;       // 0: the control refused
    virtual int Click(int page, int index) = 0;
    virtual int Choose(int page, int index, int item) = 0;
    virtual int DoubleClickRow(int page, int index, int row) = 0;
    virtual int Key(int page, int index, const char* key) = 0;            // "Return", "Escape", "Down", "Up", "F2"
    // What the control shows, read from the widget.
    virtual int ReadText(int page, int index, char* buffer, int size) = 0; // length, -1 none
    virtual int ReadCheck(int page, int index) = 0;
    virtual int ReadEnabled(int page, int index) = 0;
    virtual int Screenshot(int page, const char* path) = 0;               // 1 written
    virtual void Ok() = 0;
    virtual void Cancel() = 0;

protected:
    ~IUiActor() = default;
};

class IScriptRunner {
public:
    // Runs the next action on the sheet or dialog on top (model) through its widgets (actor): 1 go
    // on, 0 the script is finished or failed (it has closed the sheet then).
    virtual int Step(ISheetModel* model, IUiActor* actor) = 0;
    // A message box the sheet shows while the script runs: the script's answer, or -1 when the next
    // action is no answer (the script then fails and the sheet is cancelled).
    virtual int AnswerMessageBox(const char* text, const char* caption, int type) = 0;
    // The backend stops the script (watchdog, a widget gone): it fails with this reason.
    virtual void Abort(const char* reason) = 0;
    // Milliseconds after which the backend's watchdog aborts the script.
    virtual int WatchdogMs() = 0;
    // The directory screenshots go to (empty: none are written).
    virtual const char* ScreenshotDir() = 0;

protected:
    ~IScriptRunner() = default;
};

// The result codes of the backend's calls.
enum EUiResultAbi : int {
    kUiOk = 0,          // the sheet ran (see ISheetModel::Result)
    kUiNoDisplay = 1,   // no display to show it on
    kUiWrongThread = 2, // the process's application object lives on another thread
    kUiFailed = 3,
};

class IUiBackend {
public:
    // Runs the sheet (or a single dialog, shown over the sheet) modally until it closes. parent: the
    // host's X11 window id, 0 none (ignored for a dialog over the sheet). script: null for a user.
    virtual int RunSheet(ISheetModel* sheet, std::uint64_t parent, IScriptRunner* script, char* error,
                         int errorSize) = 0;
    // A message box over the running sheet (the script answers it when one runs).
    virtual int MessageBox(const char* text, const char* caption, int type) = 0;
    virtual void WaitCursor(int on) = 0;

protected:
    ~IUiBackend() = default;
};

// The backend library's one export: the backend for this version, or null.
using FnUiBackendEntry = IUiBackend* (*)(int abiVersion);

} // namespace pelorin_ui
