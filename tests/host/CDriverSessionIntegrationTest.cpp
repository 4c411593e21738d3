// The host's view of the real driver: instances, tags, browsing and the settings file round trip.
#include "host/CDriverSession.h"

#include "host/CGenericConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Returns the whole file as one string, or an empty string when it cannot be opened, so a missing
// file shows up as a failed text comparison.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Owns a temporary directory for the life of a test. rmdir removes only an empty directory, so the
// files have to be created through Write, which records them for the destructor to unlink first.
struct STempDir {
    STempDir()
    {
        char dir[] = "/tmp/pelorin-host-XXXXXX";
        if (::mkdtemp(dir)) path = dir;
    }
    ~STempDir()
    {
        for (const std::string& f : files) ::unlink(f.c_str());
        ::rmdir(path.c_str());
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string file = path + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the path is returned.
        std::ofstream(file) << text;
        files.push_back(file);
        return file;
    }
    std::string path;
    std::vector<std::string> files;
};

// Runs every TEST_P once per instance mode, each time with a new session that is loaded and opened
// but not started. The driver has to be loaded before Open can create anything from it.
struct SSessionFixture : ::testing::TestWithParam<EInstanceMode> {
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(session.Load(PELORIN_DRIVER_PATH, error)) << error;
        ASSERT_EQ(session.Open(GetParam()), S_OK);
    }
    CDriverSession session;
    STempDir dir;
};

TEST_P(SSessionFixture, StopBeforeStartSucceeds)
{
    // Accepts any success code, not just S_OK.
    EXPECT_TRUE(Succeeded(session.Stop()));
}

// The session is open but Start was never called. Both modes must refuse the read, but they report
// it differently: Instance gives the specific not-started code, while for Flat only the flat mark
// of the result is checked.
TEST_P(SSessionFixture, SpecialTagsOfAStoppedDriverFail)
{
    SIOResult r = session.Read(CTagAddress::Numbers(-1, 0, 0, 4));
    EXPECT_FALSE(r.Succeeded());
    if (GetParam() == EInstanceMode::Instance) {
        EXPECT_EQ(r.hr, kIOErrNotStarted);
    } else {
        EXPECT_TRUE(r.flat);
    }
}

// Follows a tag from its text through Parse to Validate, which fills the descriptor. The first two
// numbers are the same for all these tags, so the table holds only what differs.
TEST_P(SSessionFixture, KitTagsValidateByName)
{
    struct SCase {
        const char* text;
        int n3, n4, type, elements;
        unsigned flags;
    };
    // Columns are n3, n4, type, element count and flags. IO.TalvikEvent, for example, must come
    // back as numbers -1, 0, 0, 1 with type 10, four elements and the not-writable flag. The first
    // two rows differ only in case and must give equal descriptors.
    const SCase cases[] = {
        {"IO.TimeoutMs", 0, 5, 6, 0, 0},
        {"io.timeoutms", 0, 5, 6, 0, 0},
        {"IO.PhysicalLayerStatus", 0, 2, 5, 0, kTagFlagNotWritable},
        {"IO.TalvikEvent", 0, 1, 10, 4, kTagFlagNotWritable},
        {"IO.TAPI.PhoneNumber", 0, 5, 9, 0, 0}, // the setting, not the modem tag
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        CTagAddress tag;
        std::string error;
        ASSERT_TRUE(CTagAddress::Parse(c.text, tag, error));
        SIOTagDescriptor d;
        ASSERT_EQ(session.Validate(tag, d), S_OK);
        EXPECT_EQ(d.m_n1, -1);
        EXPECT_EQ(d.m_n2, 0);
        EXPECT_EQ(d.m_n3, c.n3);
        EXPECT_EQ(d.m_n4, c.n4);
        EXPECT_EQ(d.m_type, c.type);
        EXPECT_EQ(d.m_elementCount, c.elements);
        EXPECT_EQ(d.m_flags, c.flags);
        // Each descriptor is released before the next round declares a new one. An ASSERT above
        // would leave the test before this line.
        d.ReleaseParseBlob();
    }
    SIOTagDescriptor d;
    // Numbers that name no tag must be refused. The release below runs here too, so it has to cope
    // with a descriptor whose validation failed.
    EXPECT_TRUE(Failed(session.Validate(CTagAddress::Numbers(-1, 0, 0, 7), d)));
    d.ReleaseParseBlob();
}

TEST_P(SSessionFixture, BrowseShowsTheKitFolders)
{
    TComPtr<CImportRecorder> recorder = CImportRecorder::Create();
    ASSERT_EQ(session.Import(*recorder), S_OK);
    const std::vector<SImportEntry> entries = recorder->Entries();
    // Guards the index into entries[0] below. Further top-level entries are allowed and not looked
    // at.
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Talvik");
    EXPECT_EQ(entries[0].kind, EIOImportKind::Folder);
    std::vector<std::string> folders;
    for (const SImportEntry& e : entries[0].children) folders.push_back(e.name);
    // Comparing whole vectors checks the order of the folders as well as their names.
    EXPECT_EQ(folders, (std::vector<std::string>{"General", "Modem", "Ethernet", "Parameters", "Statistics"}));
    EXPECT_EQ(recorder->LiveChildTargets(), 0) << "the driver kept a child target";
    EXPECT_EQ(recorder->RefusedItems(), 0u);
    // The event block carries its four fields.
    const SImportEntry& events = entries[0].children[0].children[0];
    EXPECT_EQ(events.itemText, "IO.TalvikEvent");
    ASSERT_EQ(events.children.size(), 4u);
    EXPECT_EQ(events.children[3].name, "EventDescription");
    EXPECT_EQ(events.children[3].elementCount, 3);
}

// A file with no settings gets the driver's defaults, and they are saved to the same file. The
// second half proves that the result is stable: reading the completed file must not trigger
// another write.
TEST_P(SSessionFixture, EmptySettingsAreCompletedAndWrittenBack)
{
    const std::string file = dir.Write("empty.conf", "# nothing yet\n");
    SSettingsHandOver result;
    ASSERT_TRUE(session.UseSettingsFile(file, result)) << result.error;
    EXPECT_TRUE(result.changedByDriver);
    EXPECT_TRUE(result.saved);
    const std::string text = ReadFile(file);
    // rfind with position 0 can match only at the start, so this means "begins with": the user's
    // comment stays on top and the defaults follow it.
    EXPECT_EQ(text.rfind("# nothing yet\n", 0), 0u) << text;
    // Each expected line includes its line end, so that "Port = 1" cannot match a longer value
    // such as "Port = 10".
    for (const char* line : {"IO.TimeoutMs = 2000\n", "IO.RecoverEnable = i32(1)\n", "IO.RecoverPeriodSec = 20\n",
                             "IO.Serial.Port = 1\n", "IO.Serial.Baudrate = 9600\n", "IO.Serial.DataBits = 8\n",
                             "IO.Serial.Parity = 0\n", "IO.Serial.StopBits = 0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
    }
    // Handing the completed file over again changes nothing and writes nothing.
    CDriverSession again;
    // A new session is used so that nothing remembered from the first hand-over can hide a change.
    std::string error;
    ASSERT_TRUE(again.Load(PELORIN_DRIVER_PATH, error)) << error;
    ASSERT_EQ(again.Open(GetParam()), S_OK);
    SSettingsHandOver second;
    ASSERT_TRUE(again.UseSettingsFile(file, second)) << second.error;
    EXPECT_FALSE(second.changedByDriver);
    EXPECT_FALSE(second.saved);
    EXPECT_EQ(ReadFile(file), text);
}

// The old names are replaced and their values kept: IO.msTimeout = 3000 becomes IO.TimeoutMs =
// 3000, and IO.RecoverPeriod = 5 becomes IO.RecoverPeriodSec = 5. The line end expected right
// after 3000 shows that the trailing comment is not carried over.
TEST_P(SSessionFixture, LegacyNamesAreRenamedInTheFile)
{
    const std::string file = dir.Write("legacy.conf", "# old site\n"
                                                      "IO.msTimeout = 3000   # from the old version\n"
                                                      "IO.RecoverPeriod = 5\n"
                                                      "IO.Type = \"None\"\n");
    SSettingsHandOver result;
    ASSERT_TRUE(session.UseSettingsFile(file, result)) << result.error;
    EXPECT_TRUE(result.saved);
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("IO.msTimeout"), std::string::npos) << text;
    // The search text includes " =" because IO.RecoverPeriod alone is also the start of the new
    // name IO.RecoverPeriodSec and would be found there.
    EXPECT_EQ(text.find("IO.RecoverPeriod ="), std::string::npos) << text;
    EXPECT_NE(text.find("IO.TimeoutMs = 3000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("IO.RecoverPeriodSec = 5\n"), std::string::npos) << text;
    // The two untouched lines must now be neighbours, so the renamed settings may not be put back
    // between them.
    EXPECT_NE(text.find("# old site\nIO.Type = \"None\"\n"), std::string::npos) << text;
}

// The same file as in the rename test but without IO.msTimeout. IO.RecoverPeriod then keeps its
// name and no defaults are added, so it is the timeout key that sets off the renaming.
TEST_P(SSessionFixture, SettingsWithoutTheLegacyKeyStayAsGiven)
{
    const std::string original = "IO.RecoverPeriod = 5\nIO.Type = \"None\"\n";
    const std::string file = dir.Write("plain.conf", original);
    SSettingsHandOver result;
    ASSERT_TRUE(session.UseSettingsFile(file, result)) << result.error;
    EXPECT_FALSE(result.changedByDriver);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(ReadFile(file), original);
}

TEST_P(SSessionFixture, ABadFileIsNotHandedOver)
{
    const std::string file = dir.Write("bad.conf", "IO.Type = Serial\n");
    SSettingsHandOver result;
    EXPECT_FALSE(session.UseSettingsFile(file, result));
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].line, 1u);
    EXPECT_FALSE(result.handedOver);
    EXPECT_EQ(session.SettingsValue(), HVALUE{});
}

INSTANTIATE_TEST_SUITE_P(Modes, SSessionFixture, ::testing::Values(EInstanceMode::Instance, EInstanceMode::Flat),
                         [](const ::testing::TestParamInfo<EInstanceMode>& p) {
                             // googletest puts this text into the test name in place of an index,
                             // and the names must be unique. A third mode would need its own name
                             // here, as everything but Flat is called Instance.
                             return p.param == EInstanceMode::Flat ? "Flat" : "Instance";
                         });

TEST(CDriverSessionIntegrationTest, InstancesOfOneHostShareItsRegistry)
{
    CDriverSession session;
    std::string error;
    ASSERT_TRUE(session.Load(PELORIN_DRIVER_PATH, error)) << error;
    ASSERT_EQ(session.Open(EInstanceMode::Instance), S_OK);
    // A second instance bound to the same host object is independent of the first.
    IIODriverInstance* second = nullptr;
    // Goes past the session straight to the driver's export, with the session's own host object.
    // Success is 1 here, not S_OK.
    ASSERT_EQ(session.Library().CreateDriverInstance(session.HostObject()->AsUnknown(), &second), 1);
    auto held = TComPtr<IIODriverInstance>::Attach(second);
    TComPtr<IIODriverInstance> first;
    ASSERT_EQ(session.Instance(first), S_OK);
    EXPECT_NE(first.Get(), second);
    // Both references are dropped before Close, so that no instance held by the test can keep
    // anything registered when the count is taken.
    held.Reset();
    first.Reset();
    session.Close();
    // The host object is still used after Close, so closing the session must not take it away.
    EXPECT_EQ(session.HostObject()->ServiceCount(), 0u); // nothing of the driver is left in the host
}

} // namespace
