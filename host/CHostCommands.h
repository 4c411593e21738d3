#pragma once
// The commands of the host program pelorin-host, on one driver session. A command is one line, a
// name and its arguments; several commands on one line are separated by ';'. The commands are rows
// of one table (name, arguments, help text, handler: kCommands in CHostCommands.cpp): dispatch, the
// help command and the program's usage text all read it, so a new command is one row and one handler.
//
// TAG is the notation of CTagAddress, VALUE that of a settings file (CSettingsFile). Values are
// printed as the driver's log prints them; failures as the result code and its name. Secret settings
// are never printed. Exit codes: 0 done, 1 a command failed, 2 a usage error (unknown command, wrong
// arguments, a named file that is not a readable regular file).

#include "host/CDriverSession.h"
#include "host/CTagAddress.h"
#include "morvel/morvel.h"

#include <memory>
#include <ostream>
#include <span>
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

    // One command: its name, its arguments as the help shows them ("" for none: the command then
    // refuses any), one line of help, and the handler, which gets the text after the name.
    struct SCommand {
        const char* name;
        const char* arguments;
        const char* help;
        int (CHostCommands::*handler)(std::string_view rest);
    };

    CHostCommands(SOptions options, std::ostream& out, std::ostream& err);
    ~CHostCommands();
    CHostCommands(const CHostCommands&) = delete;
    CHostCommands& operator=(const CHostCommands&) = delete;

    // The command table, and the command of a name (null when there is none).
    static std::span<const SCommand> Commands();
    static const SCommand* FindCommand(std::string_view name);
    // The list of commands with their arguments and help (the help command prints it).
    static void PrintCommands(std::ostream& out);
    // The program's usage: the command line, the options and the list of commands.
    static void PrintUsage(std::ostream& out);

    // Checks what the options name before any command runs: a settings file must be a readable
    // regular file without errors (it is handed over when the instance opens). kOk, or kUsage with
    // the problems printed.
    int CheckOptions();

    // Runs one line (commands separated by ';'); stops at the first failing command.
    int RunLine(std::string_view line);
    // Runs a script: one line at a time; blank lines and '#' comments are skipped, a line starting
    // with '-' may fail without ending the script.
    int RunScript(const std::string& path);

    // The session of the instance the commands use now (the first one until `use` selects another).
    CDriverSession& Session() { return *m_session; }
    // The name of that instance ("default" for the first).
    const std::string& InstanceName() const;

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
    static const SCommand kCommands[];

    int Run(std::string_view command);

    bool EnsureLoaded();
    bool EnsureOpen();
    bool TakeTag(std::string_view& rest, CTagAddress& tag);
    bool TakeNumber(std::string_view& rest, long min, long max, long& out, const char* what);
    bool TakeValue(std::string_view rest, ReleaseHeldHVALUE& value);
    // True when nothing follows the arguments; otherwise prints the usage of the current command.
    bool NoMore(std::string_view rest);
    // Prints "NAME: PROBLEM (usage: NAME ARGUMENTS)" for the current command and gives kUsage.
    int UsageError(const std::string& problem);

    void PrintResult(const SIOResult& result, bool secret);
    int Report(const SIOResult& result, bool secret);

    int CmdHelp(std::string_view rest);
    int CmdInfo(std::string_view rest);
    int CmdServices(std::string_view rest);
    int CmdDemo(std::string_view rest);
    int CmdOpen(std::string_view rest);
    int CmdSettings(std::string_view rest);
    int CmdDialog(std::string_view rest);
    int CmdStart(std::string_view rest);
    int CmdStop(std::string_view rest);
    int StartStop(bool start, std::string_view rest);
    int CmdRead(std::string_view rest);
    int CmdWrite(std::string_view rest);
    int CmdValidate(std::string_view rest);
    int CmdStatus(std::string_view rest);
    int CmdOnline(std::string_view rest);
    int CmdEvents(std::string_view rest);
    int CmdStatistics(std::string_view rest);
    int CmdGetStatus(std::string_view rest);
    int CmdSetStatus(std::string_view rest);
    int CmdBrowse(std::string_view rest);
    int CmdAdvise(std::string_view rest);
    int CmdUnadvise(std::string_view rest);
    int CmdCallbacks(std::string_view rest);
    int CmdSleep(std::string_view rest);
    int CmdRun(std::string_view rest);
    int CmdUse(std::string_view rest);

    // One driver instance of the program: its own session (library reference, host object,
    // instance, settings, callbacks), its mode and the settings file still to hand over.
    struct SInstance {
        std::string name;
        std::unique_ptr<CDriverSession> session;
        EInstanceMode mode = EInstanceMode::Instance;
        std::string settingsPath;  // handed over when the instance opens
    };
    SInstance& Current() { return *m_instances[m_currentInstance]; }
    SInstance* FindInstance(std::string_view name);

    SOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    std::vector<std::unique_ptr<SInstance>> m_instances;  // the first is "default"
    std::size_t m_currentInstance = 0;
    // Current().session; `use` moves it (the commands all work through it).
    CDriverSession* m_session = nullptr;
    unsigned m_scriptDepth = 0;
    const SCommand* m_current = nullptr;  // the command running (for its usage in messages)
};
