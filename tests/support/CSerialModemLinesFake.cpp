/*
 * Simulates the modem-control lines of a serial device with a few bit masks, so driver code can be
 * tested without hardware. Raise and Lower edit the output mask, Get merges it with the inputs the
 * test has set, and the toggle calls keep a separate flag. An injected error makes the calls fail
 * without changing lines or flag, yet the attempt still shows in the record or the read count. One
 * mutex guards all of it.
 */
#include "tests/support/CSerialModemLinesFake.h"

#include <cerrno>

namespace {

std::string LineText(std::uint32_t lines, char sign)
{
    std::string text;
    if (lines & platform::kModemLineDtr) text += std::string("DTR") + sign;
    if (lines & platform::kModemLineRts) text += std::string("RTS") + sign;
    return text;
}

}  // namespace

// Expects the caller to hold the lock already; locking here again would deadlock.
void CSerialModemLinesFake::Record(std::string text)
{
    m_calls.push_back({std::move(text), Clock::now()});
}

int CSerialModemLinesFake::Raise(int, std::uint32_t lines)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record(LineText(lines, '+'));
    if (m_error) return m_error;
    // Only the two output lines are kept, so raising another bit cannot make an input such as CTS
    // appear set.
    m_outputs |= lines & (platform::kModemLineDtr | platform::kModemLineRts);
    return 0;
}

int CSerialModemLinesFake::Lower(int, std::uint32_t lines)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record(LineText(lines, '-'));
    if (m_error) return m_error;
    m_outputs &= ~lines;
    return 0;
}

int CSerialModemLinesFake::Get(int, std::uint32_t& lines)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_reads; // counted, not recorded: a CTS wait polls without pausing
    lines = 0;
    if (m_error) return m_error;
    lines = m_outputs | m_inputs;
    // Reads are counted before this test: with a setting of 3, the third Get is the first to
    // report CTS, and later ones keep reporting it.
    if (m_ctsAfterReads != 0 && m_reads >= m_ctsAfterReads) lines |= platform::kModemLineCts;
    return 0;
}

int CSerialModemLinesFake::EnableRtsToggle(int, bool& wasEnabled)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record("TOGGLE+");
    wasEnabled = false;
    if (m_error) return m_error;
    if (!m_toggleSupported) return ENOTTY;
    // Hands back the mode from before this call, so a second enable reports true.
    wasEnabled = m_toggleOn;
    m_toggleOn = true;
    return 0;
}

int CSerialModemLinesFake::DisableRtsToggle(int)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Record("TOGGLE-");
    if (m_error) return m_error;
    if (!m_toggleSupported) return ENOTTY;
    m_toggleOn = false;
    return 0;
}

void CSerialModemLinesFake::SetError(int err)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_error = err;
}

void CSerialModemLinesFake::SetRtsToggleSupported(bool supported)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_toggleSupported = supported;
}

void CSerialModemLinesFake::SetInputs(std::uint32_t lines)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_inputs = lines;
}

void CSerialModemLinesFake::SetCtsAfterReads(std::uint32_t reads)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_ctsAfterReads = reads;
    m_reads = 0;
}

std::vector<CSerialModemLinesFake::SCall> CSerialModemLinesFake::Calls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

std::string CSerialModemLinesFake::CallText() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::string text;
    for (const SCall& call : m_calls) {
        if (!text.empty()) text += ' ';
        text += call.Text;
    }
    return text;
}

void CSerialModemLinesFake::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
    // This also restarts the countdown to an automatic CTS, since both use the same read counter.
    m_reads = 0;
}

std::uint32_t CSerialModemLinesFake::Outputs() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_outputs;
}

std::uint32_t CSerialModemLinesFake::Reads() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reads;
}
