/*
 * Reads a settings text of 'name = value' lines, keeps it line by line and writes it back with
 * unchanged lines as they were typed. Parse turns a line into an SLine holding its raw text and,
 * for a setting, the name, value and trailing comment. Assign merges a new list of settings into
 * those lines and renders only the changed ones afresh; Render joins the raw texts and Save puts
 * them on disk. FormatValueText and ParseValueAt must stay in step, because a value that is
 * printed has to read back with the same type.
 */
#include "host/CSettingsFile.h"

#include "host/CHostTextFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A number type as it is spelled in a typed value such as u16(5), with the inclusive range of its
// whole numbers.
struct STypeName {
    ESettingType type;
    const char* name;
    std::int64_t min;
    std::int64_t max;
};

// The limits of r32 and r64 are unused: ParseValueAt handles these two before it reaches
// CheckRange. FindTypeName compares exactly, so the names are case-sensitive.
constexpr STypeName kTypeNames[] = {
    {ESettingType::I8, "i8", -128, 127},
    {ESettingType::U8, "u8", 0, 255},
    {ESettingType::I16, "i16", -32768, 32767},
    {ESettingType::U16, "u16", 0, 65535},
    {ESettingType::I32, "i32", -2147483648LL, 2147483647LL},
    {ESettingType::U32, "u32", 0, 4294967295LL},
    {ESettingType::R32, "r32", 0, 0},
    {ESettingType::R64, "r64", 0, 0},
};

const STypeName* FindTypeName(std::string_view word)
{
    for (const STypeName& t : kTypeNames) {
        if (word == t.name) return &t;
    }
    return nullptr;
}

// Null for Null and Text, which have no row in the table.
const STypeName* FindType(ESettingType type)
{
    for (const STypeName& t : kTypeNames) {
        if (t.type == type) return &t;
    }
    return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s)
{
    s = TrimLeft(s);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only A to Z and ignores the process locale, so names compare the same on every machine.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An integer literal: optional sign, decimal digits or 0x and hexadecimal digits.
bool ParseInteger(std::string_view s, std::int64_t& out)
{
    // The sign is taken off by hand because the digits are parsed as unsigned. A second sign, as
    // in "--5", is then refused by from_chars.
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // Needs at least one character after the prefix; a bare "0x" stays decimal and fails at the
    // 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // A literal with too many digits still counts as an integer here, so the user is told that the
    // number is out of range and not that it is no number. Anything left over after the digits, as
    // in "1.5" or "1e3", gives false, and the caller then tries ParseReal.
    if (end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return false;
    // Anything this large is out of range for every type; clamping keeps the sign arithmetic safe.
    constexpr std::uint64_t kClamp = 1ULL << 40;
    if (ec == std::errc::result_out_of_range || magnitude > kClamp) magnitude = kClamp;
    out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A real literal, independent of the process locale: digits with '.' and/or an exponent, or inf, nan.
bool ParseReal(std::string_view s, double& out)
{
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s == "inf") {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (s == "nan") {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // from_chars would accept a minus sign and spellings such as "infinity" by itself; asking for
    // a digit or '.' first keeps "--5" and those words out.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) return false;
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    out = negative ? -v : v;
    return true;
}

// Gives the shortest text that reads back to the same number. An r32 is printed as a float, since
// the double nearest to 0.1f would otherwise come out as a long row of digits instead of 0.1.
std::string FormatReal(ESettingType type, double v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    std::to_chars_result r = type == ESettingType::R32
                                 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                                 : std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // Without a point or exponent the text would read back as a whole number: 5 becomes "5.0",
    // which stays r64, where a plain "5" would turn into u32.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// A value becomes a NUL-terminated text in the value library, so a NUL would cut it short; neither
// a raw NUL nor its escape is allowed in a text.
constexpr const char* kNulInText = "a text cannot hold a NUL character (\\x00)";

// Reads a quoted text starting at s[0] == '"'; advances s past the closing quote.
bool ParseQuoted(std::string_view& s, std::string& out, std::string& error)
{
    out.clear();
    std::size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\0') {
            error = kNulInText;
            return false;
        }
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            // A backslash as the last character leaves the loop and is reported as a missing
            // closing quote.
            if (i + 1 >= s.size()) break;
            char e = s[i + 1];
            i += 2;
            switch (e) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // Here i already stands behind the 'x'. For \x41 the digits are 4 and 1, giving 4
                // * 16 + 1 = 65, the letter A. A position past the end gives -1, so a cut-off
                // escape is refused without reading beyond the text.
                int hi = i < s.size() ? HexDigit(s[i]) : -1;
                int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "\\x in a text needs two hexadecimal digits";
                    return false;
                }
                if (hi == 0 && lo == 0) {
                    error = kNulInText;
                    return false;
                }
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                // The message does not repeat the character: the text may be a secret.
                error = "unknown escape in a text (use \\\\ \\\" \\n \\r \\t or \\xHH)";
                return false;
            }
            continue;
        }
        out += c;
        ++i;
    }
    error = "text without its closing quote";
    return false;
}

// Both limits are inclusive: u8 takes 0 and 255 and refuses 256 and -1.
bool CheckRange(const STypeName& t, std::int64_t v, std::string& error)
{
    if (v < t.min || v > t.max) {
        error = std::string("number out of range for ") + t.name;
        return false;
    }
    return true;
}

// Parses the value at the front of s and advances s past it.
bool ParseValueAt(std::string_view& s, SSettingValue& value, std::string& error)
{
    // Starts from a fresh value, so no field of an earlier one is left over; the word null below
    // returns just this.
    value = SSettingValue{};
    if (s.empty() || s.front() == '#') {
        error = "missing value after '='";
        return false;
    }
    // Texts come first, so a '#' or ')' between the quotes belongs to the text and starts no
    // comment.
    if (s.front() == '"') {
        std::string text;
        if (!ParseQuoted(s, text, error)) return false;
        value = SSettingValue::Text(std::move(text));
        return true;
    }
    if (std::isalpha(static_cast<unsigned char>(s.front()))) {
        std::size_t n = 0;
        while (n < s.size() && std::isalnum(static_cast<unsigned char>(s[n]))) ++n;
        std::string_view word = s.substr(0, n);
        std::string_view rest = s.substr(n);
        // The parenthesis must follow the name directly: "u16 (5)" is not a typed number and ends
        // in the general error below.
        if (!rest.empty() && rest.front() == '(') {
            const STypeName* t = FindTypeName(word);
            if (!t) {
                error = "unknown type name (use i8 u8 i16 u16 i32 u32 r32 r64)";
                return false;
            }
            std::size_t close = rest.find(')');
            if (close == std::string_view::npos) {
                error = std::string("missing ')' after ") + t->name + "(";
                return false;
            }
            // Blanks inside the parentheses are allowed, so "u16( 5 )" is 5.
            std::string_view inner = Trim(rest.substr(1, close - 1));
            s = rest.substr(close + 1);
            if (t->type == ESettingType::R32 || t->type == ESettingType::R64) {
                double d = 0.0;
                std::int64_t i = 0;
                // Whole numbers are tried first because ParseReal knows no hexadecimal: r32(0x10)
                // gives 16.0.
                if (ParseInteger(inner, i)) {
                    d = static_cast<double>(i);
                } else if (!ParseReal(inner, d)) {
                    error = std::string(t->name) + "(...) needs a number";
                    return false;
                }
                // Checked before the value is narrowed to a float, where too large a number has no
                // defined result. inf and nan pass, since a float can hold them.
                if (t->type == ESettingType::R32 && std::isfinite(d) &&
                    std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
                    error = "number out of range for r32";
                    return false;
                }
                value = SSettingValue::Real(t->type, d);
                return true;
            }
            std::int64_t i = 0;
            // u8(true) is stored as a plain 1 without the boolean mark, so it would be printed as
            // u8(1).
            if (inner == "true" || inner == "false") {
                i = inner == "true" ? 1 : 0;
            } else if (!ParseInteger(inner, i)) {
                error = std::string(t->name) + "(...) needs a whole number";
                return false;
            }
            if (!CheckRange(*t, i, error)) return false;
            value = SSettingValue::Integer(t->type, i);
            return true;
        }
        s = rest;
        if (word == "true" || word == "false") {
            // An untyped true or false is an i32 with the boolean mark; the mark only tells
            // FormatValueText to print the word again instead of i32(1).
            value = SSettingValue::Integer(ESettingType::I32, word == "true" ? 1 : 0);
            value.boolean = true;
            return true;
        }
        if (word == "null") return true;
        // Only the unsigned words come this way. "-inf" starts with a sign, so it is read by
        // ParseReal at the end of this method.
        if (word == "inf" || word == "nan") {
            double d = 0.0;
            ParseReal(word, d);
            value = SSettingValue::Real(ESettingType::R64, d);
            return true;
        }
        error = "a value is a number, a text in double quotes, true, false, null or a typed number like u16(5)";
        return false;
    }
    // The token ends at a blank or '#', so "5#note" is the number 5 followed by a comment.
    std::size_t n = 0;
    while (n < s.size() && !IsBlank(s[n]) && s[n] != '#') ++n;
    std::string_view token = s.substr(0, n);
    s.remove_prefix(n);
    std::int64_t i = 0;
    if (ParseInteger(token, i)) {
        // An untyped whole number is u32 when it is not negative, otherwise i32: 3000000000 fits
        // u32, while -3000000000 lies below the i32 minimum and is refused. Both types are in the
        // table, so the pointer is never null.
        const STypeName& t = *FindType(i >= 0 ? ESettingType::U32 : ESettingType::I32);
        if (!CheckRange(t, i, error)) return false;
        value = SSettingValue::Integer(t.type, i);
        return true;
    }
    double d = 0.0;
    if (ParseReal(token, d)) {
        value = SSettingValue::Real(ESettingType::R64, d);
        return true;
    }
    error = "a value is a number, a text in double quotes, true, false, null or a typed number like u16(5)";
    return false;
}

// The reverse of ParseQuoted: it writes only escapes that ParseQuoted reads.
std::string EscapeText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters become \xHH, 0x1B for instance \x1B. Octets from 0x80 up
            // pass unchanged, so UTF-8 text stays readable; the unsigned copy keeps them from
            // counting as below 0x20 where char is signed.
            if (u < 0x20 || u == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

SSettingValue SSettingValue::Integer(ESettingType type, std::int64_t value)
{
    SSettingValue v;
    v.type = type;
    v.integer = value;
    return v;
}

SSettingValue SSettingValue::Real(ESettingType type, double value)
{
    SSettingValue v;
    v.type = type;
    v.real = value;
    return v;
}

SSettingValue SSettingValue::Text(std::string value)
{
    SSettingValue v;
    v.type = ESettingType::Text;
    v.text = std::move(value);
    return v;
}

// The type is part of the value: u32 5 and i32 5 differ. The boolean mark is not compared, so true
// equals i32(1) and a line spelled "true" is kept when the driver returns 1.
bool SSettingValue::SameAs(const SSettingValue& other) const
{
    if (type != other.type) return false;
    switch (type) {
    case ESettingType::Null: return true;
    case ESettingType::R32:
    case ESettingType::R64:
        // NaN equals NaN here: an unchanged NaN setting is no change.
        return (std::isnan(real) && std::isnan(other.real)) || real == other.real;
    case ESettingType::Text: return text == other.text;
    default: return integer == other.integer;
    }
}

std::string SSettingsError::Text() const
{
    std::string s = file;
    if (line != 0) s += ":" + std::to_string(line);
    s += ": " + message;
    return s;
}

bool CSettingsFile::IsValidName(std::string_view name)
{
    if (name.empty()) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Refuses blanks, control characters and non-ASCII octets. '=' and '#' would break the
        // split that Parse makes at the first of them.
        if (u <= 0x20 || u >= 0x7F || c == '=' || c == '#' || c == '"') return false;
    }
    return true;
}

bool CSettingsFile::SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

bool CSettingsFile::ParseValue(std::string_view text, SSettingValue& value, std::string& error)
{
    std::string_view s = Trim(text);
    // Parsed into a local, so the caller's value is unchanged when this fails.
    SSettingValue v;
    if (!ParseValueAt(s, v, error)) return false;
    if (!TrimLeft(s).empty()) {
        error = "unexpected characters after the value";
        return false;
    }
    value = std::move(v);
    return true;
}

std::string CSettingsFile::FormatValueText(const SSettingValue& value)
{
    switch (value.type) {
    case ESettingType::Null: return "null";
    case ESettingType::Text: return EscapeText(value.text);
    case ESettingType::R64: return FormatReal(value.type, value.real);
    // The type has to be written out, because a plain real reads back as r64.
    case ESettingType::R32: return "r32(" + FormatReal(value.type, value.real) + ")";
    case ESettingType::U32: return std::to_string(value.integer);
    // A negative number reads back as i32 by itself, but a plain 5 would read back as u32, so zero
    // and positive numbers are written as i32(5). The boolean mark counts only for 0 and 1; a
    // marked 7 is still printed as i32(7).
    case ESettingType::I32:
        if (value.boolean && (value.integer == 0 || value.integer == 1)) return value.integer ? "true" : "false";
        if (value.integer < 0) return std::to_string(value.integer);
        return "i32(" + std::to_string(value.integer) + ")";
    default: {
        const STypeName* t = FindType(value.type);
        return std::string(t ? t->name : "?") + "(" + std::to_string(value.integer) + ")";
    }
    }
}

std::string CSettingsFile::RenderSetting(const std::string& name, const SSettingValue& value, const std::string& comment)
{
    return name + " = " + FormatValueText(value) + comment;
}

// Collects problems over the whole text instead of stopping at the first, up to kMaxErrors. The
// lines replace m_lines only when there was no error, so a failed parse leaves the settings held
// before in place.
bool CSettingsFile::Parse(std::string_view text, std::string_view fileName, std::vector<SSettingsError>& errors)
{
    errors.clear();
    std::vector<SLine> lines;
    const std::string file(fileName);
    auto fail = [&](unsigned line, std::string message) {
        if (errors.size() < kMaxErrors) errors.push_back({file, line, std::move(message)});
    };

    // A UTF-8 byte order mark would otherwise become part of the first name and make it invalid.
    // It is not kept, so Render writes the text without it.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    unsigned lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // The last line may lack its LF. A final LF starts no further empty line, so writing back
        // does not add lines.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        SLine line;
        line.raw = std::string(raw);
        if (raw.find('\0') != std::string_view::npos) {
            fail(lineNo, "the line holds a NUL character");
            continue;
        }
        // A line ends in LF or CR LF, and is written back with LF. A second CR (CR CR LF, as left by
        // converting a file's line ends twice) would stay in the line and be taken for its line end
        // the next time the file is read, so each write-back would shorten the line.
        if (!raw.empty() && raw.back() == '\r') {
            fail(lineNo, "the line ends in a stray CR (a line ends in LF or CR LF)");
            continue;
        }
        std::string_view s = TrimLeft(raw);
        // Blank lines and whole-line comments are kept as raw text, so they survive a write-back
        // in their place.
        if (s.empty() || s.front() == '#') {
            lines.push_back(std::move(line));
            continue;
        }
        std::size_t eq = s.find('=');
        std::size_t hash = s.find('#');
        // A '#' before the first '=' makes the rest a comment, so "name # = 5" has no '=' of its
        // own.
        if (eq == std::string_view::npos || (hash != std::string_view::npos && hash < eq)) {
            fail(lineNo, "expected 'name = value'");
            continue;
        }
        std::string_view name = Trim(s.substr(0, eq));
        if (name.empty()) {
            fail(lineNo, "missing setting name before '='");
            continue;
        }
        if (!IsValidName(name)) {
            fail(lineNo, "a setting name is printable ASCII without blanks, '=', '#' or '\"'");
            continue;
        }
        std::string_view rest = TrimLeft(s.substr(eq + 1));
        std::string error;
        SSettingValue value;
        if (!ParseValueAt(rest, value, error)) {
            fail(lineNo, std::string(name) + ": " + error);
            continue;
        }
        std::string_view after = TrimLeft(rest);
        if (!after.empty() && after.front() != '#') {
            fail(lineNo, std::string(name) + ": unexpected characters after the value (texts need double quotes)");
            continue;
        }
        // Names that differ only in the case of ASCII letters are the same setting. Assign relies
        // on a name standing on one line only.
        auto first = std::find_if(lines.begin(), lines.end(),
                                  [&](const SLine& l) { return l.isSetting && SameName(l.name, name); });
        if (first != lines.end()) {
            fail(lineNo, "setting " + std::string(name) + " is given twice (first at line " +
                             std::to_string(first->lineNo) + ")");
            continue;
        }
        line.isSetting = true;
        line.lineNo = lineNo;
        line.name = std::string(name);
        line.value = std::move(value);
        // Keeps the blanks before the '#' too: "a = 5  # x" stores "  # x", so a line rendered
        // afresh keeps the spacing of its comment.
        line.comment = std::string(rest);
        lines.push_back(std::move(line));
    }
    if (!errors.empty()) return false;
    m_lines = std::move(lines);
    return true;
}

CSettingsFile::ELoad CSettingsFile::LoadFile(const std::string& path, std::vector<SSettingsError>& errors)
{
    errors.clear();
    std::string text;
    std::string problem;
    if (!CHostTextFile::Read(path, text, problem)) {
        errors.push_back({path, 0, problem});
        return ELoad::Unreadable;
    }
    // Unreadable means that no text was obtained, Invalid that the text has errors; either way
    // m_lines is unchanged.
    return Parse(text, path, errors) ? ELoad::Loaded : ELoad::Invalid;
}

bool CSettingsFile::Load(const std::string& path, std::vector<SSettingsError>& errors)
{
    return LoadFile(path, errors) == ELoad::Loaded;
}

// Writes a temporary file and renames it over the target, so a reader finds either the old text or
// the new one whole, and a failed write leaves the old file as it was.
bool CSettingsFile::Save(const std::string& path, std::string& error) const
{
    std::string target = path;
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st {};
    // Resolves symbolic links first: renaming onto the link itself would replace the link and
    // leave the file it points to unchanged. When the path cannot be resolved, as for a new file,
    // it is used as given with mode 0600.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
        if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }
    // The temporary file must be in the target's directory, because rename does not work across
    // file systems.
    std::string tempName = target + ".XXXXXX";
    int fd = ::mkostemp(tempName.data(), O_CLOEXEC); // a fresh file of the owner, mode 0600
    if (fd < 0) {
        error = target + ": cannot create a file beside it: " + std::strerror(errno);
        return false;
    }
    const std::string temp = tempName;
    const std::string text = Render();
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from the octets already
        // written.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // An existing file keeps its permission bits. They are set before the rename, so the file does
    // not appear under its real name with other ones.
    if (ok && ::fchmod(fd, mode) != 0) ok = false;
    // Flushed before the rename; otherwise a crash could leave the new name on a file whose data
    // never reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Kept here because close and unlink may change errno. A failure of close counts only when
    // nothing failed before, so the first cause is the one reported.
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = target + ": cannot write: " + std::strerror(savedErrno);
        return false;
    }
    return true;
}

// Each line gets an LF, so CR LF ends turn into LF and a last line without a line end gains one.
std::string CSettingsFile::Render() const
{
    std::string out;
    for (const SLine& line : m_lines) {
        out += line.raw;
        out += '\n';
    }
    return out;
}

std::vector<SSetting> CSettingsFile::Settings() const
{
    std::vector<SSetting> out;
    for (const SLine& line : m_lines) {
        if (line.isSetting) out.push_back({line.name, line.value});
    }
    return out;
}

// The pointer goes into m_lines and is valid only until the next successful Parse or Assign.
const SSettingValue* CSettingsFile::Find(std::string_view name) const
{
    for (const SLine& line : m_lines) {
        if (line.isSetting && SameName(line.name, name)) return &line.value;
    }
    return nullptr;
}

bool CSettingsFile::Empty() const
{
    return std::none_of(m_lines.begin(), m_lines.end(), [](const SLine& l) { return l.isSetting; });
}

// Merges the list into the lines: known settings keep their place and comment, settings absent
// from the list lose their line, new ones are added at the end. Gives true when the rendered text
// has changed, which tells whether a save is needed.
bool CSettingsFile::Assign(const std::vector<SSetting>& settings)
{
    // Must be taken first, since the loop below moves the lines out of m_lines.
    const std::string before = Render();
    std::vector<bool> used(settings.size(), false);
    std::vector<SLine> lines;
    lines.reserve(m_lines.size() + settings.size());
    for (SLine& line : m_lines) {
        if (!line.isSetting) {
            lines.push_back(std::move(line));
            continue;
        }
        std::size_t i = 0;
        while (i < settings.size() && (used[i] || !SameName(settings[i].name, line.name))) ++i;
        if (i == settings.size()) continue; // the driver dropped it
        used[i] = true;
        const SSetting& s = settings[i];
        // An unchanged setting keeps its raw text, so a value typed as 0x10 is not rewritten as
        // 16. The name is compared exactly here, so a different case alone renders the line
        // afresh.
        if (s.name == line.name && s.value.SameAs(line.value)) {
            lines.push_back(std::move(line));
            continue;
        }
        SSettingValue value = s.value;
        // Carries the mark over from the file: when the line said "true" and the new value is i32
        // 0, it is written as "false" and not as i32(0).
        if (line.value.boolean && value.type == ESettingType::I32) value.boolean = true;
        line.name = s.name;
        line.value = value;
        line.raw = RenderSetting(line.name, line.value, line.comment);
        lines.push_back(std::move(line));
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (used[i]) continue;
        bool again = false;
        // Searches the lines already added as well, so a repeated name in the list does not
        // produce a file that Parse would refuse.
        for (const SLine& l : lines) again = again || (l.isSetting && SameName(l.name, settings[i].name));
        if (again) continue; // a name given twice: the first wins
        SLine line;
        line.isSetting = true;
        line.name = settings[i].name;
        line.value = settings[i].value;
        line.raw = RenderSetting(line.name, line.value, {});
        lines.push_back(std::move(line));
    }
    m_lines = std::move(lines);
    return Render() != before;
}
