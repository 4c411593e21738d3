#pragma once
// The commands of the host program pelorin-host, on one driver session. A command is one line:
//
//     info | services | demo | help
//     open flat|instance               which instance the commands use (default: instance)
//     settings [FILE]                  hand a settings file to the driver, or show the settings
//     start [A B C D] | stop [A B C D]
//     read TAG | write TAG VALUE | validate TAG
//     status | online 0|1 | events | statistics
//     getstatus NAME | setstatus NAME VALUE
//     browse [texts]
//     advise TAG ID [MS] | unadvise ID | callbacks [WAIT_MS [COUNT]]
//     sleep MS | run FILE
//
// TAG is the notation of CTagAddress, VALUE that of a settings file (CSettingsFile). Several
// commands on one line are separated by ';'. Values are printed as the driver's log prints them;
// failures as the result code and its name. Secret settings are never printed.

#include "host/CDriverSession.h"
#include "host/CTagAddress.h"
#include "morvel/morvel.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class CHostCommands {
public:
    struct SOptions {
        std::string driverPath;
        std::string settingsPath;                  // handed over when the instance is opened
        EInstanceMode mode = EInstanceMode::Instance;
        bool offerRegistry = true;
    };

    // Exit codes of the program.
    static constexpr int kOk = 0;
    static constexpr int kFailed = 1;
    static constexpr int kUsage = 2;

    CHostCommands(SOptions options, std::ostream& out, std::ostream& err);

    // Runs one line (commands separated by ';'); stops at the first failing command.
    int RunLine(std::string_view line);
    // Runs a script: one line at a time; blank lines and '#' comments are skipped, a line starting
    // with '-' may fail without ending the script.
    int RunScript(const std::string& path);

    CDriverSession& Session() { return m_session; }

    // The text of a value in the log notation.
    static std::string ValueText(HVALUE value);
    // "ERROR 0x80004005 (E_FAIL)".
    static std::string ErrorText(HRESULT hr);
    // True for a setting whose value must not be shown.
    static bool IsSecret(std::string_view name);
    // True when a value (an array of names and values, at any depth) names a secret setting.
    static bool MentionsSecret(HVALUE value, unsigned depth = 0);
    // Splits a line into its commands at ';' outside quotes, braces and item quotes.
    static std::vector<std::string> SplitCommands(std::string_view line);

private:
    int Run(std::string_view command);
    int RunWords(const std::string& name, std::string_view rest);

    bool EnsureLoaded();
    bool EnsureOpen();
    bool TakeTag(std::string_view& rest, CTagAddress& tag);
    bool TakeNumber(std::string_view& rest, long min, long max, long& out, const char* what);
    bool TakeValue(std::string_view rest, ReleaseHeldHVALUE& value);

    void PrintResult(const SIOResult& result, bool secret);
    int Report(const SIOResult& result, bool secret);

    int CmdHelp();
    int CmdInfo();
    int CmdServices();
    int CmdDemo();
    int CmdOpen(std::string_view rest);
    int CmdSettings(std::string_view rest);
    int CmdStartStop(bool start, std::string_view rest);
    int CmdRead(std::string_view rest);
    int CmdWrite(std::string_view rest);
    int CmdValidate(std::string_view rest);
    int CmdStatus();
    int CmdOnline(std::string_view rest);
    int CmdEvents();
    int CmdStatistics();
    int CmdGetStatus(std::string_view rest);
    int CmdSetStatus(std::string_view rest);
    int CmdBrowse(std::string_view rest);
    int CmdAdvise(std::string_view rest);
    int CmdUnadvise(std::string_view rest);
    int CmdCallbacks(std::string_view rest);
    int CmdSleep(std::string_view rest);
    int CmdRun(std::string_view rest);

    SOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    CDriverSession m_session;
    unsigned m_scriptDepth = 0;
};
