#pragma once
// The settings file: the driver's settings as people write them, one setting a line.
//
//     # comment
//     IEC.Protocol = 104                    # unsigned 32-bit
//     IO.Ethernet.MainIP = "127.0.0.1"      # text
//     IO.RecoverEnable = true               # signed 32-bit 1
//     IEC.Octets.CommonAddress = -1         # signed 32-bit
//     IEC.MaxPacketSize = u16(261)          # any other type is named
//
// The file keeps its comments and the order of its lines when the host writes it back; a setting
// the driver added goes at the end, one it removed disappears (docs/host.md).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Value types a settings file holds; the numbers are the value library's type codes.
enum class ESettingType : std::uint8_t {
    Null = 0,
    I8 = 1,
    U8 = 2,
    I16 = 3,
    U16 = 4,
    I32 = 5,
    U32 = 6,
    R32 = 7,
    R64 = 8,
    Text = 9,
};

// One typed setting value.
struct SSettingValue {
    ESettingType type = ESettingType::Null;
    std::int64_t integer = 0; // I8 to U32
    double real = 0.0;        // R32, R64
    std::string text;         // Text, UTF-8
    bool boolean = false;     // an I32 0 or 1 written as false or true

    static SSettingValue Integer(ESettingType type, std::int64_t value);
    static SSettingValue Real(ESettingType type, double value);
    static SSettingValue Text(std::string value);

    // Same type and contents (the way it is written does not count).
    bool SameAs(const SSettingValue& other) const;
};

struct SSetting {
    std::string name;
    SSettingValue value;
};

// A problem found in a settings file, at a line (1-based; 0 when it concerns the whole file).
struct SSettingsError {
    std::string file;
    unsigned line = 0;
    std::string message;

    std::string Text() const; // "file:line: message"
};

class CSettingsFile {
public:
    static constexpr unsigned kMaxErrors = 20;

    // Parses a whole file. On success the settings replace those held; on failure nothing changes
    // and every problem (up to kMaxErrors) is listed with its line.
    bool Parse(std::string_view text, std::string_view fileName, std::vector<SSettingsError>& errors);
    // Reads and parses a file: a regular file of at most 16 MiB (CHostTextFile). Unreadable: the file
    // itself could not be used (missing, not a regular file, too large; one error at line 0); Invalid:
    // its text has errors.
    enum class ELoad { Loaded, Unreadable, Invalid };
    ELoad LoadFile(const std::string& path, std::vector<SSettingsError>& errors);
    bool Load(const std::string& path, std::vector<SSettingsError>& errors);

    // Writes the file in place: a new file beside it, then renamed over it, keeping the old file's
    // permissions (a new file is made readable by its owner only: settings may hold secrets).
    bool Save(const std::string& path, std::string& error) const;

    std::string Render() const;

    std::vector<SSetting> Settings() const; // in the order of the file
    const SSettingValue* Find(std::string_view name) const;
    bool Empty() const;

    // Makes the file hold exactly these settings. The lines of settings whose value is unchanged stay
    // as they were, changed ones are rewritten in place (keeping a trailing comment), absent ones go,
    // and new ones are appended in the given order. True when the text of the file changed.
    bool Assign(const std::vector<SSetting>& settings);

    // One value as written after "=", e.g. for the host program's write command.
    static bool ParseValue(std::string_view text, SSettingValue& value, std::string& error);
    static std::string FormatValueText(const SSettingValue& value);

    // Names are printable ASCII without blanks, '=', '#' and '"'.
    static bool IsValidName(std::string_view name);
    static bool SameName(std::string_view a, std::string_view b); // case-insensitive

private:
    struct SLine {
        std::string raw;     // the line as read or as last written, without the line end
        bool isSetting = false;
        unsigned lineNo = 0; // where it was read (0 for a line the host added)
        std::string name;
        SSettingValue value;
        std::string comment; // what follows the value on its line: blanks and a '#' comment, or empty
    };

    static std::string RenderSetting(const std::string& name, const SSettingValue& value, const std::string& comment);

    std::vector<SLine> m_lines;
};
