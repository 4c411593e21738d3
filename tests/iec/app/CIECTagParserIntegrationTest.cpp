// Tag addresses through the real road: libpelorin.so loaded by the host's CDriverSession and started
// offline, each tag validated through the instance's IIOParseTag and its blob read back through the
// blob's own interface; each refused tag also read through drvIO the way a host does, with the same
// code and its "Validate = ERROR" line in the driver's log.
#include "host/CDriverSession.h"
#include "iec/app/IIECCommandBlob.h"
#include "iec/app/IIECGlobalParseBlob.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "iec/app/SIECAddressRecord.h"
#include "kit/IIOParseTag.h"
#include "kit/TComPtr.h"
#include "platform/Format.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a table of tag texts and numbers against started drivers and compares one line of text per
// tag, so that a mismatch shows the whole blob content at once. A CDriver writes its settings into
// a CFolder, loads and starts a session and keeps the instance's tag parser; the folder has to
// outlive it. Refusals are also counted in the driver's log, as a difference between two readings,
// because many rows share one log. Further tests read, write and advise tags through the session,
// and the last one runs the host program as a child process and searches its output.
std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty text and no error, so a log that does not exist
    // yet simply counts as holding no lines.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Counts matches that do not overlap, going on behind the end of the last one. The text looked for
// must not be empty: an empty one is found again at the same place and the loop would not end.
std::size_t CountOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// A private folder, removed with what was written into it.
class CFolder {
public:
    CFolder()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal. If it fails, m_path stays empty and the destructor
        // leaves out the rmdir.
        char pattern[] = "/tmp/pelorin-tags-XXXXXX";
        if (::mkdtemp(pattern)) m_path = pattern;
    }
    // Not copyable, since two destructors would otherwise remove the same folder.
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;
    ~CFolder()
    {
        // The files go first because rmdir removes only an empty folder. A file created here
        // without going through Name() is not in the list and would keep the folder in place.
        for (const std::string& file : m_files) ::unlink(file.c_str());
        if (!m_path.empty()) ::rmdir(m_path.c_str());
    }
    // Only registers the path for removal and creates nothing. That suits the log file, which the
    // driver creates itself; if it never does, the unlink fails and its result is ignored.
    std::string Name(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = Name(name);
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the path is handed to a driver or to the host program.
        std::ofstream(path) << text;
        return path;
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// Both values go into the settings file and also into the names of the driver's files.
struct SDriverSettings {
    unsigned protocol = 104;
    bool callbacks = true;
};

// One driver started offline, logging into the folder.
class CDriver {
public:
    CDriver(CFolder& folder, const SDriverSettings& settings)
    {
        // Protocol and callback switch are part of the name so that two drivers can share a
        // folder: TagSyntax gets driver-104-1.log and driver-104-0.log. Two drivers with equal
        // settings in one folder would write to the same files.
        m_log = folder.Name(platform::Format("driver-%u-%d.log", settings.protocol, settings.callbacks ? 1 : 0));
        // The tests depend on some of these values: the timeout of 4 is read back as a setting
        // tag, and the password is searched for in the log, where it must not appear.
        const std::string text = platform::Format("IO.StartOffline = true\n"
                                                  "IO.Type = \"None\"\n"
                                                  "IO.Log.Enable = true\n"
                                                  "IO.Log.Filename = \"%s\"\n"
                                                  "IEC.Protocol = %u\n"
                                                  "IEC.EnableCallbacks = %s\n"
                                                  "IEC.AppTimeout = 4\n"
                                                  "IEC.Ziv.Password = 4321\n",
                                                  m_log.c_str(), settings.protocol, settings.callbacks ? "true" : "false");
        const std::string file = folder.Write(platform::Format("driver-%u-%d.conf", settings.protocol,
                                                               settings.callbacks ? 1 : 0),
                                              text);
        std::string error;
        // The steps depend on each other, and && stops at the first that fails: load, open, hand
        // over the settings, start. A constructor cannot report a failure to gtest by a return
        // value, so it is kept in m_loaded for Ready().
        m_loaded = session.Load(PELORIN_DRIVER_PATH, error) && session.Open(EInstanceMode::Instance) == S_OK;
        SSettingsHandOver handOver;
        m_loaded = m_loaded && session.UseSettingsFile(file, handOver) && session.Start() == S_OK;
        TComPtr<IIODriverInstance> instance;
        // The result of QueryInterface is dropped on purpose, because Ready() tests the pointer
        // that it fills.
        if (m_loaded && Succeeded(session.Instance(instance))) {
            (void)instance->QueryInterface(IID_IIOParseTag, reinterpret_cast<void**>(m_parser.Put()));
        }
    }

    // Has to be asserted before Validate(), which uses m_parser without a check of its own.
    bool Ready() const { return m_loaded && m_parser; }
    // Validate as the host calls it: the descriptor as drvIO starts it.
    HRESULT Validate(const std::u16string& device, const std::u16string& item, std::int16_t n1, std::int16_t n2,
                     std::uint16_t n3, std::uint16_t n4, std::uint16_t count, SIOTagDescriptor& tag)
    {
        tag.m_type = kTagTypeValueHandle;
        tag.m_elementCount = count;
        tag.m_n1 = n1;
        tag.m_n2 = n2;
        tag.m_n3 = n3;
        tag.m_n4 = n4;
        tag.m_flags = 0;
        // Overwrites the pointer without releasing it, so the descriptor passed in must not hold a
        // blob. What is found here after the call was put there by the parser and is for the
        // caller to release.
        tag.m_parseBlob = nullptr;
        // An empty text in a row means that the tag has no such text, and the parser gets null for
        // it. The rows made of numbers only therefore pass null twice.
        return m_parser->Validate(device.empty() ? nullptr : device.c_str(), item.empty() ? nullptr : item.c_str(),
                                  &tag);
    }
    std::string Log() const { return ReadFile(m_log); }

    // Declared before m_parser on purpose: members are destroyed in reverse order, so the parser's
    // reference is released while the session that loaded the library still exists.
    CDriverSession session;

private:
    std::string m_log;
    bool m_loaded = false;
    TComPtr<IIOParseTag> m_parser;
};

// Writes only the parts that the record says it has, so that 5 and 5.0 would give different texts.
std::string AddressText(const SIECAddressRecord& address)
{
    std::string text = std::to_string(address.first);
    if (address.hasSecond) text += "." + std::to_string(address.second);
    if (address.hasThird) text += "." + std::to_string(address.third);
    return text;
}

// The IOA of the address for 1, 2 and 3 IOA octets ("-" where it does not compose).
std::string IoaText(const SIECAddressRecord& address)
{
    std::string text;
    for (std::uint32_t octets = 1; octets <= 3; ++octets) {
        std::uint32_t ioa = 0;
        if (!text.empty()) text += "/";
        // The first part moves up with the number of octets: 1.2 does not compose with 1 octet,
        // gives 1 * 256 + 2 = 258 with 2 and 1 * 65536 + 2 = 65538 with 3, hence "-/258/65538".
        // Three parts need 3 octets: 1.2.3 is 65536 + 512 + 3 = 66051.
        text += AddressRecordToIoa(octets, address, ioa) ? std::to_string(ioa) : std::string("-");
    }
    return text;
}

// What a validation gave, in one line: the code of a failure, else what the blob holds.
std::string Outcome(HRESULT hr, const SIOTagDescriptor& tag)
{
    IIOParseBlob* blob = tag.m_parseBlob;
    if (Failed(hr)) {
        // A refused tag must leave the descriptor zeroed, including the numbers the host put in:
        // the row with N2 = 3 has to come back with N2 = 0. Otherwise the added words make the
        // line differ from the bare code in the row.
        const bool cleared = !blob && tag.m_type == 0 && tag.m_elementCount == 0 && tag.m_n1 == 0 && tag.m_n2 == 0 &&
                             tag.m_n3 == 0 && tag.m_n4 == 0 && tag.m_flags == 0;
        return platform::Format("%08X%s", static_cast<unsigned>(hr), cleared ? "" : " (descriptor not cleared)");
    }
    // Success without a blob is a regular outcome for tags given by numbers, such as a block read.
    if (!blob) return platform::Format("none N1=%d", static_cast<int>(tag.m_n1));
    TComPtr<IIECObjectIOBlob> object;
    TComPtr<IIECCommandBlob> command;
    TComPtr<IIECGlobalParseBlob> setting;
    // The kind of blob is found by asking for one interface after the other. The local pointers
    // release only the references they got here; the descriptor keeps its own for the caller to
    // release.
    if (Succeeded(blob->QueryInterface(IID_IIECObjectIOBlob, reinterpret_cast<void**>(object.Put())))) {
        const SIECObjectIOData& data = *object->GetData();
        // N1 is signed and the station is not, so station 65534 shows as N1=-2 st=65534 (65534 -
        // 65536 = -2). The strings made inside the call live until the full expression ends, which
        // is long enough for their c_str().
        return platform::Format("obj N1=%d st=%s type=%d addr=%s flags=%u ioa=%s", static_cast<int>(tag.m_n1),
                                data.hasStation ? std::to_string(data.station).c_str() : "-", data.typeCode,
                                AddressText(data.address).c_str(), static_cast<unsigned>(data.sendFlags),
                                IoaText(data.address).c_str());
    }
    if (Succeeded(blob->QueryInterface(IID_IIECCommandBlob, reinterpret_cast<void**>(command.Put())))) {
        const SIECCommandData& data = *command->GetData();
        return platform::Format("cmd N1=%d st=%s type=%d addr=%s action=%d qual=%d", static_cast<int>(tag.m_n1),
                                data.hasStation ? std::to_string(data.station).c_str() : "-",
                                static_cast<int>(data.commandType), AddressText(data.address).c_str(),
                                static_cast<int>(data.action), static_cast<int>(data.qualifier));
    }
    // Nothing but N1 is printed for a setting, so these rows prove the kind of blob and not which
    // setting was found.
    if (Succeeded(blob->QueryInterface(IID_IIECGlobalParseBlob, reinterpret_cast<void**>(setting.Put())))) {
        return platform::Format("set N1=%d", static_cast<int>(tag.m_n1));
    }
    return "an unknown blob";
}

// The callbacks field picks which of the two drivers validates the row, and expected is compared
// with the whole line that Outcome gives. A count of 0 also means that the later read through
// drvIO is not a block read.
struct SRow {
    const char* what;
    std::u16string device;
    std::u16string item;
    std::int16_t n1, n2;
    std::uint16_t n3, n4, count;
    bool callbacks;
    const char* expected;
};

std::u16string Repeat(char16_t c, std::size_t n)
{
    return std::u16string(n, c);
}

// The rows: device, item, N1 to N4, element count, the driver with callbacks (104), and the outcome.
std::vector<SRow> Rows()
{
    // Blanks around a text are dropped however many there are, while a blank after the colon, as
    // in "SP: 100", is refused. The long rows check that length alone neither breaks the parser
    // nor changes the code.
    const std::u16string blanks = Repeat(u' ', 10000);
    // The code tells which input was refused: 8004E006 the device text, E007 the item text, E008 a
    // station given both in a text and in N1, E009 to E00B the numbers N2, N3 and N4 next to
    // texts, E00C the element count. Where several are wrong, the row with N2, N3 and N4 all set
    // expects the code of N2. For tags of numbers only, N2 leads to the send flags that an item
    // text gives by its last character: 6 gives 1 like "!", 5 gives 2 like "=", and 4 or 7 gives 3
    // like "<".
    return {
        // Objects.
        {"station in the device text", u"7", u"SP:100", 0, 0, 0, 0, 0, true,
         "obj N1=7 st=7 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"station as item prefix", u"", u"7:SP:100", 0, 0, 0, 0, 0, true,
         "obj N1=7 st=7 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"station from N1", u"", u"SP:100", 3, 0, 0, 0, 0, true,
         "obj N1=3 st=3 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"device with colon", u"7:", u"DP:1", 0, 0, 0, 0, 0, true, "obj N1=7 st=7 type=15 addr=1 flags=0 ioa=1/1/1"},
        {"two parts and a flag", u"", u"MEf:1.2!", 0, 0, 0, 0, 0, true,
         "obj N1=0 st=0 type=20 addr=1.2 flags=1 ioa=-/258/65538"},
        {"three parts", u"", u"ST:1.2.3", 0, 0, 0, 0, 0, true, "obj N1=0 st=0 type=16 addr=1.2.3 flags=0 ioa=-/-/66051"},
        {"largest address", u"", u"BO:16777215=", 0, 0, 0, 0, 0, true,
         "obj N1=0 st=0 type=17 addr=16777215 flags=2 ioa=-/-/16777215"},
        {"interrogation only", u"", u"MEn:65535<", 0, 0, 0, 0, 0, true,
         "obj N1=0 st=0 type=18 addr=65535 flags=3 ioa=-/65535/65535"},
        {"any case", u"", u"mes:5", 0, 0, 0, 0, 0, true, "obj N1=0 st=0 type=19 addr=5 flags=0 ioa=5/5/5"},
        {"no colon", u"", u"SP100", 0, 0, 0, 0, 0, true, "obj N1=0 st=0 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"blank before the colon", u"", u"SP :100", 0, 0, 0, 0, 0, true,
         "obj N1=0 st=0 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"blanks around both texts", u"  7  ", u"  SP:100  ", 0, 0, 0, 0, 0, true,
         "obj N1=7 st=7 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"blank after the station prefix", u"", u"7: SP:100", 0, 0, 0, 0, 0, true,
         "obj N1=7 st=7 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"count 1", u"", u"SP:100", 0, 0, 0, 0, 1, true, "obj N1=0 st=0 type=14 addr=100 flags=0 ioa=100/100/100"},
        {"largest text station", u"65534", u"SP:1", 0, 0, 0, 0, 0, true,
         "obj N1=-2 st=65534 type=14 addr=1 flags=0 ioa=1/1/1"},
        {"10,000 blanks around", u"", blanks + u"SP:1" + blanks, 0, 0, 0, 0, 0, true,
         "obj N1=0 st=0 type=14 addr=1 flags=0 ioa=1/1/1"},
        // Command names without an action are objects of the command's type code.
        {"command name as object", u"", u"SC:5", 0, 0, 0, 0, 0, true, "obj N1=0 st=0 type=0 addr=5 flags=0 ioa=5/5/5"},
        {"command name, 1 is no action", u"", u"SC:5.1", 0, 0, 0, 0, 0, true,
         "obj N1=0 st=0 type=0 addr=5.1 flags=0 ioa=-/1281/327681"},
        {"command as object, count 2", u"", u"SCt:5", 0, 0, 0, 0, 2, true,
         "obj N1=0 st=0 type=7 addr=5 flags=0 ioa=5/5/5"},
        // Commands.
        {"execute short pulse", u"", u"SEnt:5.Execute(ShortPulse)", 0, 0, 0, 0, 0, true,
         "cmd N1=0 st=0 type=10 addr=5 action=1 qual=1"},
        {"select", u"", u"SEn:5.Select", 0, 0, 0, 0, 0, true, "cmd N1=0 st=0 type=3 addr=5 action=0 qual=0"},
        {"deactivate, station", u"9", u"DCt:1.2.Deactivate(LongPulse)", 0, 0, 0, 0, 0, true,
         "cmd N1=9 st=9 type=8 addr=1.2 action=2 qual=2"},
        {"persistent output, any case", u"", u"cbot:7.execute(persistentoutput)", 0, 0, 0, 0, 1, true,
         "cmd N1=0 st=0 type=13 addr=7 action=1 qual=3"},
        // Settings.
        {"setting", u"", u"IEC.AppTimeout", 0, 0, 0, 0, 0, true, "set N1=0"},
        {"setting, any case", u"", u"iec.apptimeout", 0, 0, 0, 0, 0, true, "set N1=0"},
        {"secret setting", u"", u"IEC.Ziv.Password", 0, 0, 0, 0, 0, true, "set N1=0"},
        // Numbers only: event reads get an object blob while callbacks are on.
        {"event read, class 1", u"", u"", 2, 6, 30, 17, 0, true, "obj N1=2 st=2 type=14 addr=17 flags=1 ioa=17/17/17"},
        {"event read, class 2, MEf CP24", u"", u"", 2, 5, 14, 3, 0, true,
         "obj N1=2 st=2 type=20 addr=3 flags=2 ioa=3/3/3"},
        {"event read, interrogation only", u"", u"", 2, 4, 1, 3, 0, true,
         "obj N1=2 st=2 type=14 addr=3 flags=3 ioa=3/3/3"},
        {"event read with auto reset", u"", u"", 2, 7, 3, 3, 0, true, "obj N1=2 st=2 type=15 addr=3 flags=3 ioa=3/3/3"},
        {"event read of a type without code", u"", u"", 2, 6, 21, 17, 0, true,
         "obj N1=2 st=2 type=-1 addr=17 flags=1 ioa=17/17/17"},
        {"event read of type 0", u"", u"", 2, 6, 0, 17, 0, true, "obj N1=2 st=2 type=-1 addr=17 flags=1 ioa=17/17/17"},
        {"event read without callbacks", u"", u"", 2, 6, 30, 17, 0, false, "none N1=2"},
        {"block read", u"", u"", 2, 1, 30, 17, 4, true, "none N1=2"},
        // Refused.
        {"blank after the colon", u"", u"SP: 100", 0, 0, 0, 0, 0, true, "8004E007"},
        {"N2 with texts", u"", u"SP:100", 0, 3, 0, 0, 0, true, "8004E009"},
        {"N3 with texts", u"", u"SP:100", 0, 0, 1, 0, 0, true, "8004E00A"},
        {"N4 with texts", u"", u"SP:100", 0, 0, 0, 1, 0, true, "8004E00B"},
        {"N2 before N3 and N4", u"7", u"SP:100", 0, 1, 1, 1, 0, true, "8004E009"},
        {"station in the device text and N1", u"7", u"SP:100", 3, 0, 0, 0, 0, true, "8004E008"},
        {"station as prefix and N1", u"", u"7:SP:100", 3, 0, 0, 0, 0, true, "8004E008"},
        {"station in both texts", u"7", u"7:SP:100", 0, 0, 0, 0, 0, true, "8004E007"},
        {"object, count 2", u"", u"SP:100", 0, 0, 0, 0, 2, true, "8004E00C"},
        {"command, count 2", u"", u"SEnt:5.Execute", 0, 0, 0, 0, 2, true, "8004E00C"},
        {"device abc", u"abc", u"SP:1", 0, 0, 0, 0, 0, true, "8004E006"},
        {"device 7:x", u"7:x", u"SP:1", 0, 0, 0, 0, 0, true, "8004E006"},
        {"device 65535 would be a kit tag", u"65535", u"SP:1", 0, 0, 0, 0, 0, true, "8004E006"},
        {"device 65536", u"65536", u"SP:1", 0, 0, 0, 0, 0, true, "8004E006"},
        {"device, blank before colon", u"7 :", u"SP:1", 0, 0, 0, 0, 0, true, "8004E006"},
        {"prefix 65535 would be a kit tag", u"", u"65535:SP:1", 0, 0, 0, 0, 0, true, "8004E007"},
        {"prefix, blank before colon", u"", u"7 :SP:1", 0, 0, 0, 0, 0, true, "8004E007"},
        {"setting prefix alone", u"", u"IEC.", 0, 0, 0, 0, 0, true, "8004E007"},
        {"unknown setting", u"", u"IEC.NoSuch", 0, 0, 0, 0, 0, true, "8004E007"},
        {"indexed setting", u"", u"IEC.Stations(0).Name", 0, 0, 0, 0, 0, true, "8004E007"},
        {"setting with a station", u"7", u"IEC.AppTimeout", 0, 0, 0, 0, 0, true, "8004E007"},
        {"no address", u"", u"SP:", 0, 0, 0, 0, 0, true, "8004E007"},
        {"letters for the address", u"", u"SP:abc", 0, 0, 0, 0, 0, true, "8004E007"},
        {"four parts", u"", u"SP:1.2.3.4", 0, 0, 0, 0, 0, true, "8004E007"},
        {"first part above 255 with a second", u"", u"SP:256.1", 0, 0, 0, 0, 0, true, "8004E007"},
        {"second part above 255 with a third", u"", u"SP:1.256.1", 0, 0, 0, 0, 0, true, "8004E007"},
        {"address of 2^24", u"", u"SP:16777216", 0, 0, 0, 0, 0, true, "8004E007"},
        {"address above 32 bits", u"", u"SP:4294967296", 0, 0, 0, 0, 0, true, "8004E007"},
        {"two dots", u"", u"SP:1..2", 0, 0, 0, 0, 0, true, "8004E007"},
        {"two flags", u"", u"SP:1!!", 0, 0, 0, 0, 0, true, "8004E007"},
        {"text after a blank", u"", u"SP:100 x", 0, 0, 0, 0, 0, true, "8004E007"},
        {"unknown type", u"", u"XY:1", 0, 0, 0, 0, 0, true, "8004E007"},
        {"unknown qualifier", u"", u"SEnt:5.Execute(Bogus)", 0, 0, 0, 0, 0, true, "8004E007"},
        {"unknown action", u"", u"SEnt:5.Bogus", 0, 0, 0, 0, 0, true, "8004E007"},
        {"text after the action", u"", u"SC:5.Executed", 0, 0, 0, 0, 0, true, "8004E007"},
        {"full-width digits", u"", u"SP:\uFF11\uFF10\uFF10", 0, 0, 0, 0, 0, true, "8004E007"},
        {"full-width device", u"\uFF17", u"SP:1", 0, 0, 0, 0, 0, true, "8004E006"},
        {"lone surrogate in the item", u"", std::u16string(u"SP:100") + char16_t{0xD800}, 0, 0, 0, 0, 0, true,
         "8004E007"},
        {"lone surrogate as device", std::u16string(1, char16_t{0xDC00}), u"SP:1", 0, 0, 0, 0, 0, true, "8004E006"},
        {"10,000 digits", u"", u"SP:" + Repeat(u'1', 10000), 0, 0, 0, 0, 0, true, "8004E007"},
        {"10,000 digit station", u"", Repeat(u'7', 10000) + u":SP:1", 0, 0, 0, 0, 0, true, "8004E007"},
    };
}

// gtest builds a new fixture for each test, so the tests do not see each other's logs. The drivers
// are locals of the test body and are gone before the fixture removes the folder.
class CIECTagParserIntegrationTest : public ::testing::Test {
protected:
    CFolder m_folder;
};

TEST_F(CIECTagParserIntegrationTest, TagSyntax)
{
    CDriver withCallbacks(m_folder, {104, true});
    // Differs from the first driver only in the callback switch, which decides whether an event
    // read by numbers gets an object blob or none.
    CDriver withoutCallbacks(m_folder, {104, false});
    ASSERT_TRUE(withCallbacks.Ready());
    ASSERT_TRUE(withoutCallbacks.Ready());

    for (const SRow& row : Rows()) {
        SCOPED_TRACE(row.what);
        CDriver& driver = row.callbacks ? withCallbacks : withoutCallbacks;
        SIOTagDescriptor tag{};
        // Taken before the call because earlier rows have already logged the same codes; 8004E007
        // alone is expected by many rows.
        const std::string before = driver.Log();
        const HRESULT hr = driver.Validate(row.device, row.item, row.n1, row.n2, row.n3, row.n4, row.count, tag);
        EXPECT_EQ(Outcome(hr, tag), row.expected);
        // Outcome only looked at the blob, so it is released here, after the comparison and before
        // the continue, for accepted and refused rows alike.
        tag.ReleaseParseBlob();
        if (Succeeded(hr)) continue;

        // The same tag read as a host does it: validated on the way, the same code, logged each time.
        const std::string line = platform::Format("Validate = ERROR (%08X)", static_cast<unsigned>(hr));
        // The file is read right after the call, so the check also needs the driver to have
        // written its line out by the time Validate returns.
        const std::string afterValidate = driver.Log();
        EXPECT_EQ(CountOf(afterValidate, line), CountOf(before, line) + 1) << line;
        CTagAddress address;
        // A lone surrogate has no valid UTF-8 form, so drvIO may get a different text from the one
        // validated above; the code must be the same all the same.
        address.m_device = platform::ToUtf8(row.device);
        address.m_item = platform::ToUtf8(row.item);
        address.m_n1 = row.n1;
        address.m_n2 = row.n2;
        address.m_n3 = row.n3;
        address.m_n4 = row.n4;
        // A count of 0 stands for a plain read. The refused rows with count 2 become block reads
        // of two elements, which is how the count reaches the validation again.
        address.m_block = row.count != 0;
        address.m_blockSize = row.count;
        const SIOResult read = driver.session.Read(address);
        EXPECT_EQ(read.hr, hr);
        // Two more than before the row: one line from the direct validation and one from the
        // validation inside the read.
        EXPECT_EQ(CountOf(driver.Log(), line), CountOf(before, line) + 2) << line;
    }
}

TEST_F(CIECTagParserIntegrationTest, SettingTagsWorkOnTheRunningCopy)
{
    CDriver driver(m_folder, {104, false});
    ASSERT_TRUE(driver.Ready());
    const CTagAddress timeout = [] {
        CTagAddress tag;
        tag.m_item = "IEC.AppTimeout";
        return tag;
    }();

    SIOResult read = driver.session.Read(timeout);
    // Fatal, because the value is taken from the result in the next lines and a failed read need
    // not have one.
    ASSERT_EQ(read.hr, S_OK);
    std::uint32_t number = 0;
    ASSERT_TRUE(hvGetU32(read.value.Get(), &number));
    EXPECT_EQ(number, 4u);

    // Holds the handle made by hvCreate and releases it at the end of the test, also when an
    // assertion leaves early; Get() only lends it to the calls.
    ReleaseHeldHVALUE nine(hvCreate());
    ASSERT_TRUE(hvSetU32(nine.Get(), 9));
    EXPECT_EQ(driver.session.Write(timeout, nine.Get()).hr, S_OK);
    read = driver.session.Read(timeout);
    ASSERT_EQ(read.hr, S_OK);
    ASSERT_TRUE(hvGetU32(read.value.Get(), &number));
    // The 9 can only come from the write, as the settings file gave 4.
    EXPECT_EQ(number, 9u);

    // The host's settings value keeps what the host gave.
    std::vector<SSetting> settings;
    std::string error;
    ASSERT_TRUE(driver.session.CurrentSettings(settings, error)) << error;
    // Without this flag a list that lacks the setting would pass, since the loop would then
    // compare nothing.
    bool found = false;
    for (const SSetting& setting : settings) {
        if (setting.name != "IEC.AppTimeout") continue;
        found = true;
        // Still 4 although the running driver now answers 9: a write to the tag does not reach the
        // settings value that the host keeps.
        EXPECT_EQ(setting.value.integer, 4);
    }
    EXPECT_TRUE(found);

    // A value the setting cannot hold changes nothing.
    ReleaseHeldHVALUE text(hvCreate());
    ASSERT_TRUE(hvSetSTR(text.Get(), "soon"));
    EXPECT_FALSE(driver.session.Write(timeout, text.Get()).Succeeded());
    read = driver.session.Read(timeout);
    // The variable still holds 9 from the read before, so the assertion on hvGetU32 is what proves
    // that it was filled again.
    ASSERT_TRUE(hvGetU32(read.value.Get(), &number));
    EXPECT_EQ(number, 9u);
}

TEST_F(CIECTagParserIntegrationTest, SecretSettingIsWrittenButNeverRead)
{
    CDriver driver(m_folder, {104, false});
    ASSERT_TRUE(driver.Ready());
    CTagAddress secret;
    secret.m_item = "IEC.Ziv.Password";

    SIOResult read = driver.session.Read(secret);
    EXPECT_EQ(read.hr, E_FAIL);
    EXPECT_EQ(read.errorText, "Secret parameters cannot be read");

    ReleaseHeldHVALUE code(hvCreate());
    // A number of its own, different from the one in the settings file, so that the log can be
    // searched for the two separately.
    ASSERT_TRUE(hvSetU32(code.Get(), 987654));
    EXPECT_EQ(driver.session.Write(secret, code.Get()).hr, S_OK);
    // Leading blanks and lower case still name the same setting, so this spelling must not get
    // round the refusal to read it.
    secret.m_item = "  iec.ziv.password";
    read = driver.session.Read(secret);
    EXPECT_EQ(read.hr, E_FAIL);
    EXPECT_EQ(read.errorText, "Secret parameters cannot be read");

    // Read last, so that it covers the start, both refused reads and the write. The write has to
    // be logged with <hidden> in place of the value, and neither secret number may occur anywhere
    // in the text.
    const std::string log = driver.Log();
    EXPECT_NE(log.find("WriteValue <hidden> = SUCCESS"), std::string::npos) << log;
    EXPECT_EQ(log.find("987654"), std::string::npos) << log;
    EXPECT_EQ(log.find("4321"), std::string::npos) << log;
}

// Host-cache callbacks: only information-object tags, only in the roles 101, 104 and 1003 with
// callbacks enabled (an advise that no station serves yet waits and succeeds).
TEST_F(CIECTagParserIntegrationTest, CallbacksServeObjectTagsOfTheCallbackRoles)
{
    struct SCase {
        const char* what;
        SDriverSettings settings;
        const char* item;
        std::int16_t n1, n2;
        std::uint16_t n3, n4;
        HRESULT hr;
    };
    // The last three cases use an object tag that is served under 104 with callbacks on, so only
    // the switch or the role can be the cause of E_FAIL. The two cases with numbers differ in N2
    // alone as far as the tag goes: 6 is served and the block read with 1 is not.
    const SCase cases[] = {
        {"object tag, 104", {104, true}, "7:SP:100", 0, 0, 0, 0, S_OK},
        {"event read, 104", {104, true}, "", 2, 6, 30, 17, S_OK},
        {"object tag, 101", {101, true}, "SP:100", 0, 0, 0, 0, S_OK},
        {"object tag, 1003", {1003, true}, "MEf:1.2", 0, 0, 0, 0, S_OK},
        {"command tag", {104, true}, "SEnt:5.Execute", 0, 0, 0, 0, E_FAIL},
        {"setting tag", {104, true}, "IEC.AppTimeout", 0, 0, 0, 0, E_FAIL},
        {"block read", {104, true}, "", 2, 1, 30, 17, E_FAIL},
        {"callbacks off", {104, false}, "7:SP:100", 0, 0, 0, 0, E_FAIL},
        {"controlled role", {1005, true}, "7:SP:100", 0, 0, 0, 0, E_FAIL},
        {"102", {102, true}, "7:SP:100", 0, 0, 0, 0, E_FAIL},
    };
    std::uint32_t id = 1;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFolder folder;
        // The folder is declared first, so the driver is destroyed before its log is removed. A
        // new driver is needed because protocol and callbacks are settings read at start.
        CDriver driver(folder, c.settings);
        // The driver has to start even in the roles that serve no callbacks, so that the E_FAIL
        // below comes from Advise and not from a failed start.
        ASSERT_TRUE(driver.Ready());
        CTagAddress tag;
        tag.m_item = c.item;
        tag.m_n1 = c.n1;
        tag.m_n2 = c.n2;
        tag.m_n3 = c.n3;
        tag.m_n4 = c.n4;
        EXPECT_EQ(driver.session.Advise(tag, id, 100), c.hr);
        if (Succeeded(c.hr)) {
            // Only an accepted advise leaves something to withdraw under this id.
            EXPECT_EQ(driver.session.Unadvise(id), S_OK);
        }
        // Counted up after refused cases as well, so no two cases share an id.
        ++id;
    }
}

// The exit code stays -1 if the program could not be run through the pipe or was ended by a
// signal.
struct SRun {
    int exitCode = -1;
    std::string output;
};

SRun RunHost(const std::string& arguments)
{
    SRun run;
    // popen captures standard output only, so 2>&1 adds the error messages to the text that is
    // searched. The line goes through a shell, so the caller must quote arguments that contain
    // blanks.
    const std::string command = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host --driver " + PELORIN_DRIVER_PATH +
                                " " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // The loop above reads to the end of the output first, so the child is not stopped by a full
    // or closed pipe. pclose then waits for it and returns a wait status, from which the exit code
    // still has to be taken.
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(CIECTagParserIntegrationTest, HostProgramShowsTagsOffline)
{
    const std::string settings = m_folder.Write("offline.conf", "IO.StartOffline = true\n"
                                                                "IEC.Protocol = 104\n"
                                                                "IEC.AppTimeout = 4\n"
                                                                "IEC.Ziv.Password = 4321\n");
    // Single quotes keep 'SP: 100' together as one argument. The two lines that begin with a dash
    // are those that end in an error, and the run must still exit with 0.
    const std::string script = m_folder.Write("tags.script", "start\n"
                                                             "validate '7:SP:100'\n"
                                                             "read IEC.AppTimeout\n"
                                                             "write IEC.AppTimeout 9\n"
                                                             "read IEC.AppTimeout\n"
                                                             "- read IEC.Ziv.Password\n"
                                                             "- read 'SP: 100'\n"
                                                             "stop\n");
    const SRun run = RunHost("--settings " + settings + " run " + script);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string& out = run.output;
    // The 7 of the item prefix has to appear as N1, the first of the four numbers.
    EXPECT_NE(out.find("'7:SP:100' -> 7.0.0.0 type 0, elements 0, flags 0, with a parse blob\n"), std::string::npos)
        << out;
    const std::size_t first = out.find("'IEC.AppTimeout' = ");
    ASSERT_NE(first, std::string::npos) << out;
    // Takes the two characters behind the closing bracket. With the line end included, 4 must be
    // the whole number and not the start of a longer one such as 42.
    EXPECT_EQ(out.substr(out.find(") ", first) + 2, 2), "4\n") << out;
    EXPECT_NE(out.find(") 9: OK\n"), std::string::npos) << out;
    // Starts one character further on so that it finds the read after the write and not the first
    // one again.
    const std::size_t second = out.find("'IEC.AppTimeout' = ", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find(") ", second) + 2, 2), "9\n") << out;
    EXPECT_NE(out.find("'IEC.Ziv.Password': ERROR 0x80004005 (E_FAIL): Secret parameters cannot be read"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("4321"), std::string::npos) << out;
    EXPECT_NE(out.find("'SP: 100': ERROR 0x8004E007 (item or address not usable)"), std::string::npos) << out;
}

} // namespace
