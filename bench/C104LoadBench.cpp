// Load figures of the 104 stations, the driver loaded as the host loads it (libpelorin.so through
// the host library) and the fast C++ peer of bench/peers on loopback. Prints figures; asserts
// nothing. A run with --benchmark_min_time (as CTest gives it) or --small is small: seconds.
//
//   ingest      the 104 master takes spontaneous M_ME_NC_1 from the peer: objects per second at
//               1 and 30 objects per ASDU (until the driver acknowledged all but the last few
//               frames, which wait for its T2)
//   roundtrip   a single command's execute to its ACTTERM (the host's write) beside the link's
//               own round trip (TESTFR act to con), and their ratio
//   soak        a 104 master and a 104 slave instance of the driver through forced reconnects and
//               host writes of events: the process's memory and the value library's live count at
//               the start and at the end
//
//   interrogation  the 104 slave's answer to a general interrogation of 100,000 points
//               (activation to ACTTERM) to the peer as the controlling station
//
//     bin/C104LoadBench [--small] [ingest|roundtrip|interrogation|soak]...

#include "bench/peers/CBench104Peer.h"
#include "host/CDriverSession.h"
#include "host/CTagAddress.h"
#include "morvel/morvel.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Finds the library from the executable's place, not the working directory: /b/bin/C104LoadBench
// gives /b/bin/../lib/libpelorin.so. When the link cannot be read, "./x" stands in, so that
// cutting at the last slash leaves "." and the path is relative to the working directory.
std::string DriverPath()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length;
    // one octet of the buffer stays unused.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string exe = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("./x");
    return exe.substr(0, exe.rfind('/')) + "/../lib/libpelorin.so";
}

// A folder for the run's settings and logs.
std::string Folder()
{
    // The initialiser runs once, on the first call, so every part of a run shares one folder.
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array; if it
    // fails, /tmp itself serves.
    static std::string folder = [] {
        char pattern[] = "/tmp/pelorin-bench-XXXXXX";
        return std::string(::mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return folder;
}

// Has a peer listen on a port the kernel picks, then stops it and hands back the number; 0 means
// that listening failed. The port is not held after the return, so the caller binds it soon.
std::uint16_t FreePort()
{
    CBench104Peer probe;
    if (!probe.Listen()) return 0;
    const std::uint16_t port = probe.Port();
    probe.Stop();
    return port;
}

// The settings every driver instance here shares; callers put the protocol line in front and the
// address lines behind. The octet counts 2, 2 and 3 must match the frames CBench104Peer builds by
// hand. The name goes into the log's file name, so two drivers running together need different
// names.
std::string CommonSettings(const std::string& name)
{
    return "IO.Type = \"Ethernet\"\nIO.Log.Enable = false\nIO.Log.Filename = \"" + Folder() + "/" + name +
           ".log\"\nIO.RecoverEnable = true\nIO.RecoverPeriodSec = 0\nIO.GiveUpEnable = false\n"
           "IO.TimeoutMs = 200\nIEC.Octets.COT = 2\nIEC.Octets.CommonAddress = 2\nIEC.Octets.INFOOBJ = 3\n"
           "IEC.SlavePollTime = 10\nIEC.Stations.UseFixedList = 1\nIEC.Stations.Count = 1\n"
           "IEC.Stations(0).N1B1 = 1\nIEC.Stations(0).CommonAddress = 1\nIEC.EnableCallbacks = true\n";
}

// Takes a session through load, open, settings and start, in that order. On a failure it prints
// one line and returns false; the calling part then returns and main goes on with the next one.
bool StartDriver(CDriverSession& session, const std::string& name, const std::string& settings)
{
    std::string error;
    if (!session.Load(DriverPath(), error) || Failed(session.Open(EInstanceMode::Instance))) {
        std::printf("  %s: the driver did not load: %s\n", name.c_str(), error.c_str());
        return false;
    }
    const std::string path = Folder() + "/" + name + ".conf";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before UseSettingsFile is given its path.
    std::ofstream(path) << settings;
    SSettingsHandOver handOver;
    // Start must answer exactly S_OK; another success code counts as not started, unlike the
    // Failed test on Open above.
    if (!session.UseSettingsFile(path, handOver) || session.Start() != S_OK) {
        std::printf("  %s: the driver did not start %s\n", name.c_str(), handOver.error.c_str());
        return false;
    }
    return true;
}

// The process's resident memory in KiB (VmRSS).
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 matches only at the start of the line. The 6 skips "VmRSS:", and
        // atol skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120. Without such
        // a line the result is -1.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Asks the value library for its statistics and picks the live count. The array starts as zeros,
// so a counter the library leaves unfilled reads as 0.
std::uint64_t LiveValues()
{
    std::uint32_t counters[MORVEL_STAT_COUNT] = {};
    hvGetStatistics(counters, MORVEL_STAT_COUNT);
    return counters[MORVEL_STAT_ALIVE];
}

// Uses the steady clock, so that a change of the system time during a run does not alter a figure.
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// --- ingest ---

void Ingest(bool small)
{
    std::printf("ingest: the 104 master takes spontaneous M_ME_NC_1\n");
    const std::uint32_t objects = small ? 3000 : 300000;
    // Each size gets its own peer and driver, so both runs start with a new connection and
    // sequence numbers from 0. With 300,000 objects that is 300,000 ASDUs at 1 per ASDU and 10,000
    // at 30.
    for (const std::uint32_t perAsdu : {1u, 30u}) {
        CBench104Peer peer;
        CDriverSession driver;
        if (!peer.Listen()) return;
        if (!StartDriver(driver, "ingest", "IEC.Protocol = 104\n" + CommonSettings("ingest") +
                                               "IO.Ethernet.MainIP = \"127.0.0.1\"\nIO.Ethernet.MainPort = " +
                                               std::to_string(peer.Port()) + "\n"))
            return;
        // SendMeasurements returns false on a link that is not started, so this wait must come
        // first. It also keeps the connection's setup out of the measured time.
        if (!peer.WaitStarted(10000)) {
            std::printf("  no STARTDT act from the driver\n");
            return;
        }
        const auto start = Clock::now();
        // SendMeasurements returns when the last frame is written, not when the driver has taken
        // it, so the second wait belongs to the measured time. It accepts up to kW - 1 open
        // frames; waiting for none would add the driver's acknowledgement timer to the figure.
        const bool sent = peer.SendMeasurements(objects, perAsdu, 1) &&
                          peer.WaitAcknowledged(60000, CBench104Peer::kW - 1);
        const double s = Seconds(start);
        std::printf("  %2u per ASDU: %u objects in %.3f s = %.0f objects/s, %.0f ASDUs/s%s\n", perAsdu, objects, s,
                    objects / s, (objects / perAsdu) / s, sent ? "" : " (the link went down)");
        // The driver closes while its peer is still up, so it ends the session itself and does not
        // see a lost link first.
        driver.Close();
        peer.Stop();
    }
}

// --- roundtrip ---

void RoundTrip(bool small)
{
    std::printf("roundtrip: a single command (execute to ACTTERM) beside TESTFR act to con\n");
    CBench104Peer peer;
    CDriverSession driver;
    if (!peer.Listen()) return;
    if (!StartDriver(driver, "roundtrip", "IEC.Protocol = 104\n" + CommonSettings("roundtrip") +
                                               "IO.Ethernet.MainIP = \"127.0.0.1\"\nIO.Ethernet.MainPort = " +
                                               std::to_string(peer.Port()) + "\n"))
        return;
    if (!peer.WaitStarted(10000)) {
        std::printf("  no STARTDT act from the driver\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int rounds = small ? 5 : 500;
    std::vector<double> tests;
    for (int i = 0; i < rounds; ++i) {
        // A test that could not be sent or was not answered in time gives -1 and is left out, so
        // the printed count can be below the number of rounds.
        const double ms = peer.TestFrRoundTripMs();
        if (ms >= 0) tests.push_back(ms);
    }
    CTagAddress tag;
    std::string error;
    CTagAddress::Parse("{1}'SC:5.Execute'", tag, error);
    ReleaseHeldHVALUE on(hvCreate());
    hvSetI32(on.Get(), 1);
    std::vector<double> commands;
    HRESULT last = S_OK;
    // The first write that fails ends the loop. The times taken before it still count, and its
    // result is printed only if there are none.
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const SIOResult result = driver.Write(tag, on.Get());
        last = result.hr;
        if (!result.Succeeded()) break;
        commands.push_back(Seconds(start) * 1000.0);
    }
    // Takes its vector by value, so sorting leaves the caller's order alone. For an even count it
    // gives the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty vector gives -1,
    // which the ratio below tests for before dividing.
    auto median = [](std::vector<double> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double test = median(tests), command = median(commands);
    std::printf("  TESTFR act to con: median %.3f ms over %zu\n", test, tests.size());
    if (commands.empty()) {
        std::printf("  command: not run (the write answered 0x%08X)\n", static_cast<unsigned>(last));
    } else {
        std::printf("  command execute to ACTTERM: median %.3f ms over %zu; ratio %.1f\n", command, commands.size(),
                    test > 0 ? command / test : 0.0);
    }
    // The peer is not stopped here: it was declared before the driver, so its destructor runs
    // after the driver's and stops it.
    driver.Close();
}

// --- interrogation ---

void Interrogation(bool small)
{
    std::printf("interrogation: the 104 slave answers a general interrogation (activation to ACTTERM)\n");
    const std::uint32_t points = small ? 2000 : 100000;
    // The port is needed before the slave starts, because it goes into the slave's settings and
    // then into the master's Connect.
    const std::uint16_t port = FreePort();
    CDriverSession slave;
    if (!StartDriver(slave, "gi-slave", "IEC.Protocol = 1005\n" + CommonSettings("gi-slave") +
                                            "IO.Ethernet.AcceptConnection = true\nIO.Ethernet.ListenIP = "
                                            "\"127.0.0.1\"\nIO.Ethernet.ListenPort = " +
                                            std::to_string(port) + "\nIEC.FirstWriteIsCurrentValue = 1\n"))
        return;
    ReleaseHeldHVALUE value(hvCreate());
    std::uint32_t stored = 0;
    const auto writing = Clock::now();
    // The points are written before a master connects, so the request meets a filled store.
    // Addresses run from 1 to points; 100,000 is above 65,535 and so needs the three address
    // octets of CommonSettings. Point 3 gets the value 1.5.
    for (std::uint32_t ioa = 1; ioa <= points; ++ioa) {
        CTagAddress point;
        std::string error;
        CTagAddress::Parse("{1}'MEf:" + std::to_string(ioa) + "'", point, error);
        hvSetR64(value.Get(), ioa * 0.5);
        if (slave.Write(point, value.Get()).Succeeded()) ++stored;
    }
    std::printf("  %u points written in %.1f s\n", stored, Seconds(writing));
    CBench104Peer master;
    // Connect only starts the peer's thread, which keeps trying until the slave accepts;
    // WaitStarted is what tells that the link is up.
    master.Connect(port);
    if (!master.WaitStarted(10000)) {
        std::printf("  no STARTDT con from the driver\n");
        return;
    }
    // InterrogationMs counts from the moment it is called, so objects that arrive during this
    // pause stay out of its figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::uint64_t objects = 0;
    const double ms = master.InterrogationMs(small ? 30000 : 300000, objects);
    // Negative when the request could not be sent or the termination did not come in time. In the
    // second case objects tells how far the answer got.
    if (ms < 0) {
        std::printf("  no ACTTERM (%llu objects came)\n", static_cast<unsigned long long>(objects));
    } else {
        std::printf("  %llu objects in %.1f ms = %.0f objects/s\n", static_cast<unsigned long long>(objects), ms,
                    objects / (ms / 1000.0));
    }
    master.Stop();
    slave.Close();
}

// --- soak ---

void Soak(bool small)
{
    std::printf("soak: a 104 master and slave pair through reconnects and host writes\n");
    const int reconnects = small ? 3 : 1000;
    const std::uint32_t events = small ? 2000 : 1000000;
    const std::uint16_t port = FreePort();
    // Gives free heap pages back to the system, so that the resident size reflects memory in use
    // and not what earlier parts left in the allocator. The same call comes before the reading at
    // the end.
    malloc_trim(0);
    const long memoryBefore = ResidentKiB();
    const std::uint64_t liveBefore = LiveValues();
    {
        // The sessions and the value handle live in an inner block, so their destructors have run
        // before memory and live values are read again.
        CDriverSession slave;
        CDriverSession master;
        // The slave starts first, so that the master's first connection attempt finds a listener.
        if (!StartDriver(slave, "soak-slave", "IEC.Protocol = 1005\n" + CommonSettings("soak-slave") +
                                                  "IO.Ethernet.AcceptConnection = true\nIO.Ethernet.ListenIP = "
                                                  "\"127.0.0.1\"\nIO.Ethernet.ListenPort = " +
                                                  std::to_string(port) + "\n"))
            return;
        // The backup address is the main one: a switch (IO.Ethernet.IPSwitch) forces a reconnect.
        if (!StartDriver(master, "soak-master", "IEC.Protocol = 104\n" + CommonSettings("soak-master") +
                                                    "IO.Ethernet.MainIP = \"127.0.0.1\"\nIO.Ethernet.MainPort = " +
                                                    std::to_string(port) +
                                                    "\nIO.Ethernet.BackupEnable = true\nIO.Ethernet.BackupIP = "
                                                    "\"127.0.0.1\"\nIO.Ethernet.BackupPort = " +
                                                    std::to_string(port) + "\n"))
            return;
        CTagAddress point;
        std::string error;
        CTagAddress::Parse("{1}'MEf:1'", point, error);
        const CTagAddress swap = CTagAddress::Numbers(-1, 0, 4, 1);
        master.Advise(point, 1);  // what reaches the master, by callback
        ReleaseHeldHVALUE value(hvCreate());
        const auto start = Clock::now();
        std::uint32_t written = 0, refused = 0;
        int switched = 0;
        // Integer division: the full run writes 1000 events a round, the small one 2000 / 3 = 666
        // and so 1998 in all.
        const std::uint32_t perRound = events / static_cast<std::uint32_t>(reconnects);
        for (int round = 0; round < reconnects; ++round) {
            for (std::uint32_t i = 0; i < perRound; ++i) {
                // Both written and i grow after an accepted write, so the first round sends 0, 2,
                // 4 and so on; after a refused one the step is 1. Each event therefore differs
                // from the one before it.
                hvSetR64(value.Get(), static_cast<double>(written + i));
                if (slave.Write(point, value.Get()).Succeeded()) ++written;
                else ++refused;
            }
            if (master.Write(swap, value.Get()).Succeeded()) ++switched;
            // The time the link has to come back before the next round of writes begins.
            std::this_thread::sleep_for(std::chrono::milliseconds(small ? 200 : 20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::size_t delivered = 0;
        // The initial 1 only lets the loop begin and is not added, since more is overwritten
        // before the sum. The loop ends at the first empty drain; after a filled one it waits 100
        // ms for callbacks still on their way.
        for (std::size_t more = 1; more != 0; delivered += more) {
            more = master.Sink()->Drain().size();
            if (more) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::printf("  %d forced reconnects, %u events written (%u refused) in %.1f s; %zu callbacks at the master "
                    "(%zu dropped by the host's full queue)\n",
                    switched, written, refused, Seconds(start), delivered,
                    static_cast<std::size_t>(master.Sink()->DroppedCount()));
        // The master closes first, so it does not lose its slave and try to reconnect while
        // shutting down.
        master.Close();
        slave.Close();
    }
    malloc_trim(0);
    std::printf("  memory: %ld KiB at the start, %ld KiB at the end\n", memoryBefore, ResidentKiB());
    std::printf("  live values: %llu at the start, %llu at the end\n", static_cast<unsigned long long>(liveBefore),
                static_cast<unsigned long long>(LiveValues()));
}

}  // namespace

// An argument that is neither --small nor begins with --benchmark_min_time is taken as a part's
// name. Parts run in the order given, and a repeated name runs again. An unknown name prints a
// line and the rest still run; the exit code is 0 in each case.
int main(int argc, char** argv)
{
    bool small = false;
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--small" || arg.rfind("--benchmark_min_time", 0) == 0) small = true;
        else parts.push_back(arg);
    }
    if (parts.empty()) parts = {"ingest", "roundtrip", "interrogation", "soak"};
    for (const std::string& part : parts) {
        if (part == "ingest") Ingest(small);
        else if (part == "interrogation") Interrogation(small);
        else if (part == "roundtrip") RoundTrip(small);
        else if (part == "soak") Soak(small);
        else std::printf("unknown part %s (ingest, roundtrip, interrogation, soak)\n", part.c_str());
    }
    return 0;
}
