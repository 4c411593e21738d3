/*
 * Interprets the command lines of the driver host. SplitCommands cuts a line into commands, Run
 * looks the first word up in the command table and calls its handler, and RunScript feeds the
 * lines of a file through the same path, also when a script runs another. Handlers check their
 * arguments, then EnsureLoaded or EnsureOpen brings up the selected instance on first need, and
 * the work goes to its session. Output goes to m_out and failures to m_err, with kOk, kFailed or
 * kUsage as result. m_currentInstance and m_session must refer to the same instance.
 */
#include "host/CHostCommands.h"

#include "host/CGenericConfig.h"
#include "host/CHostTextFile.h"
#include "host/CImportRecorder.h"
#include "host/CSettingsFile.h"
#include "kit/CConfigData.h"
#include "kit/DriverServices.h"
#include "kit/EIOOperation.h"
#include "kit/IOCom.h"
#include "kit/ValueText.h"
#include "platform/Format.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <iomanip>
#include <sstream>
#include <thread>
#include <utility>

namespace {

// Bounds the nesting of scripts, so a script that runs itself ends with an error and not with an
// exhausted stack.
constexpr unsigned kMaxScriptDepth = 8;
constexpr const char* kDefaultInstance = "default";
constexpr std::size_t kMaxInstances = 16;

// Instance names: letters, digits, '_', '-' and '.', 1 to 32 of them.
bool IsInstanceName(std::string_view name)
{
    if (name.empty() || name.size() > 32) return false;
    for (char c : name) {
        // The cast is needed because isalnum is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}
// Ten minutes, the upper limit for both sleep and the wait of callbacks.
constexpr long kMaxSleepMs = 600000;

// Counting the carriage return as blank lets script files with CRLF line ends work, because
// getline leaves it on the line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a narrower view of the same characters, so the text behind it has to outlive the result.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Cuts the first word off rest and leaves rest at the blank after it: "write A 5" gives "write"
// and leaves " A 5". An empty result means that nothing was left.
std::string_view TakeWord(std::string_view& rest)
{
    rest = Trim(rest);
    std::size_t n = 0;
    while (n < rest.size() && !IsBlank(rest[n])) ++n;
    std::string_view word = rest.substr(0, n);
    rest.remove_prefix(n);
    return word;
}

// Names of the states of the channel (special tag N4 = 2).
const char* ChannelStateName(std::int32_t state)
{
    switch (state) {
    case 0: return "stopped";
    case 1: return "disconnected";
    case 2: return "connected";
    default: return "unknown";
    }
}

const char* KindName(EIOImportKind kind)
{
    switch (kind) {
    case EIOImportKind::Folder: return "folder";
    case EIOImportKind::Tag: return "tag";
    case EIOImportKind::BlockTag: return "block";
    case EIOImportKind::BlockElement: return "element";
    }
    return "?";
}

// The statistics of the channel, by their catalogue names.
constexpr const char* kStatisticsTags[] = {
    "IO.Stats.Total.BytesSent",           "IO.Stats.Total.BytesRecv",
    "IO.Stats.Total.TimeConnectedSeconds", "IO.Stats.Total.TimeDisconnectedSeconds",
    "IO.Stats.Total.ConnectionCount",      "IO.Stats.Partial.BytesSent",
    "IO.Stats.Partial.BytesRecv",          "IO.Stats.Partial.TimeConnectedSeconds",
    "IO.Stats.Partial.TimeDisconnectedSeconds",
};

// Tag texts the demo validates: kit names in any case, a block by its numbers, and two that fail.
constexpr const char* kDemoTags[] = {
    "IO.PhysicalLayerStatus", "io.timeoutms", "IO.TalvikEvent", "IO.TAPI.PhoneNumber",
    "-1.0.0.1[4]",            "-1.0.3.0",     "-1.0.0.7",       "'No.Such.Tag'",
};

// Splits "a, b, [c, d]" at top-level commas, outside texts.
bool SplitList(std::string_view s, std::vector<std::string_view>& parts, std::string& error)
{
    // Parts are views into s. Brackets and quotes are tracked so that 1, [2, 3], "a,b" gives three
    // parts and not five.
    parts.clear();
    int depth = 0;
    bool inText = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inText) {
            // Skips the escaped character, so \" inside a text does not end it.
            if (c == '\\') ++i;
            else if (c == '"') inText = false;
            continue;
        }
        if (c == '"') inText = true;
        else if (c == '[') ++depth;
        else if (c == ']') --depth;
        else if (c == ',' && depth == 0) {
            parts.push_back(Trim(s.substr(start, i - start)));
            start = i + 1;
        }
        // Tested at each character, because a total of zero at the end would also accept "1], [2".
        if (depth < 0) {
            error = "unbalanced ']'";
            return false;
        }
    }
    if (inText || depth != 0) {
        error = inText ? "text without its closing quote" : "missing ']'";
        return false;
    }
    const std::string_view last = Trim(s.substr(start));
    // An empty list gives no parts, but once a comma was seen the last part is added even if
    // empty, so "1," is reported as an empty element.
    if (!last.empty() || !parts.empty()) parts.push_back(last);
    for (std::string_view p : parts) {
        if (p.empty()) {
            error = "empty element in [...]";
            return false;
        }
    }
    return true;
}

// A value for a write: a settings-file value, or [a, b, ...] for an array of values (nested arrays
// allowed), as the special tag that sets several parameters takes it.
bool ParseWriteValue(std::string_view text, HVALUE target, std::string& error, unsigned depth = 0)
{
    text = Trim(text);
    if (!text.empty() && text.front() == '[') {
        // The outermost array has depth 0, so depths 0 to 7 pass and a ninth level is refused.
        // This bounds the recursion.
        if (depth >= 8) {
            error = "arrays nest at most 8 deep";
            return false;
        }
        // This also guarantees at least two characters, so the size minus 2 below cannot wrap.
        // Input such as [1],[2] passes here and is refused by SplitList as unbalanced.
        if (text.back() != ']') {
            error = "missing ']'";
            return false;
        }
        std::vector<std::string_view> parts;
        if (!SplitList(text.substr(1, text.size() - 2), parts, error)) return false;
        // The target is resized before its elements are parsed, so an error in a later element
        // leaves it partly filled; TakeValue reports the failure and its callers then drop the
        // value.
        if (!hvSetArray(target, MORVEL_TYPE_ARRAY_HVAL, static_cast<std::uint32_t>(parts.size()))) {
            error = "the value library refused the array";
            return false;
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            HVALUE element = 0;
            if (!hvGetAtHVALUE(target, static_cast<std::uint32_t>(i), &element)) {
                error = "the value library refused the array";
                return false;
            }
            // The nested call fills the array slot through this handle, which is released after
            // each element.
            ReleaseHeldHVALUE held(element);
            if (!ParseWriteValue(parts[i], element, error, depth + 1)) return false;
        }
        return true;
    }
    SSettingValue v;
    if (!CSettingsFile::ParseValue(text, v, error)) return false;
    if (!CGenericConfig::SetElement(target, v)) {
        error = "the value library refused the value";
        return false;
    }
    return true;
}

} // namespace

// The commands, in the order the help lists them.
const CHostCommands::SCommand CHostCommands::kCommands[] = {
    {"demo", "", "info, services and browse, then a few tag texts validated (two fail on purpose)",
     &CHostCommands::CmdDemo},
    {"info", "", "the driver name, the caps and the kit version", &CHostCommands::CmdInfo},
    {"services", "", "the eleven driver services and whether each resolved", &CHostCommands::CmdServices},
    {"open", "flat|instance", "use the flat services or an instance of the host's own (the default)",
     &CHostCommands::CmdOpen},
    {"settings", "[FILE]", "hand a settings file to the driver (written back when completed), or list the settings",
     &CHostCommands::CmdSettings},
    {"dialog", "[WINDOW]", "the driver's setup sheet (over the host's X11 window id); after OK the settings file is "
     "written back", &CHostCommands::CmdDialog},
    {"start", "[A B C D]", "drvStartComm with the four numbers (all four, or none for zeros)",
     &CHostCommands::CmdStart},
    {"stop", "[A B C D]", "drvStopComm with the four numbers (all four, or none for zeros)", &CHostCommands::CmdStop},
    {"read", "TAG", "read a tag; [n] reads a block, [n].e one element of it", &CHostCommands::CmdRead},
    {"write", "TAG VALUE", "write a value to a tag", &CHostCommands::CmdWrite},
    {"validate", "TAG", "validate a tag: its numbers, type, element count and flags", &CHostCommands::CmdValidate},
    {"status", "", "the channel state (-1.0.0.2) and online (-1.0.0.4)", &CHostCommands::CmdStatus},
    {"online", "0|1", "write online (-1.0.0.4)", &CHostCommands::CmdOnline},
    {"events", "", "the event rows (-1.0.0.1 as a block of 4)", &CHostCommands::CmdEvents},
    {"statistics", "", "the nine statistics of the channel, by their names", &CHostCommands::CmdStatistics},
    {"getstatus", "NAME", "drvGetStatus (LOG, LOGFILE)", &CHostCommands::CmdGetStatus},
    {"setstatus", "NAME VALUE", "drvSetStatus (LOG, LOGFILE)", &CHostCommands::CmdSetStatus},
    {"browse", "[texts]", "the browse tree, with the descriptions when asked", &CHostCommands::CmdBrowse},
    {"advise", "TAG ID [MS]", "start value callbacks of a tag under an id", &CHostCommands::CmdAdvise},
    {"unadvise", "ID", "stop the value callbacks of an id", &CHostCommands::CmdUnadvise},
    {"callbacks", "[WAIT_MS [COUNT]]", "print the values delivered (waiting for COUNT of them)",
     &CHostCommands::CmdCallbacks},
    {"sleep", "MS", "wait", &CHostCommands::CmdSleep},
    {"run", "FILE", "run a script: one command line a line", &CHostCommands::CmdRun},
    {"use", "[NAME [FILE]]", "open or select the driver instance NAME (with its own settings FILE) for the commands "
     "that follow; alone: the instances", &CHostCommands::CmdUse},
    {"help", "", "this list", &CHostCommands::CmdHelp},
};

// Creates the first instance but loads nothing; the driver library is opened by the first command
// that needs it. This lets help or a usage error work without a driver.
CHostCommands::CHostCommands(SOptions options, std::ostream& out, std::ostream& err)
    : m_options(std::move(options)), m_out(out), m_err(err)
{
    auto first = std::make_unique<SInstance>();
    first->name = kDefaultInstance;
    first->session = std::make_unique<CDriverSession>();
    first->mode = m_options.mode;
    first->settingsPath = m_options.settingsPath;
    // A plain pointer is enough because the session is allocated on its own: it stays where it is
    // when m_instances grows.
    m_session = first->session.get();
    m_instances.push_back(std::move(first));
}

// The elements are popped one by one because the standard does not fix the order in which a vector
// destroys its elements.
CHostCommands::~CHostCommands()
{
    // The instances stop and close in the reverse order of their opening.
    while (!m_instances.empty()) m_instances.pop_back();
}

const std::string& CHostCommands::InstanceName() const
{
    return m_instances[m_currentInstance]->name;
}

// The result stays valid while the instance exists, even if more are added, since the vector holds
// pointers. Names are matched exactly, including case.
CHostCommands::SInstance* CHostCommands::FindInstance(std::string_view name)
{
    for (auto& instance : m_instances) {
        if (instance->name == name) return instance.get();
    }
    return nullptr;
}

std::span<const CHostCommands::SCommand> CHostCommands::Commands()
{
    return kCommands;
}

const CHostCommands::SCommand* CHostCommands::FindCommand(std::string_view name)
{
    for (const SCommand& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

void CHostCommands::PrintCommands(std::ostream& out)
{
    out << "commands (several on one line separated by ';'):\n";
    for (const SCommand& command : kCommands) {
        std::string call = command.name;
        if (*command.arguments) call += std::string(" ") + command.arguments;
        // The width pads short calls into a column; longer ones are printed in full and push their
        // help text to the right.
        out << "  " << std::left << std::setw(30) << call << std::setw(0) << " " << command.help << "\n";
    }
    out << "TAG: N1.N2.N3.N4, an item text, 'text with blanks', {device}'item', with [n] or [n].e for blocks\n"
           "VALUE: 104, -1, 1.5, \"text\", true, u16(5), null, or [\"IO.TimeoutMs\", 500, ...]\n"
           "A script holds one command line a line; '#' lines are skipped; a line starting with '-' may fail.\n";
}

void CHostCommands::PrintUsage(std::ostream& out)
{
    out << "usage: pelorin-host [--driver PATH] [--settings FILE] [--flat] [--no-registry] COMMAND [ARGS...]\n"
           "  --driver PATH     the driver library (default: ../lib/libpelorin.so beside this program)\n"
           "  --settings FILE   settings file handed to the driver (written back when the driver completes it)\n"
           "  --flat            use the flat services instead of an instance of the host's own\n"
           "  --no-registry     the host object offers no service registry (no shared thread pool)\n"
           "  --help            this text\n"
           "Exit status: 0 done, 1 a command failed, 2 a usage error.\n";
    PrintCommands(out);
}

// Parses the settings file without a driver, so a bad file is reported before anything is loaded.
// The parsed result is dropped; the file is read again when EnsureOpen hands it over.
int CHostCommands::CheckOptions()
{
    if (m_options.settingsPath.empty()) return kOk;
    CSettingsFile file;
    std::vector<SSettingsError> errors;
    if (file.LoadFile(m_options.settingsPath, errors) == CSettingsFile::ELoad::Loaded) return kOk;
    for (const SSettingsError& e : errors) m_err << "--settings: " << e.Text() << "\n";
    return kUsage;
}

std::string CHostCommands::ValueText(HVALUE value)
{
    // The temporary from FormatValue lives until the returned string has been built from it.
    return FormatValue(value).c_str();
}

std::string CHostCommands::ErrorText(HRESULT hr)
{
    // The cast shows the bits of a negative code: -1 prints as 0xFFFFFFFF.
    return platform::Format("ERROR 0x%08X (%s)", static_cast<unsigned>(hr), ResultCodeName(hr));
}

bool CHostCommands::IsSecret(std::string_view name)
{
    // A string is built because the check takes a terminated text, which a view does not promise.
    const std::string n(name);
    return IsSecretSetting(n.c_str());
}

// Searches a value to be written for a text that names a secret setting. One hit anywhere hides
// the whole value in the output, since a set of parameters carries names and values side by side.
// Nesting is followed down to depth 15.
bool CHostCommands::MentionsSecret(HVALUE value, unsigned depth)
{
    const char* text = nullptr;
    if (hvGetType(value) == MORVEL_TYPE_STR) return hvGetSTR(value, &text) && IsSecret(text);
    if (!hvIsArray(value) || depth >= 16) return false;
    const std::uint32_t count = hvGetCount(value);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A string array is tested directly as texts, which saves fetching a handle for each
        // element.
        if (hvGetType(value) == MORVEL_TYPE_ARRAY_STR) {
            if (hvGetAtSTR(value, i, &text) && IsSecret(text)) return true;
            continue;
        }
        HVALUE element = 0;
        if (!hvGetAtHVALUE(value, i, &element)) continue;
        ReleaseHeldHVALUE held(element);
        if (MentionsSecret(element, depth + 1)) return true;
    }
    return false;
}

// Splits a line at ';' and drops a trailing comment, leaving alone both characters inside "...",
// '...' and {...}. The line write X "a;b"; status gives two commands. Square brackets do not
// protect a ';'.
std::vector<std::string> CHostCommands::SplitCommands(std::string_view line)
{
    std::vector<std::string> commands;
    auto add = [&](std::string_view part) {
        part = Trim(part);
        // Blank parts vanish, so ";;" or a trailing ';' causes no empty command.
        if (!part.empty()) commands.emplace_back(part);
    };
    char closing = 0; // the character that ends the quoted part we are in
    std::size_t start = 0;
    std::size_t end = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (closing) {
            // Backslash escapes count just inside double quotes; in '...' and {...} a backslash is
            // an ordinary character.
            if (closing == '"' && c == '\\') ++i;
            else if (c == closing) closing = 0;
            continue;
        }
        if (c == '"') {
            closing = '"';
        } else if (c == '\'') {
            closing = '\'';
        } else if (c == '{') {
            closing = '}';
        } else if (c == '#' && (i == 0 || IsBlank(line[i - 1]))) {
            end = i; // the rest of the line is a comment
            break;
        } else if (c == ';') {
            add(line.substr(start, i - start));
            start = i + 1;
        }
    }
    add(line.substr(start, end - start));
    return commands;
}

int CHostCommands::RunLine(std::string_view line)
{
    // Stops at the first command that fails and returns its code; the rest of the line is not run.
    // A line without commands succeeds.
    for (const std::string& command : SplitCommands(line)) {
        const int rc = Run(command);
        if (rc != kOk) return rc;
    }
    return kOk;
}

int CHostCommands::RunScript(const std::string& path)
{
    if (m_scriptDepth >= kMaxScriptDepth) {
        m_err << path << ": scripts call each other too deep (at most " << kMaxScriptDepth << ")\n";
        return kFailed;
    }
    std::string text;
    std::string problem;
    if (!CHostTextFile::Read(path, text, problem)) {
        // An unreadable script counts as a usage error, unlike a script in which a command fails.
        // The depth is raised after this point, so the early returns have nothing to undo.
        m_err << "run: script " << path << ": " << problem << "\n";
        return kUsage;
    }
    ++m_scriptDepth;
    std::istringstream lines(text);
    std::string line;
    unsigned lineNo = 0;
    int rc = kOk;
    while (std::getline(lines, line)) {
        ++lineNo;
        std::string_view command = Trim(line);
        if (command.empty() || command.front() == '#') continue;
        bool mayFail = false;
        if (command.front() == '-' && (command.size() == 1 || !std::isdigit(static_cast<unsigned char>(command[1])))) {
            mayFail = true;
            command = Trim(command.substr(1));
        }
        m_out << "> " << command << "\n";
        // The permission to fail covers the whole line: the commands after the failing one are
        // still skipped, and the script goes on with the next line.
        const int result = RunLine(command);
        if (result != kOk && !mayFail) {
            m_err << path << ":" << lineNo << ": the command failed\n";
            // The script ends with the code of the failing command, so a usage error in it stays
            // distinguishable from a failed call.
            rc = result;
            break;
        }
    }
    --m_scriptDepth;
    return rc;
}

int CHostCommands::Run(std::string_view command)
{
    std::string_view rest = command;
    const std::string_view name = TakeWord(rest);
    if (name.empty()) return kOk;
    const SCommand* found = FindCommand(name);
    if (!found) {
        m_err << "unknown command '" << name << "' (try help)\n";
        return kUsage;
    }
    // UsageError reads m_current for the command name. The previous one is saved because the run
    // command gets back here through RunScript while its own handler is still active.
    const SCommand* outer = std::exchange(m_current, found);
    rest = Trim(rest);
    // An empty argument description in the table means that the command takes none, so "status x"
    // is refused here and such handlers can ignore their parameter.
    const int rc = (*found->arguments == '\0' && !rest.empty()) ? UsageError("takes no arguments")
                                                                 : (this->*found->handler)(rest);
    m_current = outer;
    return rc;
}

// --- Helpers ---

bool CHostCommands::EnsureLoaded()
{
    // Loads at most once per session; an instance added by use has a session of its own and loads
    // through here too.
    if (m_session->Library().IsLoaded()) return true;
    std::string error;
    if (!m_session->Load(m_options.driverPath, error, m_options.offerRegistry)) {
        m_err << error << "\n";
        return false;
    }
    return true;
}

// Brings the current instance to the open state and hands over its pending settings file. Handlers
// call it after checking their arguments, so a mistyped command does not start the driver.
bool CHostCommands::EnsureOpen()
{
    if (!EnsureLoaded()) return false;
    if (m_session->IsOpen()) return true;
    SInstance& current = Current();
    if (current.mode == EInstanceMode::Flat) {
        // The flat services have one instance per process: two sessions on them would share it.
        for (const auto& other : m_instances) {
            if (other.get() != &current && other->session->IsOpen() && other->session->Mode() == EInstanceMode::Flat) {
                m_err << "open: instance '" << other->name
                      << "' uses the flat services already (one process-wide instance); use open instance\n";
                return false;
            }
        }
    }
    const HRESULT hr = m_session->Open(current.mode);
    if (Failed(hr)) {
        m_err << (current.mode == EInstanceMode::Instance ? "drvCreateDriverInstance" : "open") << ": "
              << ErrorText(hr) << "\n";
        return false;
    }
    if (!current.settingsPath.empty()) {
        // The path is taken out first, so the file is handed over once and later commands do not
        // repeat it, even after a failure. CmdSettings calls EnsureOpen again, but the session is
        // open by now and the call returns at once.
        const std::string path = std::exchange(current.settingsPath, std::string());
        return CmdSettings(path) == kOk;
    }
    return true;
}

// Cuts one tag off rest, ending at the first blank outside {...}, '...' and [...]. From {dev
// 1}'item 2' 5 it takes everything through the closing quote and leaves " 5" for the next
// argument.
bool CHostCommands::TakeTag(std::string_view& rest, CTagAddress& tag)
{
    rest = Trim(rest);
    char closing = 0;
    std::size_t n = 0;
    for (; n < rest.size(); ++n) {
        const char c = rest[n];
        if (closing) {
            if (c == closing) closing = 0;
            continue;
        }
        if (IsBlank(c)) break;
        if (c == '{') closing = '}';
        else if (c == '\'') closing = '\'';
        else if (c == '[') closing = ']';
    }
    // The view stays usable after rest moves on, since both look at the same characters.
    const std::string_view text = rest.substr(0, n);
    rest.remove_prefix(n);
    std::string error;
    if (!CTagAddress::Parse(text, tag, error)) {
        m_err << "tag '" << text << "': " << error << "\n";
        return false;
    }
    return true;
}

bool CHostCommands::TakeNumber(std::string_view& rest, long min, long max, long& out, const char* what)
{
    const std::string_view word = TakeWord(rest);
    long v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    // The whole word must be a decimal number within both limits: "0x10" stops at the x and "5ms"
    // at the m, and both are refused. On failure out keeps the caller's default.
    if (word.empty() || ec != std::errc() || end != word.data() + word.size() || v < min || v > max) {
        m_err << what << ": expected a number from " << min << " to " << max << "\n";
        return false;
    }
    out = v;
    return true;
}

// Prints the usage error itself, so a caller just returns kUsage when it gets false.
bool CHostCommands::NoMore(std::string_view rest)
{
    rest = Trim(rest);
    if (rest.empty()) return true;
    UsageError("unexpected '" + std::string(rest) + "' after the arguments");
    return false;
}

int CHostCommands::UsageError(const std::string& problem)
{
    // Outside Run there is no command whose usage could be shown.
    if (!m_current) {
        m_err << problem << "\n";
        return kUsage;
    }
    m_err << m_current->name << ": " << problem << " (usage: " << m_current->name
          << (*m_current->arguments ? " " : "") << m_current->arguments << ")\n";
    return kUsage;
}

// Takes everything that is left as one value, so blanks within an array need no quoting and no
// argument can follow it.
bool CHostCommands::TakeValue(std::string_view rest, ReleaseHeldHVALUE& value)
{
    if (Trim(rest).empty()) {
        UsageError("expected a value");
        return false;
    }
    value.Reset(hvCreate());
    std::string error;
    if (!value || !ParseWriteValue(rest, value.Get(), error)) {
        // A null handle means that creating the value failed, in which case error holds no reason.
        m_err << "value: " << (value ? error : std::string("out of memory")) << "\n";
        return false;
    }
    return true;
}

void CHostCommands::PrintResult(const SIOResult& result, bool secret)
{
    if (result.Succeeded()) {
        // The secret flag decides before the value is formatted, so hidden content does not reach
        // the output here.
        m_out << result.tag << " = " << (secret ? std::string(kHiddenValueText) : ValueText(result.value.Get()));
        if (!result.errorText.empty()) m_out << "  (status: " << result.errorText << ")";
        m_out << "\n";
        return;
    }
    m_err << result.tag << ": ";
    if (result.flat) {
        m_err << "ERROR -1 (the flat service reports failure without a code)";
    } else {
        m_err << ErrorText(result.hr);
    }
    if (!result.errorText.empty()) m_err << ": " << result.errorText;
    m_err << "\n";
}

int CHostCommands::Report(const SIOResult& result, bool secret)
{
    PrintResult(result, secret);
    return result.Succeeded() ? kOk : kFailed;
}

// --- Commands ---

int CHostCommands::CmdHelp(std::string_view)
{
    PrintCommands(m_out);
    return kOk;
}

int CHostCommands::CmdInfo(std::string_view)
{
    if (!EnsureLoaded()) return kFailed;
    CDriverLibrary& lib = m_session->Library();
    const char* name = lib.GetDriverName();
    m_out << (name ? name : "<no name>") << "\n";
    m_out << "Caps: " << lib.GetCaps() << "\n";
    // Major and minor version take the top two bytes and the last number the low 16 bits:
    // 0x01020003 prints as 1.2.3.
    const std::uint32_t full = lib.KitVersionFull();
    m_out << platform::Format("Kit version: %u.%u.%u (TalvikLibGetVersion 0x%X, TalvikLibGetVersionFull 0x%X)\n",
                              full >> 24, (full >> 16) & 0xFF, full & 0xFFFF, lib.KitVersion(), full);
    return kOk;
}

int CHostCommands::CmdServices(std::string_view)
{
    if (!EnsureLoaded()) return kFailed;
    int resolved = 0;
    for (int i = 0; i < kDriverServiceCount; ++i) {
        const bool ok = m_session->Library().ServiceEntry(static_cast<EDriverService>(i)) != nullptr;
        resolved += ok ? 1 : 0;
        m_out << "  " << kDriverServiceNames[i] << (ok ? ": resolved" : ": MISSING") << "\n";
    }
    m_out << "Services: " << resolved << " of " << kDriverServiceCount << " resolved\n";
    // A single unresolved service makes the command fail, although the full list is printed first.
    return resolved == kDriverServiceCount ? kOk : kFailed;
}

int CHostCommands::CmdDemo(std::string_view)
{
    if (!EnsureLoaded()) return kFailed;
    // Info and services need just the loaded library, so they run before an instance is opened and
    // show the driver's state even if opening then fails.
    if (CmdInfo({}) != kOk || CmdServices({}) != kOk) return kFailed;
    if (!EnsureOpen()) return kFailed;
    m_out << "Kit tags:\n";
    if (CmdBrowse({}) != kOk) return kFailed;
    m_out << "Tag validation:\n";
    for (const char* text : kDemoTags) {
        CTagAddress tag;
        std::string error;
        if (!CTagAddress::Parse(text, tag, error)) continue;
        SIOTagDescriptor d;
        const HRESULT hr = m_session->Validate(tag, d);
        // A refused tag is printed as ordinary output and does not fail the demo, because the list
        // holds tags that are meant to be refused.
        if (Succeeded(hr)) {
            m_out << platform::Format("  %-26s -> %d.%d.%u.%u type %u, elements %u, flags %u\n", text,
                                      static_cast<int>(d.m_n1), static_cast<int>(d.m_n2), unsigned{d.m_n3},
                                      unsigned{d.m_n4}, unsigned{d.m_type}, unsigned{d.m_elementCount},
                                      static_cast<unsigned>(d.m_flags));
        } else {
            m_out << platform::Format("  %-26s -> %s\n", text, ErrorText(hr).c_str());
        }
        // Runs after success and failure alike; Validate zeroes the descriptor first, so the blob
        // pointer is defined in both cases.
        d.ReleaseParseBlob();
    }
    return kOk;
}

int CHostCommands::CmdOpen(std::string_view rest)
{
    const std::string_view word = TakeWord(rest);
    EInstanceMode mode;
    if (word == "flat") {
        mode = EInstanceMode::Flat;
    } else if (word == "instance") {
        mode = EInstanceMode::Instance;
    } else {
        return UsageError("expected flat or instance");
    }
    if (!NoMore(rest)) return kUsage;
    // An open session keeps its mode, so a switch is refused, while naming the mode already in use
    // simply succeeds.
    if (m_session->IsOpen() && m_session->Mode() != mode) {
        m_err << "open: the " << (m_session->Mode() == EInstanceMode::Flat ? "flat" : "own")
              << " instance is in use already\n";
        return kFailed;
    }
    // Recorded on the instance because EnsureOpen takes the mode from there.
    Current().mode = mode;
    return EnsureOpen() ? kOk : kFailed;
}

int CHostCommands::CmdSettings(std::string_view rest)
{
    const std::string path(Trim(rest));
    if (!EnsureOpen()) return kFailed;
    // Without a file name the command lists the settings as they stand in the shared value,
    // including what the driver filled in.
    if (path.empty()) {
        std::vector<SSetting> settings;
        std::string error;
        if (!m_session->CurrentSettings(settings, error)) {
            m_err << "settings: " << error << "\n";
            return kFailed;
        }
        for (const SSetting& s : settings) {
            m_out << s.name << " = "
                  << (IsSecret(s.name) ? std::string(kHiddenValueText) : CSettingsFile::FormatValueText(s.value))
                  << "\n";
        }
        return kOk;
    }
    SSettingsHandOver result;
    const bool ok = m_session->UseSettingsFile(path, result);
    for (const SSettingsError& e : result.errors) m_err << e.Text() << "\n";
    if (!result.error.empty()) m_err << path << ": " << result.error << "\n";
    // A file that cannot be used counts as a usage error, whereas parse errors and a refusal by
    // the driver count as a failed command.
    if (result.unreadable) return kUsage;
    if (!ok) return kFailed;
    m_out << "Settings " << path << " handed over";
    if (result.saved) m_out << "; the driver completed them and the file was written back";
    m_out << "\n";
    return kOk;
}

int CHostCommands::CmdDialog(std::string_view rest)
{
    rest = Trim(rest);
    long window = 0;
    if (!rest.empty() && !TakeNumber(rest, 0, 0xFFFFFFFFL, window, "window")) return kUsage;
    if (!Trim(rest).empty()) {
        m_err << "dialog: one window id at most\n";
        return kUsage;
    }
    if (!EnsureOpen()) return kFailed;
    SSettingsHandOver result;
    // With no argument the number stays 0, which becomes a null window handle.
    const HRESULT hr = m_session->Dialog(reinterpret_cast<IOWindowHandle>(static_cast<std::uintptr_t>(window)), result);
    if (!result.error.empty()) m_err << "dialog: " << result.error << "\n";
    // The session has already turned a cancelled dialog into a failure code, so anything but S_OK
    // means that the sheet was not confirmed or its settings could not be kept.
    if (hr != S_OK) {
        m_err << "dialog: " << ErrorText(hr) << " (cancelled or not shown; nothing was written)\n";
        return kFailed;
    }
    m_out << "Setup sheet closed with OK";
    if (result.saved) m_out << "; the settings file was written back";
    m_out << "\n";
    return kOk;
}

int CHostCommands::CmdStart(std::string_view rest)
{
    return StartStop(true, rest);
}

int CHostCommands::CmdStop(std::string_view rest)
{
    return StartStop(false, rest);
}

int CHostCommands::StartStop(bool start, std::string_view rest)
{
    // The four numbers default to zero and must be given completely: "start 1 2" is a usage error.
    long n[4] = {};
    if (!Trim(rest).empty()) {
        for (long& v : n) {
            if (Trim(rest).empty()) return UsageError("expected all four numbers or none");
            // The limit is what fits into 16 bits, which makes the casts below lossless.
            if (!TakeNumber(rest, 0, 65535, v, start ? "start" : "stop")) return kUsage;
        }
        if (!NoMore(rest)) return kUsage;
    }
    if (!EnsureOpen()) return kFailed;
    const auto a = static_cast<std::uint16_t>(n[0]), b = static_cast<std::uint16_t>(n[1]);
    const auto c = static_cast<std::uint16_t>(n[2]), d = static_cast<std::uint16_t>(n[3]);
    const HRESULT hr = start ? m_session->Start(a, b, c, d) : m_session->Stop(a, b, c, d);
    const char* what = start ? "drvStartComm" : "drvStopComm";
    if (Failed(hr)) {
        if (m_session->Mode() == EInstanceMode::Flat) {
            m_err << what << ": ERROR -1 (the flat service reports failure without a code)\n";
        } else if (start && hr == E_OUTOFMEMORY) {
            // The driver answers so when it could make no protocol object; its log says why.
            m_err << what << ": " << ErrorText(hr) << ": the driver made no protocol object (its log says why)\n";
        } else {
            m_err << what << ": " << ErrorText(hr) << "\n";
        }
        return kFailed;
    }
    // S_FALSE is a success code, so it passes the Failed test above and is told apart just in the
    // text.
    m_out << what << ": " << (hr == S_FALSE ? "S_FALSE (was not running)" : "OK") << "\n";
    return kOk;
}

int CHostCommands::CmdRead(std::string_view rest)
{
    CTagAddress tag;
    // The order matters: TakeTag shortens rest, and NoMore then checks what it left.
    if (!TakeTag(rest, tag) || !NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    // Whether the value is hidden depends on the item text of the tag.
    return Report(m_session->Read(tag), IsSecret(tag.m_item));
}

int CHostCommands::CmdWrite(std::string_view rest)
{
    CTagAddress tag;
    ReleaseHeldHVALUE value;
    if (!TakeTag(rest, tag) || !TakeValue(rest, value)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    // A secret's value stays hidden, also inside a set of parameters that names it.
    const bool secret = IsSecret(tag.m_item) || MentionsSecret(value.Get());
    SIOResult result = m_session->Write(tag, value.Get());
    if (result.Succeeded()) {
        // Prints the value that was sent; the session worked on a copy, so the driver cannot have
        // changed this one.
        m_out << result.tag << " <- " << (secret ? std::string(kHiddenValueText) : ValueText(value.Get())) << ": OK";
        if (!result.errorText.empty()) m_out << "  (status: " << result.errorText << ")";
        m_out << "\n";
        return kOk;
    }
    PrintResult(result, secret);
    return kFailed;
}

int CHostCommands::CmdValidate(std::string_view rest)
{
    CTagAddress tag;
    if (!TakeTag(rest, tag) || !NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    SIOTagDescriptor d;
    const HRESULT hr = m_session->Validate(tag, d);
    // The presence of a blob is noted before releasing it, because the output below still mentions
    // it. Releasing here covers both the failing and the successful path.
    const bool blob = d.m_parseBlob != nullptr;
    d.ReleaseParseBlob();
    if (Failed(hr)) {
        m_err << tag.Text() << ": " << ErrorText(hr) << "\n";
        return kFailed;
    }
    m_out << platform::Format("%s -> %d.%d.%u.%u type %u, elements %u, flags %u%s\n", tag.Text().c_str(),
                              static_cast<int>(d.m_n1), static_cast<int>(d.m_n2), unsigned{d.m_n3}, unsigned{d.m_n4},
                              unsigned{d.m_type}, unsigned{d.m_elementCount}, static_cast<unsigned>(d.m_flags),
                              blob ? ", with a parse blob" : "");
    return kOk;
}

int CHostCommands::CmdStatus(std::string_view)
{
    if (!EnsureOpen()) return kFailed;
    // Both tags are read before either is judged, so a failure of both is reported in one go.
    SIOResult state = m_session->Read(CTagAddress::Numbers(-1, 0, 0, 2));
    SIOResult online = m_session->Read(CTagAddress::Numbers(-1, 0, 0, 4));
    if (!state.Succeeded() || !online.Succeeded()) {
        if (!state.Succeeded()) PrintResult(state, false);
        if (!online.Succeeded()) PrintResult(online, false);
        return kFailed;
    }
    std::int32_t s = 0, o = 0;
    hvGetI32(state.value.Get(), &s);
    hvGetI32(online.value.Get(), &o);
    m_out << "Physical layer: " << s << " (" << ChannelStateName(s) << ")\n";
    m_out << "Online: " << o << "\n";
    return kOk;
}

int CHostCommands::CmdOnline(std::string_view rest)
{
    long v = 0;
    // Just 0 and 1 are accepted, so the cast to 32 bits loses nothing.
    if (!TakeNumber(rest, 0, 1, v, "online") || !NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    ReleaseHeldHVALUE value(hvCreate());
    if (!value || !hvSetI32(value.Get(), static_cast<std::int32_t>(v))) return kFailed;
    SIOResult result = m_session->Write(CTagAddress::Numbers(-1, 0, 0, 4), value.Get());
    if (!result.Succeeded()) return Report(result, false);
    m_out << "Online <- " << v << ": OK\n";
    return kOk;
}

int CHostCommands::CmdEvents(std::string_view)
{
    if (!EnsureOpen()) return kFailed;
    CTagAddress tag = CTagAddress::Numbers(-1, 0, 0, 1);
    // The tag is turned into a block by hand, which makes the session ask for four rows in one
    // read.
    tag.m_block = true;
    tag.m_blockSize = 4;
    SIOResult result = m_session->Read(tag);
    if (!result.Succeeded()) return Report(result, false);
    // An answer that is not a list is shown as zero events and not as an error.
    const std::uint32_t count = hvGetType(result.value.Get()) == MORVEL_TYPE_LIST ? hvGetListCount(result.value.Get()) : 0;
    m_out << "Events: " << count << "\n";
    HVPOSITION position = 0;
    std::uint32_t i = 0;
    // Each row comes as a handle of its own, released by held at the end of the round; a null
    // handle ends the walk. With no rows the list is not entered at all.
    for (HVALUE row = count ? hvGetListFirst(result.value.Get(), &position) : 0; row;
         row = hvGetListNext(result.value.Get(), &position)) {
        ReleaseHeldHVALUE held(row);
        m_out << "  [" << i++ << "] " << ValueText(row) << "\n";
    }
    return kOk;
}

int CHostCommands::CmdStatistics(std::string_view)
{
    if (!EnsureOpen()) return kFailed;
    int rc = kOk;
    for (const char* name : kStatisticsTags) {
        CTagAddress tag;
        // Just the item text is set, so the session validates the name first and uses the numbers
        // the driver returns.
        tag.m_item = name;
        SIOResult result = m_session->Read(tag);
        if (!result.Succeeded()) {
            PrintResult(result, false);
            // One failing statistic does not end the loop: the others are still printed, and the
            // command fails at the end.
            rc = kFailed;
            continue;
        }
        m_out << name << " = " << ValueText(result.value.Get()) << "\n";
    }
    return rc;
}

int CHostCommands::CmdGetStatus(std::string_view rest)
{
    const std::string name(TakeWord(rest));
    if (name.empty()) return UsageError("expected a name");
    if (!NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    return Report(m_session->GetStatus(name), false);
}

int CHostCommands::CmdSetStatus(std::string_view rest)
{
    const std::string name(TakeWord(rest));
    ReleaseHeldHVALUE value;
    if (name.empty()) return UsageError("expected a name and a value");
    // The value is everything after the name, so it may contain blanks.
    if (!TakeValue(rest, value)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    SIOResult result = m_session->SetStatus(name, value.Get());
    if (!result.Succeeded()) return Report(result, false);
    m_out << name << " <- " << ValueText(value.Get()) << ": OK\n";
    return kOk;
}

namespace {

void PrintEntries(std::ostream& out, const std::vector<SImportEntry>& entries, unsigned depth, bool texts)
{
    for (const SImportEntry& e : entries) {
        // Two blanks per level plus two: depth 0 is indented by 2 and depth 2 by 6.
        out << std::string(2 * (depth + 1), ' ') << e.name;
        std::string details;
        if (e.kind == EIOImportKind::BlockTag) details = "block of " + std::to_string(e.elementCount);
        // For an element, the elementCount field is printed as its number within the block and not
        // as a size.
        if (e.kind == EIOImportKind::BlockElement) details = "element " + std::to_string(e.elementCount);
        if (e.kind == EIOImportKind::Tag || e.kind == EIOImportKind::BlockTag) {
            if (e.access & kImportAccessNotWritable) details += std::string(details.empty() ? "" : ", ") + "read-only";
            if (e.access & kImportAccessNotReadable) details += std::string(details.empty() ? "" : ", ") + "write-only";
            // The item text is shown just where it adds something, that is, when it differs from
            // the displayed name.
            if (!e.itemText.empty() && e.itemText != e.name) details += (details.empty() ? "item '" : ", item '") + e.itemText + "'";
        }
        if (e.kind == EIOImportKind::Folder) details = KindName(e.kind);
        if (!details.empty()) out << " [" << details << "]";
        if (texts && !e.text.empty()) out << " - " << e.text;
        out << "\n";
        // Children follow directly below their parent, one level deeper; an entry without children
        // ends the recursion.
        PrintEntries(out, e.children, depth + 1, texts);
    }
}

} // namespace

int CHostCommands::CmdBrowse(std::string_view rest)
{
    const std::string_view option = TakeWord(rest);
    if (!option.empty() && option != "texts") return UsageError("expected nothing or texts");
    if (!NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    TComPtr<CImportRecorder> recorder = CImportRecorder::Create();
    if (!recorder) return kFailed;
    const HRESULT hr = m_session->Import(*recorder);
    if (Failed(hr)) {
        m_err << "browse: " << ErrorText(hr) << "\n";
        return kFailed;
    }
    const std::vector<SImportEntry> entries = recorder->Entries();
    PrintEntries(m_out, entries, 0, option == "texts");
    if (entries.empty()) m_out << "  (no tags)\n";
    // Asked after the import has returned, when the driver should have given back the targets it
    // received for subfolders. A remainder is a warning and leaves the result at kOk.
    if (recorder->LiveChildTargets() != 0) {
        m_err << "browse: the driver kept " << recorder->LiveChildTargets() << " import targets\n";
    }
    return kOk;
}

int CHostCommands::CmdAdvise(std::string_view rest)
{
    CTagAddress tag;
    long id = 0, ms = 0;
    // The limit is the largest unsigned 32-bit number, so the casts below lose nothing. It needs a
    // long of 64 bits, as on 64-bit Linux.
    if (!TakeTag(rest, tag) || !TakeNumber(rest, 0, 4294967295L, id, "advise: the callback id")) return kUsage;
    // The scan period is optional and stays 0 when left out.
    if (!Trim(rest).empty() && !TakeNumber(rest, 0, 4294967295L, ms, "advise: the scan period")) return kUsage;
    if (!NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    const HRESULT hr = m_session->Advise(tag, static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(ms));
    if (Failed(hr)) {
        m_err << tag.Text() << ".Callback[" << id << "]: " << ErrorText(hr) << "\n";
        return kFailed;
    }
    m_out << tag.Text() << ".Callback[" << id << "]: started\n";
    return kOk;
}

int CHostCommands::CmdUnadvise(std::string_view rest)
{
    long id = 0;
    // The id is the number given to advise, not a tag; the session passes it to the driver even if
    // it has no record of it.
    if (!TakeNumber(rest, 0, 4294967295L, id, "unadvise: the callback id") || !NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    const HRESULT hr = m_session->Unadvise(static_cast<std::uint32_t>(id));
    if (Failed(hr)) {
        m_err << "Callback[" << id << "]: " << ErrorText(hr) << "\n";
        return kFailed;
    }
    m_out << "Callback[" << id << "]: stopped\n";
    return kOk;
}

int CHostCommands::CmdCallbacks(std::string_view rest)
{
    // With a wait but no count, a single value ends the waiting.
    long waitMs = 0, count = 1;
    const bool wait = !Trim(rest).empty();
    if (wait && !TakeNumber(rest, 0, kMaxSleepMs, waitMs, "callbacks: the wait")) return kUsage;
    if (!Trim(rest).empty() && !TakeNumber(rest, 1, 1000000, count, "callbacks: the count")) return kUsage;
    if (!NoMore(rest)) return kUsage;
    if (!EnsureOpen()) return kFailed;
    CCacheSink* sink = m_session->Sink();
    // Without arguments nothing is waited for and the queue is just emptied. "callbacks 500 3"
    // waits up to 500 ms for three values.
    const bool arrived = !wait || sink->WaitForCount(static_cast<std::size_t>(count), std::chrono::milliseconds(waitMs));
    const std::vector<SCallbackValue> values = sink->Drain();
    for (const SCallbackValue& v : values) {
        m_out << "Callback[" << v.callbackId << "] = " << ValueText(v.value.Get()) << " (flags " << v.flags << ")\n";
    }
    m_out << "Callbacks: " << values.size();
    if (sink->DroppedCount()) m_out << " (" << sink->DroppedCount() << " dropped, the queue was full)";
    m_out << "\n";
    // Too few values in time fail the command, but those that did arrive have been printed and
    // removed from the queue.
    return arrived ? kOk : kFailed;
}

int CHostCommands::CmdSleep(std::string_view rest)
{
    long ms = 0;
    if (!TakeNumber(rest, 0, kMaxSleepMs, ms, "sleep") || !NoMore(rest)) return kUsage;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return kOk;
}

int CHostCommands::CmdRun(std::string_view rest)
{
    // The whole remainder is the path, so it may contain blanks without quotes.
    const std::string path(Trim(rest));
    if (path.empty()) return UsageError("expected a script file");
    return RunScript(path);
}

int CHostCommands::CmdUse(std::string_view rest)
{
    const std::string name(TakeWord(rest));
    const std::string path(Trim(rest));
    // Without a name the command lists the instances, marks the current one with '*' and opens
    // nothing.
    if (name.empty()) {
        for (std::size_t i = 0; i < m_instances.size(); ++i) {
            const SInstance& instance = *m_instances[i];
            m_out << (i == m_currentInstance ? "* " : "  ") << instance.name << ": "
                  << (!instance.session->IsOpen()                         ? "not opened"
                      : instance.session->Mode() == EInstanceMode::Flat ? "flat services"
                                                                          : "own instance")
                  << (instance.session->IsStarted() ? ", started" : "") << "\n";
        }
        return kOk;
    }
    if (!IsInstanceName(name)) return UsageError("a name is 1 to 32 letters, digits, '_', '-' or '.'");
    if (!path.empty()) {
        // Checked now, as --settings is: a file that cannot be handed over stops here.
        CSettingsFile file;
        std::vector<SSettingsError> errors;
        // The parsed settings are dropped; the check comes before an instance is created or
        // selected, so a bad file changes nothing.
        if (file.LoadFile(path, errors) != CSettingsFile::ELoad::Loaded) {
            for (const SSettingsError& e : errors) m_err << "use: " << e.Text() << "\n";
            return kUsage;
        }
    }
    SInstance* instance = FindInstance(name);
    const bool created = instance == nullptr;
    if (created) {
        if (m_instances.size() >= kMaxInstances) {
            m_err << "use: at most " << kMaxInstances << " instances\n";
            return kFailed;
        }
        auto made = std::make_unique<SInstance>();
        made->name = name;
        made->session = std::make_unique<CDriverSession>();
        made->mode = EInstanceMode::Instance;  // the flat services have one instance, the first one's
        // The plain pointer stays valid after the move below, because moving a unique_ptr leaves
        // the object where it is.
        instance = made.get();
        m_instances.push_back(std::move(made));
    }
    // Looks up the index of the chosen instance, found or new, so that m_currentInstance and
    // m_session change together; Current and InstanceName go by the index, the handlers by the
    // session.
    for (std::size_t i = 0; i < m_instances.size(); ++i) {
        if (m_instances[i].get() == instance) m_currentInstance = i;
    }
    m_session = instance->session.get();
    m_out << "Instance " << name << (created ? ": new" : ": selected") << "\n";
    // Without a file the new instance stays unopened until a command needs it, which leaves room
    // for open to choose its mode.
    if (path.empty()) return kOk;
    if (m_session->IsOpen()) return CmdSettings(path);
    // For a session not yet open the path is stored, and EnsureOpen hands the file over right
    // after opening. An open session would return early there, so it goes directly through
    // CmdSettings above.
    instance->settingsPath = path;
    return EnsureOpen() ? kOk : kFailed;
}
