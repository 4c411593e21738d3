/*
 * Drives a sheet from a script, without a window. RunSheet lets the script step until the sheet
 * closes, handing it a CModelActor that turns its actions into the sheet's user calls and reads
 * control state back. Message boxes raised meanwhile go to the script that is currently running.
 */
#include "ui/model/CScriptBackend.h"

#include <cstring>
#include <fstream>
#include <string>

using namespace pelorin_ui;

namespace {

void CopyError(const std::string& text, char* error, int size)
{
    if (!error || size <= 0) return;
    // strncpy adds no terminator when the text fills the count, so the last byte is set by hand. A
    // size of 8 keeps at most 7 characters.
    std::strncpy(error, text.c_str(), static_cast<std::size_t>(size - 1));
    error[size - 1] = '\0';
}

} // namespace

int CScriptBackend::RunSheet(ISheetModel* sheet, std::uint64_t /*parent*/, IScriptRunner* script, char* error,
                             int errorSize)
{
    if (!sheet) return kUiFailed;
    if (!script) {
        CopyError("the script backend needs a script (PELORIN_UI_SCRIPT)", error, errorSize);
        // Closes the sheet, so the caller is not left with an open one after the failure.
        sheet->UserCancel();
        return kUiFailed;
    }
    // Remembered so that a nested RunSheet hands message boxes back to the outer script when it
    // returns.
    IScriptRunner* previous = m_script;
    m_script = script;
    CModelActor actor(*sheet);
    // The body is empty because Step does the work; a zero from it ends the loop.
    while (sheet->IsOpen() && script->Step(sheet, &actor)) {
    }
    if (sheet->IsOpen()) {
        script->Abort("the script ended with the sheet open");
        sheet->UserCancel();
    }
    m_script = previous;
    // Means that the sheet ran, even if it was cancelled; the outcome is in the sheet's Result.
    return kUiOk;
}

int CScriptBackend::MessageBox(const char* text, const char* caption, int type)
{
    if (!m_script) return kIdCancel;
    const int answer = m_script->AnswerMessageBox(text, caption, type);
    // A negative answer means the script gave none. A yes/no box has no Cancel button, so it falls
    // back to No. The mask drops the flags above the low four bits.
    if (answer < 0) return (type & 0xF) == kMbYesNo ? kIdNo : kIdCancel;
    return answer;
}

void CScriptBackend::WaitCursor(int on)
{
    // Calls nest: on, on, off leaves a depth of 1.
    m_waitCursor += on ? 1 : -1;
}

int CModelActor::SetText(int page, int index, const char* text)
{
    // Focus moves first, as it would for a user who clicks into the field before typing.
    m_model.UserFocus(page, index);
    m_model.UserSetText(page, index, text);
    return 1;
}

int CModelActor::Click(int page, int index)
{
    m_model.UserFocus(page, index);
    m_model.UserClick(page, index);
    return 1;
}

int CModelActor::Choose(int page, int index, int item)
{
    m_model.UserChoose(page, index, item);
    return 1;
}

int CModelActor::DoubleClickRow(int page, int index, int row)
{
    m_model.UserDoubleClickRow(page, index, row);
    return 1;
}

int CModelActor::Key(int page, int index, const char* key)
{
    const std::string k = key ? key : "";
    // Return and Escape act on the whole sheet, so page and index are ignored.
    if (k == "Return") {
        m_model.UserOk();
        return 1;
    }
    if (k == "Escape") {
        m_model.UserCancel();
        return 1;
    }
    if (k == "F2") return m_model.UserKey(page, index, key);
    if (k == "Down" || k == "Up") {
        SControlStateAbi state{};
        m_model.ControlState(page, index, &state);
        // The step is clamped to the list. With 3 items and selection 2, Down gives 3, is cut back
        // to 2 and chooses nothing. In an empty list the clamp gives -1, which the last test
        // rejects.
        int item = state.selection + (k == "Down" ? 1 : -1);
        if (item < 0) item = 0;
        if (item >= state.itemCount) item = state.itemCount - 1;
        if (item != state.selection && item >= 0) m_model.UserChoose(page, index, item);
        return 1;
    }
    return 0;
}

int CModelActor::ReadText(int page, int index, char* buffer, int size)
{
    SControlStateAbi state{};
    if (!m_model.ControlState(page, index, &state) || !buffer || size <= 0) return -1;
    SControlInfoAbi info{};
    m_model.ControlInfo(page, index, &info);
    std::string text = state.text ? state.text : "";
    // These kinds are read by their template caption instead of their state text.
    if (info.kind == kKindCheckBox || info.kind == kKindRadio || info.kind == kKindPushButton ||
        info.kind == kKindStatic || info.kind == kKindGroupBox) {
        text = info.caption;
    }
    // Comes last so that a password's text never reaches the buffer.
    if (info.style & kStylePassword) text = kHiddenText;
    // One byte is reserved for the terminator: "hello" in a buffer of 4 becomes "hel" and returns
    // 3.
    const int n = static_cast<int>(text.size()) < size - 1 ? static_cast<int>(text.size()) : size - 1;
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

int CModelActor::ReadCheck(int page, int index)
{
    SControlStateAbi state{};
    return m_model.ControlState(page, index, &state) ? state.check : 0;
}

int CModelActor::ReadEnabled(int page, int index)
{
    SControlStateAbi state{};
    return m_model.ControlState(page, index, &state) ? state.enabled : 0;
}

int CModelActor::Screenshot(int page, const char* path)
{
    // The suffix is appended, not substituted: "a.png" is written as "a.png.txt".
    std::ofstream out(std::string(path) + ".txt", std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    out << m_model.Title() << " / " << m_model.PageCaption(page) << "\n";
    for (int i = 0; i < m_model.ControlCount(page); ++i) {
        SControlInfoAbi info{};
        SControlStateAbi state{};
        // Hidden controls, including those on hidden child pages, are left out.
        if (!m_model.ControlInfo(page, i, &info) || !m_model.ControlState(page, i, &state) || !state.visible) continue;
        const char* text = (info.style & kStylePassword) ? kHiddenText : (state.text ? state.text : "");
        out << info.id << " [" << info.caption << "] " << (state.enabled ? "" : "(disabled) ") << "check=" << state.check
            << " sel=" << state.selection << " text=" << text << "\n";
    }
    return out ? 1 : 0;
}
