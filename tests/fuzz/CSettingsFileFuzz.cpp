// Fuzz target of the host's settings file parser, CSettingsFile.
//
// Properties, besides "no crash, no sanitizer finding":
// - a refused file changes nothing, lists between 1 and kMaxErrors problems at lines of the file,
//   and no message quotes what follows the '=' of its line (a mistyped password must not reach the
//   screen);
// - an accepted file renders to its own lines (BOM dropped, CR LF made LF, one LF after each line),
//   the rendering reads again to the same settings and renders to itself;
// - every setting is found by its name in any case, and its value text (FormatValueText) reads
//   back (ParseValue) to the same value;
// - Assign of the settings as they are changes nothing; Assign of other values (each setting takes
//   its neighbour's value, and one setting is added) renders to a file that reads back to exactly
//   those settings.
#include "host/CSettingsFile.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::Check;

constexpr std::string_view kFileName = "fuzz.conf";
constexpr std::string_view kBefore = "Fuzz.Before = 1 # kept when a file is refused\n";

// Same value; an r32 is compared as the float it stands for, because that is what its text keeps.
bool SameValue(const SSettingValue& a, const SSettingValue& b)
{
    if (a.type == ESettingType::R32 && b.type == ESettingType::R32) {
        const float x = static_cast<float>(a.real);
        const float y = static_cast<float>(b.real);
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    return a.SameAs(b);
}

bool SameSettings(const std::vector<SSetting>& a, const std::vector<SSetting>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || !SameValue(a[i].value, b[i].value)) return false;
    }
    return true;
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// The file as the parser keeps it: its lines, each followed by one LF.
std::string Normalised(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string out;
    for (std::string_view line : SplitLines(text)) {
        out.append(line);
        out += '\n';
    }
    return out;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Where a canary goes into a line: right after its first '=', or right after the first '"' that follows.
enum class ECanarySpot { AfterEquals, AfterQuote };
constexpr std::string_view kCanary = "Canary7Sekret";

// The text with the canary put into every line that has the spot.
std::string WithCanary(std::string_view text, ECanarySpot spot)
{
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        std::size_t at = line.find('=');
        if (at != std::string_view::npos && spot == ECanarySpot::AfterQuote) at = line.find('"', at);
        if (at == std::string_view::npos) {
            out.append(line);
            continue;
        }
        out.append(line.substr(0, at + 1));
        out.append(kCanary);
        out.append(line.substr(at + 1));
    }
    return out;
}

void CheckRefused(std::string_view text, const CSettingsFile& file, const std::vector<SSettingsError>& errors)
{
    Check(!errors.empty() && errors.size() <= CSettingsFile::kMaxErrors, "a refused file lists 1 to 20 problems");
    Check(file.Render() == kBefore, "a refused file changes nothing");
    const std::size_t lines = SplitLines(text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text).size();
    for (const SSettingsError& error : errors) {
        Check(error.file == kFileName, "a problem names the file");
        Check(error.line >= 1 && error.line <= lines, "a problem names a line of the file");
        Check(error.Text().find(kFileName) == 0, "a problem's text starts with the file name");
    }
}

// What follows '=' may be a secret: put a canary there (as a bare word, and inside the text) and see
// that no problem shows it.
void CheckNoValueInProblems(std::string_view text)
{
    if (text.find(kCanary) != std::string_view::npos) return; // a name may hold it then
    for (ECanarySpot spot : {ECanarySpot::AfterEquals, ECanarySpot::AfterQuote}) {
        CSettingsFile other;
        std::vector<SSettingsError> problems;
        other.Parse(WithCanary(text, spot), kFileName, problems);
        for (const SSettingsError& problem : problems) {
            Check(problem.message.find(kCanary) == std::string::npos, "a problem never quotes the value of its line");
        }
    }
}

void CheckValueTexts(const CSettingsFile& file)
{
    for (const SSetting& setting : file.Settings()) {
        const SSettingValue* found = file.Find(setting.name);
        Check(found != nullptr && found->SameAs(setting.value), "a setting is found by its name");
        const SSettingValue* upper = file.Find(Upper(setting.name));
        Check(upper != nullptr && upper->SameAs(setting.value), "names are found without regard to case");
        Check(CSettingsFile::IsValidName(setting.name), "an accepted name is a valid name");

        const std::string text = CSettingsFile::FormatValueText(setting.value);
        SSettingValue reread;
        std::string error;
        Check(CSettingsFile::ParseValue(text, reread, error), "a value text reads back");
        Check(SameValue(reread, setting.value), "a value text reads back to the same value");
    }
}

// Each setting takes the value of the one after it, and a setting of a new name is added.
std::vector<SSetting> Rotated(const CSettingsFile& file)
{
    std::vector<SSetting> settings = file.Settings();
    if (settings.size() > 1) {
        const SSettingValue first = settings.front().value;
        for (std::size_t i = 0; i + 1 < settings.size(); ++i) settings[i].value = settings[i + 1].value;
        settings.back().value = first;
    }
    std::string added = "Fuzz.Added";
    while (file.Find(added)) added += "X";
    settings.push_back({added, SSettingValue::Text("a \"new\"\tone\\")});
    return settings;
}

void CheckAccepted(std::string_view text, CSettingsFile& file)
{
    const std::string rendered = file.Render();
    Check(rendered == Normalised(text), "an accepted file keeps its lines as they were");

    CSettingsFile again;
    std::vector<SSettingsError> errors;
    Check(again.Parse(rendered, kFileName, errors), "the rendered file reads again");
    Check(SameSettings(again.Settings(), file.Settings()), "the rendered file holds the same settings");
    Check(again.Render() == rendered, "the rendered file renders to itself");

    CheckValueTexts(file);

    Check(!file.Assign(file.Settings()), "assigning the settings as they are changes nothing");
    Check(file.Render() == rendered, "assigning the settings as they are keeps the text");

    const std::vector<SSetting> wanted = Rotated(file);
    file.Assign(wanted);
    CSettingsFile assigned;
    Check(assigned.Parse(file.Render(), kFileName, errors), "an assigned file reads again");
    Check(SameSettings(assigned.Settings(), wanted), "an assigned file holds exactly the assigned settings");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CSettingsFile file;
    std::vector<SSettingsError> errors;
    Check(file.Parse(kBefore, kFileName, errors), "the starting file reads");

    if (file.Parse(text, kFileName, errors)) {
        Check(errors.empty(), "an accepted file lists no problems");
        CheckAccepted(text, file);
    } else {
        CheckRefused(text, file, errors);
    }
    CheckNoValueInProblems(text);

    // The value parser alone, on the whole input as one value text.
    SSettingValue value;
    std::string error;
    if (CSettingsFile::ParseValue(text, value, error)) {
        SSettingValue reread;
        Check(CSettingsFile::ParseValue(CSettingsFile::FormatValueText(value), reread, error) &&
                  SameValue(reread, value),
              "a value read alone reads back from its text");
    } else {
        Check(!error.empty(), "a refused value says why");
    }
    return 0;
}
