/*
 * Checks settings values, whole texts and files on disk, in that order. The value tests use
 * ParseValue and FormatValueText as a pair, so a value has to survive being written and read
 * again, and the line-end and round-trip tests ask the same of Parse and Render. Assign is tested
 * as a merge into lines already held, and Save and the load calls run against real paths. Problems
 * come back in a string or a vector of SSettingsError passed in by the caller, so the tests can
 * check the wording and the line number as well as the failure.
 */
#include "host/CSettingsFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One accepted value. The type decides which field is compared: real for R64 and R32, str for
// Text, integer for the rest, Null included. The other fields are fillers.
struct SValueCase {
    const char* text;
    ESettingType type;
    std::int64_t integer;
    double real;
    const char* str;
    const char* canonical; // how the host writes the value
};

TEST(CSettingsFileTest, ValueTable)
{
    // A bare whole number reads as U32, or as I32 when it has a minus sign, so an I32 of 5 has to
    // be written i32(5) to keep its type. Both true and i32( 1 ) give I32 with integer 1 but are
    // written back differently, so the parsed value carries more than its type and number. Escapes
    // are normalised too: \x7f comes back as \x7F.
    const SValueCase cases[] = {
        {"104", ESettingType::U32, 104, 0, "", "104"},
        {"0", ESettingType::U32, 0, 0, "", "0"},
        {"4294967295", ESettingType::U32, 4294967295LL, 0, "", "4294967295"},
        {"0x1F", ESettingType::U32, 31, 0, "", "31"},
        {"+7", ESettingType::U32, 7, 0, "", "7"},
        {"-1", ESettingType::I32, -1, 0, "", "-1"},
        {"-2147483648", ESettingType::I32, -2147483648LL, 0, "", "-2147483648"},
        {"true", ESettingType::I32, 1, 0, "", "true"},
        {"false", ESettingType::I32, 0, 0, "", "false"},
        {"i32(5)", ESettingType::I32, 5, 0, "", "i32(5)"},
        {"i32( 1 )", ESettingType::I32, 1, 0, "", "i32(1)"},
        {"u16(261)", ESettingType::U16, 261, 0, "", "u16(261)"},
        {"u8(255)", ESettingType::U8, 255, 0, "", "u8(255)"},
        {"i8(-128)", ESettingType::I8, -128, 0, "", "i8(-128)"},
        {"i16(-2)", ESettingType::I16, -2, 0, "", "i16(-2)"},
        {"u32(true)", ESettingType::U32, 1, 0, "", "1"},
        {"1.5", ESettingType::R64, 0, 1.5, "", "1.5"},
        {"-0.25", ESettingType::R64, 0, -0.25, "", "-0.25"},
        {"1e3", ESettingType::R64, 0, 1000.0, "", "1000.0"},
        {"r64(2)", ESettingType::R64, 0, 2.0, "", "2.0"},
        {"r32(0.1)", ESettingType::R32, 0, 0.1, "", "r32(0.1)"},
        {"0.1", ESettingType::R64, 0, 0.1, "", "0.1"},
        {"-inf", ESettingType::R64, 0, -INFINITY, "", "-inf"},
        {"null", ESettingType::Null, 0, 0, "", "null"},
        {"\"127.0.0.1\"", ESettingType::Text, 0, 0, "127.0.0.1", "\"127.0.0.1\""},
        {"\"\"", ESettingType::Text, 0, 0, "", "\"\""},
        {"\"a \\\"b\\\" \\\\ c\"", ESettingType::Text, 0, 0, "a \"b\" \\ c", "\"a \\\"b\\\" \\\\ c\""},
        {"\"tab\\there\\nline\\r\"", ESettingType::Text, 0, 0, "tab\there\nline\r", "\"tab\\there\\nline\\r\""},
        {"\"\\x01\\x7f\"", ESettingType::Text, 0, 0, "\x01\x7f", "\"\\x01\\x7F\""},
        {"\"# not a comment\"", ESettingType::Text, 0, 0, "# not a comment", "\"# not a comment\""},
        {"\"caf\xC3\xA9\"", ESettingType::Text, 0, 0, "caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    for (const SValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        SSettingValue v;
        std::string error;
        // A failed assertion ends the whole table here, because the checks below would otherwise
        // read a value that was never parsed.
        ASSERT_TRUE(CSettingsFile::ParseValue(c.text, v, error)) << error;
        EXPECT_EQ(v.type, c.type);
        if (c.type == ESettingType::R64 || c.type == ESettingType::R32) {
            // Exact comparison is intended. The r32(0.1) row expects the double 0.1, not the
            // slightly larger number a float would hold, so an R32 value must not be narrowed
            // while parsing.
            EXPECT_EQ(v.real, c.real);
        } else if (c.type == ESettingType::Text) {
            EXPECT_EQ(v.text, c.str);
        } else {
            EXPECT_EQ(v.integer, c.integer);
        }
        const std::string written = CSettingsFile::FormatValueText(v);
        EXPECT_EQ(written, c.canonical);
        SSettingValue again;
        // The written text must give back the same type as well as the same number. If r64(2) were
        // written as 2 instead of 2.0, it would be read again as U32 and SameAs would fail.
        ASSERT_TRUE(CSettingsFile::ParseValue(written, again, error)) << error;
        EXPECT_TRUE(again.SameAs(v)) << written;
    }
}

TEST(CSettingsFileTest, BadValues)
{
    using namespace std::string_view_literals;
    // Inputs that must be refused, with a part of the expected message. The rows with a raw NUL
    // need the sv suffix: built from a plain C string, the view would stop at the NUL, and the row
    // would test an unclosed quote instead. Several number rows lie one step past a limit accepted
    // in ValueTable, such as 4294967296 after 4294967295 and u8(256) after u8(255). A bare number
    // that is too large is refused, not widened to another type.
    const std::pair<std::string_view, const char*> cases[] = {
        {"", "missing value"},
        {"127.0.0.1", "a value is"},           // a text without quotes
        {"Serial", "a value is"},              // a word without quotes
        {"\"open", "closing quote"},
        {"\"bad \\q\"", "unknown escape in a text"},
        {"\"nul \\x00\"", "cannot hold a NUL character (\\x00)"},
        // 22 61 00 62 22: a raw NUL inside the quotes was taken in, though its text could not be
        // written back (it reads as \x00) and the value library would cut the text at the NUL.
        {"\"a\0b\""sv, "cannot hold a NUL character (\\x00)"},
        {"\"\0\""sv, "cannot hold a NUL character"},
        {"\"short \\x4\"", "two hexadecimal digits"},
        {"4294967296", "out of range for u32"},
        {"-2147483649", "out of range for i32"},
        {"99999999999999999999999", "out of range"},
        {"u8(256)", "out of range for u8"},
        {"u16(-1)", "out of range for u16"},
        {"i8(128)", "out of range for i8"},
        {"u16(1.5)", "whole number"},
        {"r32(1e39)", "out of range for r32"},
        {"x16(1)", "unknown type name"},
        {"u16(5", "missing ')'"},
        {"1 2", "unexpected characters"},
        {"\"a\" \"b\"", "unexpected characters"},
        {"1.2.3", "a value is"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        SSettingValue v;
        std::string error;
        EXPECT_FALSE(CSettingsFile::ParseValue(text, v, error));
        // Searching for a part lets the message say more around it, while still telling one kind
        // of failure from another.
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// How line ends are read and written back: each accepted file renders with LF line ends, and the
// rendering reads again and renders to itself.
TEST(CSettingsFileTest, LineEnds)
{
    using namespace std::string_view_literals;
    struct SCase {
        std::string_view text;
        const char* rendered; // nullptr: refused at line 1 with `message`
        const char* message;
    };
    // A line may end in LF, in CR LF, or at the end of the text with or without one CR, and Render
    // ends each of these with LF. Only one CR belongs to the line end: in "# x\r\r\n" the first CR
    // is left over after CR LF is taken off, so the line is refused. A CR further inside a comment
    // stays where it is.
    const SCase cases[] = {
        {"# x\n", "# x\n", ""},
        {"# x\r\n", "# x\n", ""},
        {"# x", "# x\n", ""},
        {"# x\r", "# x\n", ""},
        {"\r\n\r\n", "\n\n", ""},
        {"# a\rb\n", "# a\rb\n", ""}, // a CR inside a comment is the comment's
        {"IEC.Protocol = 104\r\n", "IEC.Protocol = 104\n", ""},
        // 23 20 78 0d 0d 0a: the CR left after taking off CR LF was written back as part of the line
        // and taken for a CR LF line end on the next read, so every write-back lost a CR.
        {"# x\r\r\n", nullptr, "stray CR"},
        {"# x\r\r", nullptr, "stray CR"},
        {"IEC.Protocol = 104\r\r\n", nullptr, "stray CR"},
        {"IEC.Protocol = 104 # c\r\r\r\n", nullptr, "stray CR"},
    };
    for (const SCase& c : cases) {
        // PrintToString shows CR and LF as escapes, so rows that differ only in their line ends
        // can be told apart in a failure report.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        CSettingsFile file;
        std::vector<SSettingsError> errors;
        const bool ok = file.Parse(c.text, "f", errors);
        if (!c.rendered) {
            ASSERT_FALSE(ok);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].line, 1u);
            EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << errors[0].message;
            // The rendering checks must be skipped here, since rendered is a null pointer in these
            // rows and cannot be compared with a string.
            continue;
        }
        ASSERT_TRUE(ok) << errors[0].Text();
        const std::string rendered = file.Render();
        EXPECT_EQ(rendered, c.rendered);
        CSettingsFile again;
        ASSERT_TRUE(again.Parse(rendered, "f", errors));
        // Rendering has to settle after one pass. Otherwise a file that is loaded and saved
        // repeatedly would keep changing without any new setting.
        EXPECT_EQ(again.Render(), rendered);
    }
}

TEST(CSettingsFileTest, ParsesLinesWithCommentsAndBlanks)
{
    CSettingsFile file;
    std::vector<SSettingsError> errors;
    // Eight lines, of which five are settings. The text starts with a UTF-8 byte order mark, mixes
    // CR LF with LF, varies the blanks around '=' and leaves the last line without a line end. One
    // '#' stands inside quotes and must stay in the value, while the one after the closing quote
    // starts a comment.
    const char* text = "\xEF\xBB\xBF# Pelorin settings\r\n"
                       "\n"
                       "   # indented comment\n"
                       "IEC.Protocol = 104   # 104 master\r\n"
                       "IO.Ethernet.MainIP=\"127.0.0.1\"\n"
                       "\tIO.RecoverEnable =  true\n"
                       "IEC.Stations(0).Name = \"Station # one\" # the first station\n"
                       "IO.Log.Filename = \"\"";
    ASSERT_TRUE(file.Parse(text, "pelorin.conf", errors)) << (errors.empty() ? "" : errors[0].Text());
    const std::vector<SSetting> s = file.Settings();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].name, "IEC.Protocol");
    EXPECT_EQ(s[0].value.integer, 104);
    EXPECT_EQ(s[1].name, "IO.Ethernet.MainIP");
    EXPECT_EQ(s[1].value.text, "127.0.0.1");
    EXPECT_EQ(s[2].value.type, ESettingType::I32);
    EXPECT_EQ(s[3].name, "IEC.Stations(0).Name");
    EXPECT_EQ(s[3].value.text, "Station # one");
    // An empty text in quotes is a valid value and keeps its setting. ParseValue refuses an empty
    // input as a missing value.
    EXPECT_EQ(s[4].value.text, "");
    ASSERT_NE(file.Find("iec.protocol"), nullptr); // names compare case-insensitively
    EXPECT_EQ(file.Find("IEC.Missing"), nullptr);
}

TEST(CSettingsFileTest, ErrorsCarryFileAndLine)
{
    const char* text = "IEC.Protocol = 104\n"
                       "IO.Type Serial\n"                   // 2: no '='
                       " = 5\n"                             // 3: no name
                       "IO.Ethernet.MainIP = 127.0.0.1\n"   // 4: unquoted text
                       "io.protocol.x = 1\n"
                       "iec.PROTOCOL = 101\n"               // 6: given twice
                       "IO Type = \"Serial\"\n"             // 7: blank in the name
                       "IO.Log.Filename = \"unterminated\n" // 8
                       "IO.TimeoutMs = 2000 ms\n";          // 9: trailing word
    CSettingsFile file;
    std::vector<SSettingsError> errors;
    ASSERT_FALSE(file.Parse(text, "site.conf", errors));
    std::vector<unsigned> lines;
    for (const SSettingsError& e : errors) lines.push_back(e.line);
    EXPECT_EQ(lines, (std::vector<unsigned>{2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(errors[0].Text(), "site.conf:2: expected 'name = value'");
    EXPECT_NE(errors[3].Text().find("site.conf:6: setting iec.PROTOCOL is given twice (first at line 1)"),
              std::string::npos)
        << errors[3].Text();
    EXPECT_TRUE(file.Empty()); // a failed parse keeps nothing
}

TEST(CSettingsFileTest, ErrorsNeverQuoteTheValue)
{
    // A malformed secret must not end up on the screen through its error message.
    CSettingsFile file;
    std::vector<SSettingsError> errors;
    ASSERT_FALSE(file.Parse("IEC.Ziv.Password = 12x34secret\n", "f", errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Text().find("secret"), std::string::npos) << errors[0].Text();
}

TEST(CSettingsFileTest, AssignKeepsCommentsAndUnchangedLines)
{
    CSettingsFile file;
    std::vector<SSettingsError> errors;
    ASSERT_TRUE(file.Parse("# site A\n"
                           "IO.msTimeout = 3000   # legacy name\n"
                           "IO.RecoverEnable = true\n"
                           "IEC.Protocol = 104 # master\n"
                           "IO.Ethernet.MainIP = \"10.0.0.1\"\n",
                           "f", errors));
    // What the driver writes back: renamed key, changed values, one new setting, in its own order.
    const std::vector<SSetting> back = {
        {"IEC.Protocol", SSettingValue::Integer(ESettingType::U32, 1005)},
        {"IO.Ethernet.MainIP", SSettingValue::Text("10.0.0.1")},
        {"IO.RecoverEnable", SSettingValue::Integer(ESettingType::I32, 0)},
        {"IO.TimeoutMs", SSettingValue::Integer(ESettingType::U32, 3000)},
    };
    // The result tells whether anything changed, so a caller can use it to decide if the file
    // needs saving.
    EXPECT_TRUE(file.Assign(back));
    EXPECT_EQ(file.Render(), "# site A\n"
                             "IO.RecoverEnable = false\n"
                             "IEC.Protocol = 1005 # master\n"
                             "IO.Ethernet.MainIP = \"10.0.0.1\"\n"
                             "IO.TimeoutMs = 3000\n");
    EXPECT_FALSE(file.Assign(back)); // the same settings again change nothing
}

TEST(CSettingsFileTest, RoundTripOfWrittenFile)
{
    CSettingsFile file;
    // Several of these lose their type if only the number is written: 261 has to come back as U16,
    // and 2 as I32 instead of U32. The last entry is a default-constructed value, which must
    // survive as well.
    const std::vector<SSetting> settings = {
        {"IO.Serial.Baudrate", SSettingValue::Integer(ESettingType::U32, 9600)},
        {"IO.Serial.RTS", SSettingValue::Integer(ESettingType::I32, 2)},
        {"IEC.MaxPacketSize", SSettingValue::Integer(ESettingType::U16, 261)},
        {"IEC.Octets.CommonAddress", SSettingValue::Integer(ESettingType::I32, -1)},
        {"IEC.Scale", SSettingValue::Real(ESettingType::R64, 0.001)},
        {"IO.Type", SSettingValue::Text("Ethernet")},
        {"IO.Empty", SSettingValue{}},
    };
    // With no lines to merge into, the settings are added in list order. The loop below relies on
    // that when it compares got[i] with settings[i].
    EXPECT_TRUE(file.Assign(settings));
    CSettingsFile reread;
    std::vector<SSettingsError> errors;
    ASSERT_TRUE(reread.Parse(file.Render(), "f", errors));
    const std::vector<SSetting> got = reread.Settings();
    ASSERT_EQ(got.size(), settings.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(settings[i].name);
        EXPECT_EQ(got[i].name, settings[i].name);
        EXPECT_TRUE(got[i].value.SameAs(settings[i].value));
    }
    EXPECT_EQ(reread.Render(), file.Render());
}

TEST(CSettingsFileTest, SaveReplacesTheFileAndKeepsItsMode)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/pelorin-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/a.conf";
    CSettingsFile file;
    file.Assign({{"IO.Type", SSettingValue::Text("None")}});
    std::string error;
    ASSERT_TRUE(file.Save(path, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // a new file: owner only
    // 0640 differs from the 0600 given to a new file, so the second Save passes only if it takes
    // the mode from the file already there.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    file.Assign({{"IO.Type", SSettingValue::Text("Serial")}});
    ASSERT_TRUE(file.Save(path, error)) << error;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    CSettingsFile loaded;
    std::vector<SSettingsError> errors;
    ASSERT_TRUE(loaded.Load(path, errors));
    ASSERT_NE(loaded.Find("IO.Type"), nullptr);
    EXPECT_EQ(loaded.Find("IO.Type")->text, "Serial");
    ::unlink(path.c_str());
    // rmdir succeeds only on an empty directory. With a.conf removed just above, any other file
    // left by Save makes it fail.
    EXPECT_EQ(::rmdir(dir), 0) << "a temporary file was left behind";
}

TEST(CSettingsFileTest, OnlyARegularFileIsLoadedAndItsProblemIsToldApart)
{
    char dir[] = "/tmp/pelorin-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string bad = std::string(dir) + "/bad.conf";
    { std::ofstream(bad) << "IO.TimeoutMs = 12x\n"; }
    struct SCase {
        std::string path;
        CSettingsFile::ELoad result;
        std::string message;
    };
    // The first two rows must be refused because of what the path is, before its content is read:
    // reading /dev/zero would never reach an end. Their messages carry no line number, whereas the
    // file with the bad value is reported with its line and setting name.
    const SCase cases[] = {
        {dir, CSettingsFile::ELoad::Unreadable, std::string(dir) + ": not usable: it is not a regular file"},
        {"/dev/zero", CSettingsFile::ELoad::Unreadable, "/dev/zero: not usable: it is not a regular file"},
        {bad, CSettingsFile::ELoad::Invalid, bad + ":1: IO.TimeoutMs: "},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path);
        CSettingsFile file;
        std::vector<SSettingsError> errors;
        EXPECT_EQ(file.LoadFile(c.path, errors), c.result);
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the start, so this checks a prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(errors[0].Text().rfind(c.message, 0), 0u) << errors[0].Text();
    }
    ::unlink(bad.c_str());
    ::rmdir(dir);
}

TEST(CSettingsFileTest, LoadOfMissingFileNamesIt)
{
    CSettingsFile file;
    std::vector<SSettingsError> errors;
    ASSERT_FALSE(file.Load("/nonexistent/pelorin.conf", errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Text().rfind("/nonexistent/pelorin.conf: cannot be opened (No such file or directory)", 0), 0u) << errors[0].Text();
}

} // namespace
