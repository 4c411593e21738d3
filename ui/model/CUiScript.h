#pragma once
// A test script that drives a sheet as a user would, one action a line (lines whose first
// character is '#' and blank lines are skipped; texts with blanks in double quotes, \" and \\ inside
// them, and \n, \r, \t for the control characters of a multi-line text):
//
//     tab "Serial"                       select a tab by caption
//     set "Port:" COM12                  type a text into an edit or combo (by label, caption or #id)
//     check "Start driver OFFLINE" 1     click a check box until it shows the state
//     choose "Physical Layer:" Serial    choose a list item by text (a tab control: by caption; a
//                                        list view: the row by its first column)
//     click "Modem settings..."          click a button
//     dropdown "Select the modem to use:"
//     key "Port:" Return                 Return (OK), Escape (Cancel), Down, Up, F2 (edit a list's row)
//     double-click #1000 2               double-click a list row
//     answer yes|no|ok|cancel            answers the message box the action before opened
//     expect value "Port:" COM12 | expect enabled "Port:" 0 | expect check ... 1
//                                        (a list view's value: the selected row, "cell | cell")
//     expect message "Enter a positive integer."   (the last message box's text)
//     expect page "Serial" | expect title "..." | expect open 1
//     screenshot serial                  a picture of the active page (under the screenshot dir)
//     ok | cancel
//
// Any failure ends in Cancel with the reason: an unanswered message box, an action on a disabled
// or missing control, a failed expectation, a script that ends with the sheet open, the watchdog.
// Every action and its outcome go to the transcript. The value typed into a password edit, and the
// value an expectation compares it with, appear there as <hidden>; reading one gives <hidden>.

#include "ui/model/IUiBackend.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class CUiScript : public pelorin_ui::IScriptRunner {
public:
    CUiScript();
    virtual ~CUiScript();
    CUiScript(const CUiScript&) = delete;
    CUiScript& operator=(const CUiScript&) = delete;

    // Reads the actions from a file or a text; false with error on a syntax error (nothing runs).
    bool LoadFile(const std::string& path, std::string& error);
    bool LoadText(const std::string& text, std::string& error);
    void SetTranscript(const std::string& path);
    void SetScreenshotDir(const std::string& dir) { m_screenshotDir = dir; }
    void SetWatchdogMs(int ms) { m_watchdogMs = ms; }

    bool HasFailed() const { return !m_error.empty(); }
    const std::string& GetError() const { return m_error; }
    const std::string& GetLastMessage() const { return m_lastMessage; }
    const std::vector<std::string>& Transcript() const { return m_transcript; }
    // Called by the backend when the sheet closed: a script that did not get to its end fails.
    void OnSheetClosed(pelorin_ui::ISheetModel* model);

    // IScriptRunner.
    int Step(pelorin_ui::ISheetModel* model, pelorin_ui::IUiActor* actor) override;
    int AnswerMessageBox(const char* text, const char* caption, int type) override;
    void Abort(const char* reason) override;
    int WatchdogMs() override { return m_watchdogMs; }
    const char* ScreenshotDir() override { return m_screenshotDir.c_str(); }

private:
    struct SAction {
        int line = 0;
        std::vector<std::string> words;
    };

    bool Parse(const std::string& text, std::string& error);
    bool Run(const SAction& action, pelorin_ui::ISheetModel* model, pelorin_ui::IUiActor* actor);
    int Resolve(pelorin_ui::ISheetModel* model, const std::string& name, bool usable);
    void Fail(const std::string& reason);
    void Note(const std::string& line);

    std::vector<SAction> m_actions;
    std::size_t m_next = 0;
    std::string m_error;
    std::string m_lastMessage;
    std::string m_screenshotDir;
    int m_watchdogMs = 60000;
    std::vector<std::string> m_transcript;
    std::unique_ptr<std::ofstream> m_transcriptFile;
    int m_depth = 0; // actions running (message boxes nest inside them)
    int m_maskedWord = -1; // the word of the running action that is a password's value
};
