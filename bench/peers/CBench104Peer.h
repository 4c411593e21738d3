#pragma once
// A fast IEC 60870-5-104 peer for the load benchmarks, written from the standard and sharing no
// code with the driver, so that it is never the bottleneck of a measurement (the test peers of
// tests/peers are Python). What it repeats of the driver's codecs is meant: it must judge the
// driver's frames by the standard, not by the driver's own reading.
//
//     CBench104Peer peer;
//     peer.Listen();                                  // controlled station on 127.0.0.1:<Port()>
//     ... start a driver of role 104 connecting to peer.Port() ...
//     peer.WaitStarted(5000);                         // STARTDT act received and confirmed
//     peer.SendMeasurements(30000, 30, 1);            // M_ME_NC_1, 30 objects per ASDU
//     double ms = peer.TestFrRoundTripMs();           // TESTFR act to TESTFR con
//
//     CBench104Peer master;
//     master.Connect(port);                           // controlling station: STARTDT act at connect
//     master.ReceivedObjects();                       // information objects the driver sent
//
// Profile: COT 2 octets, common address 2 (1), IOA 3; k = 12, w = 8. Single commands (C_SC_NA_1,
// activation) are confirmed and terminated at once. One reader thread per peer; the sending calls
// may come from any thread (one lock around the socket's write side and the sequence numbers).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CBench104Peer {
public:
    static constexpr std::uint16_t kK = 12;
    static constexpr std::uint16_t kW = 8;
    static constexpr std::uint16_t kCommonAddress = 1;

    CBench104Peer() = default;
    ~CBench104Peer();
    CBench104Peer(const CBench104Peer&) = delete;
    CBench104Peer& operator=(const CBench104Peer&) = delete;

    // Controlled station: listens on 127.0.0.1 (any port) and accepts one connection at a time
    // (a new one replaces the old).
    bool Listen();
    std::uint16_t Port() const { return m_port; }
    // Controlling station: connects (again after every loss, until Stop) and sends STARTDT act.
    bool Connect(std::uint16_t port);

    // Data transfer runs (controlled: STARTDT act confirmed; controlling: STARTDT con received).
    bool WaitStarted(std::uint32_t ms);
    // Connections made so far (accepted or connected).
    std::uint64_t Connections() const { return m_connections.load(); }
    bool WaitConnections(std::uint64_t count, std::uint32_t ms);

    // Spontaneous M_ME_NC_1 objects, perAsdu in each ASDU (1 to 30), IOAs from firstIoa on;
    // waits for room in the k window. False when the connection went away.
    bool SendMeasurements(std::uint32_t objects, std::uint32_t perAsdu, std::uint32_t firstIoa);
    // Waits until at most atMost I-frames sent are unacknowledged (0: all acknowledged; below w,
    // the receiver may wait for its T2 before it acknowledges the rest).
    bool WaitAcknowledged(std::uint32_t ms, std::uint16_t atMost = 0);
    // TESTFR act to TESTFR con, in milliseconds; negative when no confirmation came within ms.
    double TestFrRoundTripMs(std::uint32_t ms = 5000);

    // Controlling station: a general interrogation (C_IC_NA_1, QOI 20) to its ACTTERM, in
    // milliseconds; negative when none came within ms. objects receives the information objects
    // that arrived in between.
    double InterrogationMs(std::uint32_t ms, std::uint64_t& objects);

    // What the driver sent: I-frames and their information objects, commands confirmed.
    std::uint64_t ReceivedIFrames() const { return m_receivedIFrames.load(); }
    std::uint64_t ReceivedObjects() const { return m_receivedObjects.load(); }
    std::uint64_t CommandsAnswered() const { return m_commandsAnswered.load(); }
    bool WaitObjects(std::uint64_t count, std::uint32_t ms);

    // Drops the current connection (a controlling peer connects again).
    void Drop();
    // Ends the thread and closes every socket.
    void Stop();

private:
    void Run();
    bool Accept();
    bool ConnectOnce();
    bool ReadFrame(std::vector<std::uint8_t>& frame);
    void OnFrame(const std::vector<std::uint8_t>& frame);
    void OnIFrame(const std::uint8_t* asdu, std::size_t size);
    bool WriteLocked(const std::uint8_t* octets, std::size_t size);
    bool SendULocked(std::uint8_t code);
    bool SendSLocked();
    bool SendILocked(const std::uint8_t* asdu, std::size_t size);
    void CloseConnection();
    bool WaitUntil(std::uint32_t ms, const std::function<bool()>& done);

    int m_listen = -1;
    std::atomic<int> m_socket{-1};
    std::uint16_t m_port = 0;
    std::uint16_t m_connectPort = 0;
    bool m_controlling = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_connections{0};

    // Guarded by m_lock.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    std::uint16_t m_vs = 0;
    std::uint16_t m_vr = 0;
    std::uint16_t m_acked = 0;          // oldest N(S) not yet acknowledged
    std::uint16_t m_unacknowledged = 0; // I-frames sent and not acknowledged
    std::uint16_t m_receivedSinceAck = 0;
    bool m_testPending = false;
    std::chrono::steady_clock::time_point m_testSent;
    double m_testRoundTripMs = -1;
    bool m_interrogationPending = false;
    bool m_interrogationConfirmed = false;

    std::atomic<std::uint64_t> m_receivedIFrames{0};
    std::atomic<std::uint64_t> m_receivedObjects{0};
    std::atomic<std::uint64_t> m_commandsAnswered{0};
};
