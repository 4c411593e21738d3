/*
 * Turns a script text into a list of actions and plays them one at a time against a running sheet.
 * Parsing checks only the quoting, the verb and the number of words; control names and values are
 * checked when the action runs. Each Step takes the action at m_next, and message boxes or dialogs
 * opened during it take the following ones through the same counter. The first failure stays in
 * m_error, and after it Step runs nothing more and cancels a sheet that is still open.
 */
#include "ui/model/CUiScript.h"

#include "platform/Numbers.h"
#include "platform/Text.h"

#include <sstream>

using namespace pelorin_ui;

namespace {

// Splits a line into words; double quotes group, \" and \\ escape inside them.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::size_t i = 0;
    // A comment is a line whose first character (after blanks) is '#'; "#53020" later names a control.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A comment line succeeds with no words, which Parse skips just as it skips a blank line.
    if (i < line.size() && line[i] == '#') return true;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // Trailing blanks, or the '\r' left by a CRLF line end, must not add an empty word.
        if (i >= line.size()) break;
        std::string word;
        // Only a quote at the start of a word groups; one inside an unquoted word is an ordinary
        // character.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                // A backslash that is the last character of the line has nothing to escape and is
                // kept as it is; the quote then counts as unterminated.
                if (c == '\\' && i < line.size()) {
                    // \n, \r and \t are the control characters (a multi-line text); any other
                    // character after a backslash stands for itself.
                    const char escaped = line[i++];
                    word += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed) {
                error = "unterminated quote";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
        }
        // Pushed even when empty, so "" in a script is a real argument, for example to expect an
        // empty value.
        words.push_back(word);
    }
    return true;
}

// Accepts exactly these lower-case spellings; for other words it returns false and leaves out
// unchanged.
bool ParseFlag(const std::string& word, int& out)
{
    if (word == "1" || word == "on" || word == "true") {
        out = 1;
        return true;
    }
    if (word == "0" || word == "off" || word == "false") {
        out = 0;
        return true;
    }
    return false;
}

// A screenshot name may not leave the screenshot directory.
bool IsSafeName(const std::string& name)
{
    // Refusing a leading dot rules out "." and ".." as well as hidden files.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        // Neither slash nor backslash is in the list, so the name stays a single path component.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The allowed word count of an action, with the verb itself included: set "Port:" COM12 is 3
// words.
struct SArity {
    const char* name;
    std::size_t min;
    std::size_t max;
};

constexpr SArity kActions[] = {
    {"tab", 2, 2},      {"set", 3, 3},    {"check", 3, 3},        {"choose", 3, 3},  {"click", 2, 2},
    {"dropdown", 2, 2}, {"key", 3, 3},    {"double-click", 3, 3}, {"answer", 2, 2},  {"expect", 3, 4},
    {"screenshot", 2, 2}, {"ok", 1, 1},   {"cancel", 1, 1},
};

// The words as a transcript line; the word at masked (a password's value) shows as <hidden>, and
// control characters as their escapes.
std::string Join(const std::vector<std::string>& words, int masked = -1)
{
    std::string out;
    // masked is a word index with the verb at 0; the default -1 matches no word.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        if (static_cast<int>(i) == masked) {
            out += kHiddenText;
            continue;
        }
        const std::string& w = words[i];
        // Words that SplitWords would break up or drop are quoted: an empty one, or one with
        // blanks, quotes or line breaks.
        const bool quote = w.empty() || w.find_first_of(" \t\"\r\n") != std::string::npos;
        std::string shown;
        for (char c : w) {
            if (c == '\n') shown += "\\n";
            else if (c == '\r') shown += "\\r";
            else if (c == '\t') shown += "\\t";
            else if (c == '"' && quote) shown += "\\\"";
            else shown += c;
        }
        out += quote ? "\"" + shown + "\"" : shown;
    }
    return out;
}

} // namespace

CUiScript::CUiScript() = default;
CUiScript::~CUiScript() = default;

bool CUiScript::LoadFile(const std::string& path, std::string& error)
{
    // Binary mode leaves line ends untouched; SplitWords treats '\r' as a blank.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the script " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), error);
}

bool CUiScript::LoadText(const std::string& text, std::string& error)
{
    return Parse(text, error);
}

bool CUiScript::Parse(const std::string& text, std::string& error)
{
    // Loading replaces the earlier actions and starts again at the first, but an earlier error and
    // the transcript remain.
    m_actions.clear();
    m_next = 0;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        SAction action;
        // Counts comment and blank lines too, so messages give the line as an editor shows it.
        action.line = number;
        std::string wordError;
        if (!SplitWords(line, action.words, wordError)) {
            error = "script line " + std::to_string(number) + ": " + wordError;
            return false;
        }
        if (action.words.empty()) continue;
        const SArity* arity = nullptr;
        for (const SArity& a : kActions) {
            if (action.words[0] == a.name) arity = &a;
        }
        if (!arity) {
            error = "script line " + std::to_string(number) + ": unknown action '" + action.words[0] + "'";
            return false;
        }
        if (action.words.size() < arity->min || action.words.size() > arity->max) {
            error = "script line " + std::to_string(number) + ": wrong number of words for '" + action.words[0] + "'";
            return false;
        }
        m_actions.push_back(std::move(action));
    }
    return true;
}

void CUiScript::SetTranscript(const std::string& path)
{
    if (path.empty()) return;
    m_transcriptFile = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    // Lines noted before the file was set are written first, so the file matches the transcript in
    // memory.
    for (const std::string& line : m_transcript) *m_transcriptFile << line << "\n";
    m_transcriptFile->flush();
}

void CUiScript::Note(const std::string& line)
{
    m_transcript.push_back(line);
    if (m_transcriptFile && *m_transcriptFile) {
        *m_transcriptFile << line << "\n";
        // Flushed after each line, so the file shows how far the script got even if the process
        // ends abruptly.
        m_transcriptFile->flush();
    }
}

void CUiScript::Fail(const std::string& reason)
{
    // The first reason wins. Later failures are mostly consequences of it, and callers such as
    // Step can call Fail again without replacing the precise message with a general one.
    if (!m_error.empty()) return;
    m_error = reason;
    Note("error: " + reason);
}

void CUiScript::Abort(const char* reason)
{
    Fail(reason ? reason : "aborted");
}

void CUiScript::OnSheetClosed(ISheetModel* /*model*/)
{
    // m_next counts the actions already taken. With 5 actions and m_next at 3, the sheet closed
    // too early and the line of the fourth action is reported.
    if (m_error.empty() && m_next < m_actions.size()) {
        Fail("script line " + std::to_string(m_actions[m_next].line) + ": the sheet closed before this action");
    }
}

// Finds a control on the active page by "#id" or by caption and returns its index, or -1. With
// usable set, only a visible control will do; without it, an id may also give a hidden one, so
// that an expectation can look at it.
int CUiScript::Resolve(ISheetModel* model, const std::string& name, bool usable)
{
    const int page = model->ActivePage();
    const int count = model->ControlCount(page);
    if (!name.empty() && name[0] == '#') {
        std::int32_t id = 0;
        // A name starting with '#' is read only as an id; if the rest is no number there is no
        // second try by caption.
        if (!platform::ParseInt32(name.substr(1), id)) return -1;
        int any = -1;
        for (int i = 0; i < count; ++i) {
            SControlInfoAbi info{};
            SControlStateAbi state{};
            if (!model->ControlInfo(page, i, &info) || info.id != id) continue;
            model->ControlState(page, i, &state);
            // Several controls can share an id, so a visible one is preferred and the first hidden
            // one is only remembered.
            if (state.visible) return i;
            if (any < 0) any = i;
        }
        return usable ? -1 : any;
    }
    // A control whose caption is the name, or the input control after a label of that text.
    for (int i = 0; i < count; ++i) {
        SControlInfoAbi info{};
        SControlStateAbi state{};
        if (!model->ControlInfo(page, i, &info)) continue;
        model->ControlState(page, i, &state);
        if (!state.visible || name != info.caption) continue;
        // A static is taken as a label and starts the search for its input; any other kind with
        // this caption is itself the match.
        if (info.kind != kKindStatic) return i;
        for (int j = i + 1; j < count; ++j) {
            SControlInfoAbi next{};
            SControlStateAbi nextState{};
            model->ControlInfo(page, j, &next);
            model->ControlState(page, j, &nextState);
            if (!nextState.visible) continue;
            if (next.kind == kKindEdit || next.kind == kKindComboList || next.kind == kKindComboEdit ||
                next.kind == kKindListView) {
                return j;
            }
            // Further statics may stand between label and input, but another kind ends the search
            // for this label. With the label at 4, a static at 5 and an edit at 6, the result is
            // 6; with a check box at 5, the outer loop goes on looking for the caption from there.
            if (next.kind != kKindStatic) break;
        }
    }
    return -1;
}

int CUiScript::Step(ISheetModel* model, IUiActor* actor)
{
    if (!model || !actor) return 0;
    // Reached after a failure outside a step, such as Abort, or one inside a nested dialog: the
    // sheet still open is cancelled too.
    if (!m_error.empty()) {
        if (model->IsOpen()) actor->Cancel();
        return 0;
    }
    // Usually the last action closes the sheet and Step has already returned 0. Getting here with
    // it open means nothing is left to close it.
    if (m_next >= m_actions.size()) {
        if (model->IsOpen()) {
            Fail("the script ended with the sheet open");
            actor->Cancel();
        }
        return 0;
    }
    // The counter moves before the action runs. If a click is action 4, m_next is already 5 when
    // its message box asks for an answer, so the box finds the action after the click and not the
    // click itself.
    const SAction& action = m_actions[m_next++];
    ++m_depth;
    // Actions nest (a click opens a dialog whose actions run inside it): each keeps its own mask.
    const int outerMask = m_maskedWord;
    m_maskedWord = -1;
    const bool ok = Run(action, model, actor);
    // Read before the outer mask is put back, because Join below needs the mask of this action.
    const int masked = m_maskedWord;
    m_maskedWord = outerMask;
    --m_depth;
    // Run can return true although something nested in it failed, such as an unanswered message
    // box, so m_error is tested too.
    if (ok && m_error.empty()) {
        Note("ok: " + Join(action.words, masked));
    } else {
        Fail("script line " + std::to_string(action.line) + ": " + Join(action.words, masked) + ": failed");
    }
    if (!m_error.empty()) {
        if (model->IsOpen()) actor->Cancel();
        return 0;
    }
    return model->IsOpen() ? 1 : 0;
}

bool CUiScript::Run(const SAction& action, ISheetModel* model, IUiActor* actor)
{
    const std::vector<std::string>& w = action.words;
    const std::string& verb = w[0];
    // Names are looked up on this page only, so a script must select a tab before it uses that
    // tab's controls.
    const int page = model->ActivePage();
    const std::string where = "script line " + std::to_string(action.line) + ": ";

    if (verb == "ok") {
        actor->Ok();
        return true;
    }
    if (verb == "cancel") {
        actor->Cancel();
        return true;
    }
    // An answer is normally taken by AnswerMessageBox while the action before it runs. One that
    // arrives here found no box open.
    if (verb == "answer") {
        Fail(where + "no message box to answer");
        return false;
    }
    if (verb == "tab") {
        for (int p = 0; p < model->PageCount(); ++p) {
            if (w[1] == model->PageCaption(p)) {
                // A refused page change is noted but does not fail the action; a script that cares
                // follows it with expect page.
                if (!actor->SelectTab(p)) Note("note: the sheet stayed on its page");
                return true;
            }
        }
        Fail(where + "no tab '" + w[1] + "'");
        return false;
    }
    if (verb == "screenshot") {
        if (!IsSafeName(w[1])) {
            Fail(where + "a screenshot name is letters, digits, '-', '_' and '.'");
            return false;
        }
        if (m_screenshotDir.empty()) {
            Note("note: no screenshot directory, '" + w[1] + "' not written");
            return true;
        }
        if (!actor->Screenshot(page, (m_screenshotDir + "/" + w[1]).c_str())) {
            Fail(where + "the screenshot could not be written");
            return false;
        }
        return true;
    }
    if (verb == "expect") {
        const std::string& what = w[1];
        if (what == "message") {
            // Compares with the latest box only, and the whole text must match.
            if (m_lastMessage != w[2]) {
                Fail(where + "expected the message '" + w[2] + "', the last was '" + m_lastMessage + "'");
                return false;
            }
            return true;
        }
        if (what == "page") {
            if (w[2] != model->PageCaption(model->ActivePage())) {
                Fail(where + "expected the page '" + w[2] + "', it is '" + model->PageCaption(model->ActivePage()) + "'");
                return false;
            }
            return true;
        }
        if (what == "title") {
            if (w[2] != model->Title()) {
                Fail(where + "expected the title '" + w[2] + "', it is '" + model->Title() + "'");
                return false;
            }
            return true;
        }
        if (what == "open") {
            int flag = 0;
            if (!ParseFlag(w[2], flag) || flag != model->IsOpen()) {
                Fail(where + "the sheet's open state is not " + w[2]);
                return false;
            }
            return true;
        }
        // The expectations from here on name a control and a value: with the verb and the kind
        // that makes 4 words.
        if (w.size() != 4) {
            Fail(where + "expect " + what + " needs a control and a value");
            return false;
        }
        // Not limited to usable controls, since a disabled or hidden one may be just what is being
        // checked.
        const int index = Resolve(model, w[2], false);
        if (index < 0) {
            Fail(where + "no control '" + w[2] + "'");
            return false;
        }
        if (what == "value") {
            SControlInfoAbi info{};
            model->ControlInfo(page, index, &info);
            // Set before the comparison, so the value (word 3) is masked in the transcript whether
            // the expectation holds or fails.
            if (info.style & kStylePassword) m_maskedWord = 3;
            char buffer[4096] = {};
            const int n = actor->ReadText(page, index, buffer, static_cast<int>(sizeof buffer));
            // A control with no text to read (-1) counts as showing an empty text.
            const std::string shown = n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
            if (shown != w[3]) {
                const std::string expected = m_maskedWord == 3 ? std::string(kHiddenText) : w[3];
                Fail(where + "expected '" + expected + "' in '" + w[2] + "', it shows '" + shown + "'");
                return false;
            }
            return true;
        }
        int flag = 0;
        if (!ParseFlag(w[3], flag)) {
            Fail(where + "expected 0 or 1");
            return false;
        }
        // Any other kind gives -1 and ends in the failure below, as does a negative reading from
        // the actor.
        const int actual = what == "enabled" ? actor->ReadEnabled(page, index)
                           : what == "check" ? actor->ReadCheck(page, index)
                                             : -1;
        if (actual < 0) {
            Fail(where + "unknown expectation '" + what + "'");
            return false;
        }
        if (actual != flag) {
            Fail(where + "'" + w[2] + "' " + what + " is " + std::to_string(actual) + ", expected " + w[3]);
            return false;
        }
        return true;
    }

    // Actions on one control: it must be there, visible and enabled.
    const int index = Resolve(model, w[1], true);
    if (index < 0) {
        Fail(where + "no control '" + w[1] + "' on the page");
        return false;
    }
    SControlInfoAbi info{};
    SControlStateAbi state{};
    // Resolve returns only an index, so the kind, style and state used by the checks below are
    // fetched here.
    model->ControlInfo(page, index, &info);
    model->ControlState(page, index, &state);
    if (!state.enabled || !state.visible) {
        Fail(where + "'" + w[1] + "' is disabled");
        return false;
    }
    if (verb == "set") {
        if (info.kind != kKindEdit && info.kind != kKindComboEdit && info.kind != kKindComboList) {
            Fail(where + "'" + w[1] + "' takes no text");
            return false;
        }
        const bool secret = (info.style & kStylePassword) != 0;
        // Word 2 is the typed value. The mask is set before SetText, so a refusal is also logged
        // without it.
        if (secret) m_maskedWord = 2;
        if (!actor->SetText(page, index, w[2].c_str())) {
            Fail(where + "'" + w[1] + "' refused the text '" + (secret ? std::string(kHiddenText) : w[2]) + "'");
            return false;
        }
        return true;
    }
    if (verb == "check") {
        int flag = 0;
        if (!ParseFlag(w[2], flag) || (info.kind != kKindCheckBox && info.kind != kKindRadio)) {
            Fail(where + "check needs a check box and 0 or 1");
            return false;
        }
        // A click on a box already in the wanted state would flip it, so it is sent only when the
        // two differ.
        if (actor->ReadCheck(page, index) != flag) actor->Click(page, index);
        return true;
    }
    if (verb == "click") {
        actor->Click(page, index);
        return true;
    }
    if (verb == "dropdown") {
        if (info.kind != kKindComboList && info.kind != kKindComboEdit) {
            Fail(where + "'" + w[1] + "' has no list");
            return false;
        }
        // Opening a list is choosing nothing yet: the backend runs the drop-down notification.
        model->UserDropDown(page, index);
        return true;
    }
    if (verb == "choose") {
        if (info.kind == kKindTab || info.kind == kKindComboList || info.kind == kKindComboEdit) {
            // Opening the list first: its drop-down handler may fill it.
            if (info.kind != kKindTab) {
                model->UserDropDown(page, index);
                // The handler may have changed the list, so the item count read earlier is out of
                // date.
                model->ControlState(page, index, &state);
            }
            for (int i = 0; i < state.itemCount; ++i) {
                const char* item = model->ControlItem(page, index, i);
                // The whole item text must match, and the first match is chosen.
                if (item && w[2] == item) {
                    actor->Choose(page, index, i);
                    return true;
                }
            }
        }
        if (info.kind == kKindListView) {
            // A list row by the text of its first column.
            for (int row = 0; row < state.itemCount; ++row) {
                const char* cell = model->ListCell(page, index, row, 0);
                if (cell && w[2] == cell) {
                    actor->Choose(page, index, row);
                    return true;
                }
            }
        }
        Fail(where + "'" + w[1] + "' has no item '" + w[2] + "'");
        return false;
    }
    if (verb == "key") {
        if (!actor->Key(page, index, w[2].c_str())) {
            Fail(where + "unknown key '" + w[2] + "'");
            return false;
        }
        return true;
    }
    if (verb == "double-click") {
        std::int32_t row = 0;
        // Rows count from 0: with 3 rows, 0 to 2 are accepted.
        if (info.kind != kKindListView || !platform::ParseInt32(w[2], row) || row < 0 || row >= state.itemCount) {
            Fail(where + "no row " + w[2] + " in '" + w[1] + "'");
            return false;
        }
        actor->DoubleClickRow(page, index, row);
        return true;
    }
    Fail(where + "unknown action");
    return false;
}

// Called while an action is still running, so the message and its answer appear in the transcript
// before that action's own "ok" line.
int CUiScript::AnswerMessageBox(const char* text, const char* /*caption*/, int type)
{
    // Recorded before any check, so GetLastMessage also gives the text of a box that went
    // unanswered.
    m_lastMessage = text ? text : "";
    Note("message: " + m_lastMessage);
    if (!m_error.empty()) return -1;
    // The action that is no answer stays untaken, and -1 tells the backend that the box has no
    // answer.
    if (m_next >= m_actions.size() || m_actions[m_next].words[0] != "answer") {
        Fail("unanswered message box: " + m_lastMessage);
        return -1;
    }
    const SAction& action = m_actions[m_next++];
    const std::string& answer = action.words[1];
    // The low four bits hold the button set and the icon lies above them: 0x34 & 0xF is 4, a
    // yes/no box, while 0x30 & 0xF is 0, an OK box.
    const bool yesNo = (type & 0xF) == kMbYesNo;
    int id = -1;
    if (yesNo && answer == "yes") id = kIdYes;
    if (yesNo && answer == "no") id = kIdNo;
    if (!yesNo && answer == "ok") id = kIdOk;
    // Cancel is accepted for either kind of box. The other answers must fit the buttons, so "ok"
    // on a yes/no box leaves id at -1 and fails.
    if (answer == "cancel") id = kIdCancel;
    if (id < 0) {
        Fail("script line " + std::to_string(action.line) + ": the message box has no answer '" + answer + "'");
        return -1;
    }
    Note("ok: " + Join(action.words));
    return id;
}
