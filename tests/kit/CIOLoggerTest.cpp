/*
 * Exercises CIOLogger by writing to real files in a scratch folder and comparing them with text
 * put together here. The fixture gives each test a fresh folder, a logger and a manual clock;
 * since that clock moves only when a test advances it, HeaderNow can predict the header of a later
 * line exactly. An opening writes a line break and two identification lines, so tests that split a
 * file with Lines find their own first line at index 3. Tests with two threads either step them in
 * turn through CStepThread or let them run against each other and check the lines afterwards.
 */
#include "kit/CIOLogger.h"

#include "kit/TComPtr.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kIdentification1[] = "DRIVER\tDriver name:  Driver Pelorin v2.22.54 (TalvikLib v2.0.39)";
constexpr char kIdentification2[] = "DRIVER\tTalvikLib version 2.0.39 of Nov 21 2014 16:31:07";
// The leading CR LF ends the line that the last message left open, so a message without a line end
// of its own is followed directly by this text in the expected files.
constexpr char kClosing[] = "\r\n==============================================================================\r\n";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header the logger writes now on this thread (the manual clock does not move by itself).
std::string HeaderNow(std::uint32_t thread = platform::CurrentThreadId())
{
    // The default thread id is worked out at each call, on the calling thread. For lines logged by
    // a CStepThread, pass its Id() instead. %04X is a minimum width, so a large id gives more than
    // four digits.
    const platform::SDateTime now = platform::LocalNow();
    return platform::Format("%02u/%02u/%04u %02u:%02u:%02u.%03u (%04X) ", unsigned{now.day}, unsigned{now.month},
                            unsigned{now.year}, unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second},
                            unsigned{now.millisecond}, thread);
}

std::string DateNow()
{
    const platform::SDateTime now = platform::LocalNow();
    return platform::Format("%04u_%02u_%02u", unsigned{now.year}, unsigned{now.month}, unsigned{now.day});
}

// Splits at CR LF; the text after the last CR LF is the last element.
std::vector<std::string> Lines(const std::string& text)
{
    // The result has at least one element: "" gives {""}, "a\r\nb" gives {"a", "b"} and "a\r\n"
    // gives {"a", ""}. A lone CR or LF does not split.
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    lines.push_back(text.substr(from));
    return lines;
}

// Strips a header "dd/dd/dddd dd:dd:dd.ddd (HHHH) " from the front of line; false when line does not
// begin with one.
bool StripHeader(const std::string& line, std::string& rest)
{
    // A '0' in the shape stands for one decimal digit; the other characters must match as they
    // are. Ranges are not checked, so 99/99/9999 would pass as a date.
    static constexpr char kShape[] = "00/00/0000 00:00:00.000 (";
    std::size_t i = 0;
    for (; kShape[i]; ++i) {
        if (i >= line.size()) return false;
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
    }
    const std::size_t hexStart = i;
    while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || (line[i] >= 'A' && line[i] <= 'F'))) ++i;
    // At least four hexadecimal digits are asked for, not exactly four, to match the minimum width
    // in HeaderNow. i is at most line.size() here, so compare() cannot throw, and a line that ends
    // after the digits simply fails to match.
    if (i - hexStart < 4 || line.compare(i, 2, ") ") != 0) return false;
    rest = line.substr(i + 2);
    return true;
}

// A thread that runs one task at a time for the test and waits until it is done, so a test can
// interleave two threads in a fixed order without sleeping.
class CStepThread {
public:
    // The thread starts in Loop at once and waits there for the first task.
    CStepThread() : m_thread([this] { Loop(); }) {}
    ~CStepThread()
    {
        // An empty function is the signal to stop. Without it Loop would wait for another task and
        // join() would not return.
        Run(nullptr);
        m_thread.join();
    }
    // Hands over one task and blocks until Loop clears m_hasTask. Because the caller waits, a task
    // may capture the caller's locals by reference. Call it from one thread at a time and not from
    // inside a task, since Loop holds the mutex while the task runs.
    void Run(std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_task = std::move(task);
        m_hasTask = true;
        // Run and Loop wait on the same condition variable with opposite conditions, so each
        // change of m_hasTask wakes both and the predicates sort out who goes on.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hasTask; });
    }
    std::uint32_t Id()
    {
        std::uint32_t id = 0;
        Run([&] { id = platform::CurrentThreadId(); });
        return id;
    }

private:
    void Loop()
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_hasTask; });
            std::function<void()> task = std::move(m_task);
            if (task) task();
            // Cleared after the task has run and still under the lock, so Run cannot return early.
            // The exit test comes after the notification; otherwise the Run(nullptr) in the
            // destructor would wait for good.
            m_hasTask = false;
            m_changed.notify_all();
            if (!task) return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_task;
    bool m_hasTask = false;
    // Declared last on purpose: members are built in this order, and Loop uses the mutex, the
    // condition variable and the flag as soon as the thread starts.
    std::thread m_thread;
};

class CIOLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/pelorin-logger-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_logger = TComPtr<CIOLogger>::Attach(new CIOLogger());
    }
    void TearDown() override
    {
        // The logger is given up before its folder is deleted.
        m_logger.Reset();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // What an opening of the log writes first.
    static std::string OpeningText(const std::string& header)
    {
        // There is no line end after the second identification line. The next header brings its
        // own CR LF, which is why the expected texts go on with "\r\n" + header.
        return "\r\n" + header + kIdentification1 + "\r\n" + header + kIdentification2;
    }

    platform::CManualClock m_clock;
    // Puts m_clock in use for the length of a test. It must stay below m_clock, so that it is
    // built after the clock and destroyed before it.
    platform::CScopedClock m_useClock{m_clock};
    std::string m_dir;
    TComPtr<CIOLogger> m_logger;
};

TEST_F(CIOLoggerTest, WritesHeaderIdentificationAndClosingLine)
{
    // %PROCESS% in a pattern becomes the process id in hexadecimal with at least four digits, as
    // the expected name shows.
    const std::string pattern = Path("drv_%PROCESS%.log");
    const std::string file = Path(platform::Format("drv_%04X.log", platform::CurrentProcessId()));
    m_logger->Open(pattern.c_str());
    EXPECT_EQ(m_logger->GetFileName(), file);
    const std::string header = HeaderNow();
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "value %u = %s", 7u, "seven");
    m_logger->Log(ELogCategory::Talvik, kLogReservedWord, "CONNECTED\r\n");
    m_logger->Log(ELogCategory::Tag, kLogReservedWord, "after a line end");
    m_logger->Close();

    // "CONNECTED\r\n" ends its own line, so the header after it comes without another CR LF,
    // whereas the header after "seven" needs one. Blank lines in between would make this
    // comparison fail.
    EXPECT_EQ(ReadFile(file), OpeningText(header) + "\r\n" + header + "DRIVER\tvalue 7 = seven\r\n" + header +
                                  "TALVIK\tCONNECTED\r\n" + header + "TAG\tafter a line end" + kClosing);

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 077, for example, the file is expected to have mode 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);

    // The header itself: date, time with milliseconds and the thread id in hexadecimal.
    std::string rest;
    EXPECT_TRUE(StripHeader(header, rest));
    EXPECT_EQ(rest, "");
}

TEST_F(CIOLoggerTest, AppendsToAnExistingFileAndNeverTruncates)
{
    const std::string file = Path("same.log");
    m_logger->Open(file.c_str());
    const std::string header = HeaderNow();
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "first run");
    m_logger->Close();
    // The second opening repeats the whole opening text. As the closing line ends with CR LF and
    // the opening starts with one, an empty line separates the two runs.
    m_logger->Open(file.c_str());
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "second run");
    m_logger->Close();

    const std::string run1 = OpeningText(header) + "\r\n" + header + "DRIVER\tfirst run" + kClosing;
    const std::string run2 = OpeningText(header) + "\r\n" + header + "DRIVER\tsecond run" + kClosing;
    EXPECT_EQ(ReadFile(file), run1 + run2);
}

TEST_F(CIOLoggerTest, FramesAndIoContinueTheLineOfTheSameThreadOnly)
{
    m_logger->Open(Path("frames.log").c_str());
    CStepThread a;
    CStepThread b;
    // The headers carry the ids of the two worker threads, because the logger writes the id of the
    // thread that calls it.
    const std::string headerA = HeaderNow(a.Id());
    const std::string headerB = HeaderNow(b.Id());
    auto log = [this](const char* text) { m_logger->Log(ELogCategory::Frames, kLogReservedWord, "%s", text); };

    a.Run([&] { log("a1"); });
    a.Run([&] { log("a2"); });          // continues a1
    b.Run([&] { log("b1"); });          // another thread: new line
    a.Run([&] { log("a3"); });          // the last header was b's: new line
    // A leading line break forces a header and is not written.
    a.Run([&] { m_logger->Log(ELogCategory::Frames, kLogReservedWord, "\r\na%d", 1); });
    // A lone LF in front works like CR LF: it is dropped and forces a header. The CR LF at the end
    // is written, which leaves the next FRAMES text at the start of a line.
    a.Run([&] { m_logger->Log(ELogCategory::Frames, kLogReservedWord, "\na%d-lf\r\n", 1); });
    a.Run([&] { log("a6"); });          // continues, after the line end: a line without header
    a.Run([&] {
        m_logger->Log(ELogCategory::Driver, kLogReservedWord, "d1");
        m_logger->Log(ELogCategory::Driver, kLogReservedWord, "d2"); // DRIVER always starts a header
    });
    m_logger->Close();

    const std::vector<std::string> lines = Lines(ReadFile(Path("frames.log")));
    const std::vector<std::string> expected = {
        headerA + "FRAMES\ta1a2", headerB + "FRAMES\tb1", headerA + "FRAMES\ta3", headerA + "FRAMES\ta1",
        headerA + "FRAMES\ta1-lf", "a6", headerA + "DRIVER\td1", headerA + "DRIVER\td2"};
    // Guards the iterators below, which would otherwise run past the end of a short file. The 3
    // skips the empty element and the two identification lines.
    ASSERT_GE(lines.size(), 3 + expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 3 + static_cast<long>(expected.size())),
              expected);
}

TEST_F(CIOLoggerTest, DumpsShareALinePerDirectionAndThread)
{
    const std::string file = Path("dump.log");
    m_logger->Open(file.c_str());
    const std::string header = HeaderNow();
    const std::uint8_t frame[] = {0x10, 0x49, 0x01, 0x4A, 0x16};
    const std::uint8_t one[] = {0x01};
    const std::uint8_t two[] = {0x02, 0x03};
    // Octets come out as two hexadecimal digits with two spaces after "TX:" or "RX:". A further
    // dump in the same direction goes on in that line, so 01 followed by 02 03 reads "01 02 03".
    m_logger->Dump(ELogCategory::IoTx, kLogReservedWord, frame, sizeof frame);
    m_logger->Dump(ELogCategory::IoRx, kLogReservedWord, one, sizeof one); // RX after TX: new line
    m_logger->Dump(ELogCategory::IoRx, kLogReservedWord, two, sizeof two); // same line
    // A dump of no octets writes no text but closes the line, so the next RX dump gets a header
    // although the direction and the thread are the same.
    m_logger->Dump(ELogCategory::IoRx, kLogReservedWord, nullptr, 0);      // ends the line
    m_logger->Dump(ELogCategory::IoRx, kLogReservedWord, one, sizeof one);
    m_logger->Log(ELogCategory::IoRx, kLogReservedWord, "\r\n%s", "text"); // a line break forces a header
    m_logger->Dump(ELogCategory::IoTx, kLogReservedWord, one, sizeof one);
    m_logger->Dump(ELogCategory::IoTx, kLogReservedWord, two, sizeof two);
    m_logger->Close();

    const std::vector<std::string> lines = Lines(ReadFile(file));
    const std::vector<std::string> expected = {header + "IO\tTX:  10 49 01 4A 16", header + "IO\tRX:  01 02 03",
                                               header + "IO\tRX:  01", header + "IO\tRX: text",
                                               header + "IO\tTX:  01 02 03"};
    ASSERT_GE(lines.size(), 3 + expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 8), expected);
}

TEST_F(CIOLoggerTest, DumpWritesPrintableOctetsAsCharactersWithFlagTwo)
{
    const std::string file = Path("printable.log");
    m_logger->Open(file.c_str());
    const std::string header = HeaderNow();
    const std::uint8_t at[] = {0x41, 0x54, 0x0D};
    const std::uint8_t ok[] = {0x4F, 0x4B, 0x0D, 0x0A};
    m_logger->Dump(ELogCategory::IoTx, kLogReservedWord, at, sizeof at);
    // SetFlags returns the flags that were set before, here the 1 that a new logger starts with,
    // and replaces them instead of adding to them: the later call gets just kLogFlagPrintableDump
    // back.
    EXPECT_EQ(m_logger->SetFlags(kLogFlagPrintableDump), 1u);
    m_logger->Dump(ELogCategory::IoRx, kLogReservedWord, at, sizeof at);
    // Ends the line first; otherwise "OK" would go on directly after "AT[0D]". The control octets
    // 0D and 0A appear in brackets in hexadecimal.
    m_logger->Dump(ELogCategory::IoRx, kLogReservedWord, nullptr, 0);
    m_logger->Dump(ELogCategory::IoRx, kLogReservedWord, ok, sizeof ok);
    EXPECT_EQ(m_logger->SetFlags(1), kLogFlagPrintableDump);
    m_logger->Dump(ELogCategory::IoTx, kLogReservedWord, ok, sizeof ok);
    m_logger->Close();

    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[3], header + "IO\tTX:  41 54 0D");
    EXPECT_EQ(lines[4], header + "IO\tRX: AT[0D]");
    EXPECT_EQ(lines[5], header + "IO\tRX: OK[0D][0A]");
    EXPECT_EQ(lines[6], header + "IO\tTX:  4F 4B 0D 0A");
}

TEST_F(CIOLoggerTest, CategoriesOutsideTheTableWriteNothing)
{
    const std::string file = Path("categories.log");
    m_logger->Open(file.c_str());
    const std::string header = HeaderNow();
    const std::uint8_t octet[] = {0x55};
    // -1 and kLogCategoryCount are the values just outside the table. The comparison of the whole
    // file also proves that a refused category leaves no stray header or line break behind.
    m_logger->Log(static_cast<ELogCategory>(-1), kLogReservedWord, "minus one");
    m_logger->Log(static_cast<ELogCategory>(kLogCategoryCount), kLogReservedWord, "fourteen");
    m_logger->Dump(static_cast<ELogCategory>(-1), kLogReservedWord, octet, 1);
    m_logger->Dump(static_cast<ELogCategory>(kLogCategoryCount), kLogReservedWord, octet, 1);
    m_logger->Log(ELogCategory::Queue, kLogReservedWord, "thirteen");
    m_logger->Close();
    EXPECT_EQ(ReadFile(file), OpeningText(header) + "\r\n" + header + "QUEUE\tthirteen" + kClosing);
}

TEST_F(CIOLoggerTest, DailyFileChangesAtLocalMidnight)
{
    m_logger->Open(Path("drv_%DATE%.log").c_str());
    const std::string firstFile = Path("drv_" + DateNow() + ".log");
    EXPECT_EQ(m_logger->GetFileName(), firstFile);

    const platform::SDateTime now = platform::LocalNow();
    // The time left in this day in milliseconds. At 23:59:58.250 the bracket gives 86400 - 82800 -
    // 3540 - 58 = 2 seconds, so 2000 - 250 = 1750 ms remain.
    const std::uint64_t msToMidnight =
        (24ull * 3600 - now.hour * 3600ull - now.minute * 60ull - now.second) * 1000 - now.millisecond;
    // Moves to half a second before midnight; the later step of 1000 ms then lands half a second
    // after it. The headers and the second file name are worked out after each move, because they
    // depend on the clock.
    m_clock.AdvanceMs(msToMidnight - 500);
    const std::string lateHeader = HeaderNow();
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "before midnight");

    m_clock.AdvanceMs(1000);
    const std::string secondFile = Path("drv_" + DateNow() + ".log");
    ASSERT_NE(secondFile, firstFile);
    const std::string earlyHeader = HeaderNow();
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "after midnight");
    EXPECT_EQ(m_logger->GetFileName(), secondFile);
    m_logger->Close();

    const std::string first = ReadFile(firstFile);
    EXPECT_NE(first.find(lateHeader + "DRIVER\tbefore midnight"), std::string::npos);
    EXPECT_EQ(first.find("after midnight"), std::string::npos);
    EXPECT_EQ(first.find("=====") , std::string::npos) << "the old file gets no closing line";
    // The new file starts with an opening text of its own, stamped with the time of the first
    // message after midnight.
    EXPECT_EQ(ReadFile(secondFile),
              OpeningText(earlyHeader) + "\r\n" + earlyHeader + "DRIVER\tafter midnight" + kClosing);
}

TEST_F(CIOLoggerTest, PatternWithoutDateKeepsOneFileAcrossDays)
{
    const std::string file = Path("one.log");
    m_logger->Open(file.c_str());
    // 36 hours cross at least one midnight whatever time of day the test starts at.
    m_clock.AdvanceMs(36ull * 3600 * 1000);
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "a day later");
    EXPECT_EQ(m_logger->GetFileName(), file);
    m_logger->Close();
    EXPECT_NE(ReadFile(file).find("a day later"), std::string::npos);
}

TEST_F(CIOLoggerTest, RedirectLineGoesToTheOldFile)
{
    const std::string oldFile = Path("old.log");
    const std::string newFile = Path("new.log");
    m_logger->Open(oldFile.c_str());
    const std::string header = HeaderNow();
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "in the old file");
    // Opening a second file while one is open writes a last line with the new name into the old
    // file. That line takes the place of the closing line, so the old file ends without "=====".
    m_logger->Open(newFile.c_str());
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "in the new file");
    m_logger->Close();

    EXPECT_EQ(ReadFile(oldFile), OpeningText(header) + "\r\n" + header + "DRIVER\tin the old file\r\n" + header +
                                     "DRIVER\tLog redirected to '" + newFile + "'.");
    EXPECT_EQ(ReadFile(newFile), OpeningText(header) + "\r\n" + header + "DRIVER\tin the new file" + kClosing);
}

TEST_F(CIOLoggerTest, ASymbolicLinkInTheFilesPlaceIsRefusedWithALine)
{
    const std::string oldFile = Path("old.log");
    const std::string target = Path("victim.txt");
    const std::string planted = Path("drv.log");
    { std::ofstream(target) << "precious\n"; }
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    m_logger->Open(oldFile.c_str());
    // A refused opening does not fall back to the earlier file: afterwards no file is open, and
    // the message below is dropped.
    m_logger->Open(planted.c_str());
    EXPECT_FALSE(m_logger->IsFileOpen());
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "must not reach the link's target");
    m_logger->Close();
    EXPECT_EQ(ReadFile(target), "precious\n");
    // The refusal is told in the file that was open.
    EXPECT_NE(ReadFile(oldFile).find("DRIVER\tLog file '" + planted + "' refused: it is a symbolic link"),
              std::string::npos)
        << ReadFile(oldFile);
}

TEST_F(CIOLoggerTest, AnExistingFileIsNarrowedToItsOwnerAndGroup)
{
    struct SCase {
        mode_t before;
        mode_t after;
    };
    // The mode afterwards is the mode before with the bits outside 0640 removed. 0604 & 0640 gives
    // 0600, and 0400 stays as it is, since bits are taken away but not added.
    const SCase cases[] = {{0666, 0640}, {0644, 0640}, {0604, 0600}, {0640, 0640}, {0600, 0600}, {0400, 0400}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(platform::Format("%04o", static_cast<unsigned>(c.before)));
        const std::string file = Path(platform::Format("mode-%04o.log", static_cast<unsigned>(c.before)));
        { std::ofstream(file) << "old line\r\n"; }
        // chmod sets the exact mode, while the mode of the file just created depends on the umask
        // of the process.
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        m_logger->Open(file.c_str());
        m_logger->Close();
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after);
        const bool narrowed = c.before != c.after;
        // Compares "the message is there" with "the mode changed", so a file that was already
        // narrow enough must not get the line. For 0666 the text is "granted mode 0666: narrowed
        // to 0640".
        EXPECT_EQ(ReadFile(file).find(platform::Format("granted mode %04o: narrowed to %04o", static_cast<unsigned>(c.before),
                                                       static_cast<unsigned>(c.after))) != std::string::npos,
                  narrowed);
    }
    // A new file is made 0640 at most (less the umask).
    const std::string fresh = Path("fresh.log");
    m_logger->Open(fresh.c_str());
    m_logger->Close();
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // Looks just for bits outside 0640, so the test passes under a stricter umask too.
    EXPECT_EQ(info.st_mode & 07777 & ~0640u, 0u);
}

TEST_F(CIOLoggerTest, EmptyPatternClosesAndClosedLogDropsMessages)
{
    const std::string file = Path("closing.log");
    m_logger->Close(); // no file: nothing happens
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "before any open");
    m_logger->Open(file.c_str());
    // An empty pattern acts as Close: the closing line is written and the file name becomes empty.
    m_logger->Open("");
    EXPECT_FALSE(m_logger->IsFileOpen());
    EXPECT_EQ(m_logger->GetFileName(), "");
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "after close");
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("before any open"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
    EXPECT_NE(text.find(kClosing), std::string::npos);
}

TEST_F(CIOLoggerTest, FailedOpenIsRetriedAtTheNextHeader)
{
    const std::string folder = Path("late");
    const std::string file = folder + "/drv.log";
    // The folder does not exist yet, so this fails, but the logger keeps the pattern. The first
    // Log tries again and loses its message; the second, after mkdir, opens the file and writes
    // the opening text before its own line.
    m_logger->Open(file.c_str());
    EXPECT_FALSE(m_logger->IsFileOpen());
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "lost, no folder yet");
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    const std::string header = HeaderNow();
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "kept");
    EXPECT_TRUE(m_logger->IsFileOpen());
    m_logger->Close();
    EXPECT_EQ(ReadFile(file), OpeningText(header) + "\r\n" + header + "DRIVER\tkept" + kClosing);
}

TEST_F(CIOLoggerTest, LongMessageIsCutToTheBuffer)
{
    const std::string file = Path("long.log");
    m_logger->Open(file.c_str());
    const std::string header = HeaderNow();
    const std::string message(40000, 'x');
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "%s", message.c_str());
    // The same message through a format that needs its arguments twice.
    m_logger->Log(ELogCategory::Driver, kLogReservedWord, "%s|%d", message.c_str(), 42);
    m_logger->Close();

    const std::string text = ReadFile(file);
    // Up to kBufferSize - 1 characters of the message are kept; the header and "DRIVER\t" do not
    // count towards that. In the second call the cut falls within the x's, so "|42" is lost and
    // both lines carry the same text.
    const std::string cut(CIOLogger::kBufferSize - 1, 'x');
    const std::string expected = OpeningText(header) + "\r\n" + header + "DRIVER\t" + cut + "\r\n" + header +
                                 "DRIVER\t" + cut + kClosing;
    EXPECT_EQ(text.size(), expected.size());
    // EXPECT_EQ would print both long texts on a failure, so the sizes are compared first and the
    // contents only as true or false.
    EXPECT_TRUE(text == expected);
}

TEST_F(CIOLoggerTest, TwoLoggersOnOneFileNeverTearALine)
{
    const std::string file = Path("shared.log");
    auto second = TComPtr<CIOLogger>::Attach(new CIOLogger());
    m_logger->Open(file.c_str());
    second->Open(file.c_str());

    // One logger ends its lines itself, the other leaves each line open for the next header.
    constexpr int kLines = 1500;
    auto writer = [](CIOLogger* logger, char name) {
        for (int i = 0; i < kLines; ++i) {
            // The lengths vary from 10 to 309 characters: i = 1 gives 10 + 37 = 47, i = 8 gives
            // 306, and i = 9 wraps to 10 + 33 = 43. The reader below rebuilds the payload with the
            // same formula, so change both together.
            const std::string payload(static_cast<std::size_t>(10 + (i * 37) % 300), name);
            if (name == 'A') {
                logger->Log(ELogCategory::Driver, kLogReservedWord, "%c-%d-%s\r\n", name, i, payload.c_str());
            } else {
                logger->Log(ELogCategory::Driver, kLogReservedWord, "%c-%d-%s", name, i, payload.c_str());
            }
        }
    };
    std::thread a(writer, m_logger.Get(), 'A');
    std::thread b(writer, second.Get(), 'B');
    a.join();
    b.join();
    m_logger->Close();
    second->Close();

    // The number expected next from each logger: index 0 for 'A', index 1 for 'B'.
    int next[2] = {0, 0};
    for (const std::string& text : Lines(ReadFile(file))) {
        // Leaves out empty lines and the opening and closing texts of the two loggers; whatever
        // remains must be a whole message.
        if (text.empty() || text.find("=====") == 0 || text.find("Driver name") != std::string::npos ||
            text.find("TalvikLib version") != std::string::npos || text.find("Log redirected") != std::string::npos) {
            continue;
        }
        // Exactly one header, then "<name>-<i>-<payload>" whole.
        std::string message;
        // Takes off one header only. If two messages ran together, the second header would stay in
        // the text and the payload comparison below would fail.
        ASSERT_TRUE(StripHeader(text, message)) << "torn line: " << text;
        ASSERT_EQ(message.rfind("DRIVER\t", 0), 0u) << "torn line: " << text;
        message.erase(0, 7);
        // "A-0-" is the shortest possible prefix. The check also covers the reads of message[0]
        // and message[1].
        ASSERT_GE(message.size(), 4u) << "torn line: " << text;
        const char name = message[0];
        ASSERT_TRUE((name == 'A' || name == 'B') && message[1] == '-') << "torn line: " << text;
        // Starts at 2 to pass over the dash after the name. In "A-12-AAA" it finds index 4, so the
        // number is the two characters from index 2.
        const std::size_t dash = message.find('-', 2);
        ASSERT_NE(dash, std::string::npos) << "torn line: " << text;
        const int who = name == 'A' ? 0 : 1;
        const int i = std::stoi(message.substr(2, dash - 2));
        EXPECT_EQ(i, next[who]) << "lines of one logger stay in order";
        EXPECT_EQ(message.substr(dash + 1), std::string(static_cast<std::size_t>(10 + (i * 37) % 300), name))
            << "torn line: " << text;
        next[who] = i + 1;
    }
    // The loop would not notice messages missing at the end, but these totals do.
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

TEST_F(CIOLoggerTest, LockKeepsAnotherThreadsLineOut)
{
    const std::string file = Path("lock.log");
    m_logger->Open(file.c_str());
    // started shows that the other thread is running, so a false done afterwards does not just
    // mean that it had not begun.
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};

    m_logger->Lock();
    m_logger->Log(ELogCategory::Frames, kLogReservedWord, "\r\nfirst ");
    std::thread other([&] {
        started = true;
        m_logger->Log(ELogCategory::Driver, kLogReservedWord, "other thread");
        done = true;
    });
    while (!started) platform::YieldThread();
    for (int i = 0; i < 2000 && !done; ++i) platform::YieldThread();
    EXPECT_FALSE(done.load()) << "the other thread got past the held lock";
    // Goes on in the line that "first " opened, as thread and category are the same. A line from
    // the other thread in between would have forced a new header, and "first second" would not be
    // found.
    m_logger->Log(ELogCategory::Frames, kLogReservedWord, "second"); // the holder's own call goes through
    // Must come before join(), because the other thread is blocked in Log until the lock is free.
    m_logger->Unlock();
    other.join();
    m_logger->Close();

    const std::string text = ReadFile(file);
    const std::size_t first = text.find("first second");
    const std::size_t otherLine = text.find("other thread");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(otherLine, std::string::npos);
    EXPECT_LT(first, otherLine);
}

} // namespace
