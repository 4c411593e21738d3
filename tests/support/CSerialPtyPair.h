#pragma once
// A pseudo-terminal pair for serial-line tests: the driver opens the slave device by its path (as
// if it were /dev/ttyS0), the test plays the far end of the cable on the master.
//
// The pair keeps a slave descriptor of its own open for its whole life, so that the line does not
// hang up when the driver closes its side, and so the test can read the line settings the driver
// applied. Until the driver has made the line raw the slave still echoes and edits lines, so the far
// end writes only after WaitRaw().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <termios.h>
#include <vector>

class CSerialPtyPair {
public:
    using Clock = std::chrono::steady_clock;

    // One octet as the far end received it, with the moment its read returned.
    struct SArrival {
        std::uint8_t Octet = 0;
        Clock::time_point At;
    };

    CSerialPtyPair();
    ~CSerialPtyPair();
    CSerialPtyPair(const CSerialPtyPair&) = delete;
    CSerialPtyPair& operator=(const CSerialPtyPair&) = delete;

    // False when the pair could not be made (the reason is in Problem()).
    bool IsValid() const { return m_master >= 0 && m_slave >= 0; }
    const std::string& Problem() const { return m_problem; }

    // The device the driver opens (/dev/pts/N).
    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }
    // The pair's own slave descriptor (to read what the driver set); never close it.
    int SlaveFd() const { return m_slave; }
    // Closes the far end: the driver's side of the line hangs up.
    void HangUp();

    // The line settings as the slave has them now.
    termios SlaveSettings() const;
    // Waits up to timeoutMs until the slave is raw (no canonical mode, no echo). False on time-out.
    bool WaitRaw(std::uint32_t timeoutMs = 5000) const;
    // Waits up to timeoutMs until the slave is back in canonical mode (the driver restored it).
    bool WaitCanonical(std::uint32_t timeoutMs = 5000) const;

    // The far end sends octets; true when all were written.
    bool Send(const void* octets, std::size_t count) const;
    bool Send(std::initializer_list<std::uint8_t> octets) const;

    // The far end reads until count octets came or timeoutMs passed; returns what came.
    std::vector<std::uint8_t> Receive(std::size_t count, std::uint32_t timeoutMs) const;
    // The same, with the moment of each octet's arrival.
    std::vector<SArrival> ReceiveTimed(std::size_t count, std::uint32_t timeoutMs) const;
    // Drops whatever waits at the far end; returns how many octets.
    std::size_t DrainFarEnd() const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_problem;
};
