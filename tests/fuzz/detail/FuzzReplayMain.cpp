// The replay program of a fuzz target, for builds without libFuzzer (the g++ build of CI): it runs
// every file of the given corpus folders, then a fixed number of deterministic mutations of them,
// through the target's LLVMFuzzerTestOneInput.
//
//     <Target>Replay [--mutations N] [--seed S] [--max-len L] [--only K] [--crash-file PATH] PATH...
//
// A PATH is a file or a folder (its files, by name). Case k below the number of files is the k-th
// file; case files + m is mutation m, which depends only on the seed, m and the files, so a case
// runs again alone with --only. A case that fails (a property check, a sanitizer finding, a crash
// signal) names itself on stderr and leaves its input in the crash file (default
// ./<program>.crash), which the libFuzzer program of the target takes as its argument.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Present only in a sanitizer build: called when a sanitizer ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

using Octets = std::vector<std::uint8_t>;

constexpr std::uint64_t kDefaultSeed = 0x5045'4C4F'5249'4E31ULL;
constexpr std::size_t kDefaultMutations = 2000;
constexpr std::size_t kDefaultMaxLen = 65536;
constexpr int kExitUsage = 2;

// What the death report needs, prepared before each case: the handler may only write it out.
char g_caseText[512] = "(no case running)\n";
std::string g_crashPath;
const std::uint8_t* g_input = nullptr;
std::size_t g_inputSize = 0;

void WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: names the case and writes its input to the crash file.
void ReportDeath()
{
    static const char kHeader[] = "fuzz replay: failing case: ";
    WriteAll(STDERR_FILENO, kHeader, sizeof kHeader - 1);
    WriteAll(STDERR_FILENO, g_caseText, std::strlen(g_caseText));
    if (g_input == nullptr || g_crashPath.empty()) return;
    const int fd = ::open(g_crashPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    WriteAll(fd, g_input, g_inputSize);
    ::close(fd);
    static const char kWritten[] = "fuzz replay: its input is in ";
    WriteAll(STDERR_FILENO, kWritten, sizeof kWritten - 1);
    WriteAll(STDERR_FILENO, g_crashPath.c_str(), g_crashPath.size());
    WriteAll(STDERR_FILENO, "\n", 1);
}

void OnDeathSignal(int signal)
{
    ReportDeath();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// splitmix64: small, fast and the same on every platform (the standard distributions are not).
class CRandom {
public:
    explicit CRandom(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9E37'79B9'7F4A'7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1 (bound > 0).
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

private:
    std::uint64_t m_state;
};

// Octets that parsers of texts and of binary records care about.
constexpr std::uint8_t kInterestingOctets[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '\r', ' ', '\t', '"', '\\',
                                               '=',  '#',  ';',  '[',  ']',  '(',  ')',  'x', '0', '9', '-',
                                               '+',  '.',  'e',  ':'};
constexpr std::uint32_t kInterestingWords[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF, 0x10000, 0x100000, 0x100001,
                                               0x7FFF'FFFF, 0x8000'0000, 0xFFFF'FFFF};

class CMutator {
public:
    CMutator(const std::vector<Octets>& corpus, std::size_t maxLen) : m_corpus(corpus), m_maxLen(maxLen) {}

    Octets Make(std::uint64_t seed, std::size_t index) const
    {
        CRandom random(seed ^ (0xD1B5'4A32'D192'ED03ULL * (index + 1)));
        Octets octets = m_corpus[random.Below(m_corpus.size())];
        const std::size_t steps = 1 + random.Below(4);
        for (std::size_t i = 0; i < steps; ++i) {
            Step(random, octets);
            if (octets.size() > m_maxLen) octets.resize(m_maxLen);
        }
        return octets;
    }

private:
    void Step(CRandom& random, Octets& octets) const
    {
        const std::size_t size = octets.size();
        switch (random.Below(10)) {
        case 0: // flip one bit
            if (size > 0) octets[random.Below(size)] ^= static_cast<std::uint8_t>(1u << random.Below(8));
            break;
        case 1: // one octet becomes an interesting one
            if (size > 0) octets[random.Below(size)] = Interesting(random);
            break;
        case 2: { // insert one to four octets
            const std::size_t at = random.Below(size + 1);
            const std::size_t count = 1 + random.Below(4);
            for (std::size_t i = 0; i < count; ++i) {
                const auto octet = random.Below(2) ? Interesting(random) : static_cast<std::uint8_t>(random.Next());
                octets.insert(octets.begin() + static_cast<std::ptrdiff_t>(at), octet);
            }
            break;
        }
        case 3: { // erase a range
            if (size == 0) break;
            const std::size_t at = random.Below(size);
            const std::size_t count = 1 + random.Below(std::min<std::size_t>(16, size - at));
            octets.erase(octets.begin() + static_cast<std::ptrdiff_t>(at),
                         octets.begin() + static_cast<std::ptrdiff_t>(at + count));
            break;
        }
        case 4: { // repeat a range somewhere
            if (size == 0) break;
            const std::size_t from = random.Below(size);
            const std::size_t count = 1 + random.Below(std::min<std::size_t>(64, size - from));
            const Octets piece(octets.begin() + static_cast<std::ptrdiff_t>(from),
                               octets.begin() + static_cast<std::ptrdiff_t>(from + count));
            const std::size_t at = random.Below(size + 1);
            octets.insert(octets.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
            break;
        }
        case 5: { // overwrite a range with a piece of another input
            const Octets& other = m_corpus[random.Below(m_corpus.size())];
            if (size == 0 || other.empty()) break;
            const std::size_t from = random.Below(other.size());
            const std::size_t at = random.Below(size);
            const std::size_t count = 1 + random.Below(std::min(other.size() - from, size - at));
            std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from), count,
                        octets.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        case 6: // cut the end off
            if (size > 0) octets.resize(random.Below(size));
            break;
        case 7: { // a little-endian 16- or 32-bit number becomes an interesting one
            const std::size_t width = random.Below(2) ? 4 : 2;
            if (size < width) break;
            std::uint32_t word = kInterestingWords[random.Below(std::size(kInterestingWords))];
            if (random.Below(4) == 0) word = static_cast<std::uint32_t>(size - random.Below(std::min<std::size_t>(size, 16)));
            const std::size_t at = random.Below(size - width + 1);
            for (std::size_t i = 0; i < width; ++i) octets[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
            break;
        }
        case 8: // nudge one octet up or down
            if (size > 0) {
                const auto delta = static_cast<std::uint8_t>(1 + random.Below(16));
                std::uint8_t& octet = octets[random.Below(size)];
                octet = static_cast<std::uint8_t>(random.Below(2) ? octet + delta : octet - delta);
            }
            break;
        default: { // the front of this input and the back of another
            const Octets& other = m_corpus[random.Below(m_corpus.size())];
            octets.resize(random.Below(size + 1));
            const std::size_t from = random.Below(other.size() + 1);
            octets.insert(octets.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        }
    }

    static std::uint8_t Interesting(CRandom& random)
    {
        return kInterestingOctets[random.Below(std::size(kInterestingOctets))];
    }

    const std::vector<Octets>& m_corpus;
    std::size_t m_maxLen;
};

bool ReadFile(const std::filesystem::path& path, Octets& octets)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    octets.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The files of the paths: a file as itself, a folder as its regular files sorted by name.
bool CollectFiles(const std::vector<std::string>& paths, std::vector<std::filesystem::path>& files)
{
    for (const std::string& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> inFolder;
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file()) inFolder.push_back(entry.path());
            }
            if (error) {
                std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", path.c_str(), error.message().c_str());
                return false;
            }
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else if (std::filesystem::is_regular_file(path, error)) {
            files.emplace_back(path);
        } else {
            std::fprintf(stderr, "fuzz replay: no such file or folder: %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

bool ParseCount(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--mutations N] [--seed S] [--max-len L] [--only K] [--crash-file PATH] PATH...\n",
                 program);
    return kExitUsage;
}

void RunCase(const Octets& octets)
{
    g_input = octets.data();
    g_inputSize = octets.size();
    // A copy of exactly the input's size (as libFuzzer makes one), so a read past its end is a
    // sanitizer finding; an empty input still comes with a valid pointer.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[octets.size()]);
    std::copy(octets.begin(), octets.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), octets.size());
    g_input = nullptr;
    g_inputSize = 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t mutations = kDefaultMutations;
    std::uint64_t seed = kDefaultSeed;
    std::uint64_t maxLen = kDefaultMaxLen;
    std::uint64_t only = 0;
    bool onlyOne = false;
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    g_crashPath = program + ".crash";
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--mutations" && hasValue) {
            if (!ParseCount(argv[++i], mutations)) return Usage(argv[0]);
        } else if (arg == "--seed" && hasValue) {
            if (!ParseCount(argv[++i], seed)) return Usage(argv[0]);
        } else if (arg == "--max-len" && hasValue) {
            if (!ParseCount(argv[++i], maxLen) || maxLen == 0) return Usage(argv[0]);
        } else if (arg == "--only" && hasValue) {
            if (!ParseCount(argv[++i], only)) return Usage(argv[0]);
            onlyOne = true;
        } else if (arg == "--crash-file" && hasValue) {
            g_crashPath = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(argv[0]);
        } else {
            paths.push_back(arg);
        }
    }
    std::vector<std::filesystem::path> files;
    if (paths.empty() || !CollectFiles(paths, files)) return Usage(argv[0]);
    if (files.empty()) {
        std::fprintf(stderr, "fuzz replay: no input files\n");
        return kExitUsage;
    }
    std::vector<Octets> corpus(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!ReadFile(files[i], corpus[i])) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", files[i].c_str());
            return kExitUsage;
        }
    }

    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(ReportDeath);
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, OnDeathSignal);

    const CMutator mutator(corpus, static_cast<std::size_t>(maxLen));
    const std::uint64_t total = files.size() + mutations;
    for (std::uint64_t k = onlyOne ? only : 0; k < (onlyOne ? std::min(only + 1, total) : total); ++k) {
        if (k < files.size()) {
            std::snprintf(g_caseText, sizeof g_caseText, "case %llu: file %s\n", static_cast<unsigned long long>(k),
                          files[k].c_str());
            RunCase(corpus[k]);
        } else {
            const std::uint64_t m = k - files.size();
            std::snprintf(g_caseText, sizeof g_caseText, "case %llu: mutation %llu (seed 0x%llx, --only %llu)\n",
                          static_cast<unsigned long long>(k), static_cast<unsigned long long>(m),
                          static_cast<unsigned long long>(seed), static_cast<unsigned long long>(k));
            RunCase(mutator.Make(seed, static_cast<std::size_t>(m)));
        }
    }
    std::snprintf(g_caseText, sizeof g_caseText, "(no case running)\n");
    if (onlyOne && only >= total) {
        std::fprintf(stderr, "fuzz replay: there is no case %llu (%llu cases)\n", static_cast<unsigned long long>(only),
                     static_cast<unsigned long long>(total));
        return kExitUsage;
    }
    if (onlyOne) {
        std::printf("%s: case %llu passed\n", program.c_str(), static_cast<unsigned long long>(only));
    } else {
        std::printf("%s: %zu files and %llu mutations passed\n", program.c_str(), files.size(),
                    static_cast<unsigned long long>(mutations));
    }
    return 0;
}
