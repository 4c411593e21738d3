// The frame transport of the protocol host: reading frames off the channel octet by octet, routing
// the frames that arrive outside a transaction, and the three transport operations of the
// stations (send, send and wait for the reply with link retries, wait for a frame).

#include "iec/CIEC.h"

#include "iec/CIECFrame.h"
#include "iec/IECFrameFormat.h"
#include "kit/CBuffer.h"
#include "kit/CRxDumpHold.h"
#include "kit/ELogCategory.h"
#include "kit/IIOInterface.h"
#include "kit/TComPtr.h"
#include "platform/Clock.h"

#include <string>

namespace {

constexpr const char* kTextLinkRetry = "Executing link retry %u/%u\r\n";
constexpr const char* kTextForeignReply = "Frame dropped, reply from link address %u to a request for %u\r\n";
constexpr const char* kTextNoise = "Octets dropped, %u octet(s) start no frame\r\n";
constexpr const char* kTextImpossibleHeader = "Frame dropped, impossible header %s\r\n";
constexpr const char* kTextCutOff = "Frame dropped, incomplete frame %s... (%u octets expected, hr=%08X)\r\n";
constexpr const char* kTextInvalid = "Frame dropped, invalid frame %s\r\n";

// The channel's read time-out ("IO.TimeoutMs", 0 meaning 1000), which also bounds the wait for the
// right reply when replies from other link addresses come first.
constexpr const char* kKeyTimeoutMs = "IO.TimeoutMs";
constexpr std::uint32_t kDefaultTimeoutMs = 1000;

// A line that sends octets which start no frame is read on for at most this many of them: the
// connection thread must come back to its turn (a stop waits for it).
constexpr std::uint32_t kMaxNoiseOctets = 1024;

std::string HexText(const CBuffer& buffer, std::uint32_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const std::uint32_t shown = count < buffer.GetLength() ? count : buffer.GetLength();
    text.reserve(3 * shown);
    for (std::uint32_t i = 0; i < shown; ++i) {
        const std::uint8_t octet = *buffer.At(i);
        if (i != 0) text += ' ';
        if (buffer.IsSecret(i)) {
            text += "**";
            continue;
        }
        text += kDigits[octet >> 4];
        text += kDigits[octet & 0x0F];
    }
    return text;
}

void AddCounters(STransactCounters* total, const STransactCounters& part)
{
    if (!total) return;
    total->FramesSent += part.FramesSent;
    total->SendFailures += part.SendFailures;
    total->ReplyTimeouts += part.ReplyTimeouts;
    total->ReplyErrors += part.ReplyErrors;
    total->Reserved += part.Reserved;
}

} // namespace

// --- Reading ---

void CIEC::CountDrop(EFrameDropReason reason)
{
    m_drops[static_cast<std::uint32_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

SFrameDropCounters CIEC::GetFrameDropCounters() const
{
    auto count = [this](EFrameDropReason reason) {
        return m_drops[static_cast<std::uint32_t>(reason)].load(std::memory_order_relaxed);
    };
    SFrameDropCounters counters;
    counters.NoiseOctets = count(EFrameDropReason::Noise);
    counters.ImpossibleHeaders = count(EFrameDropReason::ImpossibleHeader);
    counters.CutOffFrames = count(EFrameDropReason::CutOff);
    counters.InvalidFrames = count(EFrameDropReason::Invalid);
    counters.ForeignReplies = count(EFrameDropReason::ForeignReply);
    return counters;
}

std::string CIEC::FrameHexText(CBuffer& buffer, std::uint32_t count) const
{
    MarkSecretOctets(buffer);
    return HexText(buffer, count);
}

HRESULT CIEC::ReceiveFrameBytes(CBuffer& buffer)
{
    if (!HoldsReceiveDump()) return ReadFrameOctets(buffer, false);
    HRESULT hr = S_OK;
    {
        const CRxDumpHold hold;
        hr = ReadFrameOctets(buffer, true);
    }
    MarkSecretOctets(buffer);
    DumpBuffer(ELogCategory::IoRx, buffer);
    if (Failed(hr)) buffer.Clear();
    return hr;
}

HRESULT CIEC::ReadFrameOctets(CBuffer& buffer, bool keep)
{
    buffer.Clear();
    {
        TComPtr<IIOInterface> channel;
        if (Failed(GetInterface(channel.Put()))) return E_FAIL;
    }
    std::uint32_t noise = 0;
    auto reportNoise = [&] {
        if (noise == 0) return;
        Log(ELogCategory::Driver, kTextNoise, noise);
        noise = 0;
    };
    for (;;) {
        std::uint8_t first = 0;
        const HRESULT read = sgetc(buffer, &first);
        if (Failed(read)) {
            reportNoise();
            if (!keep) buffer.Clear();
            return read;
        }
        if (FrameHeaderOctets(first, m_fieldSizes) >= 0) break;
        // Octets before a frame start are skipped one by one (dumped here while the channel's
        // dump is held).
        if (keep) DumpBuffer(ELogCategory::IoRx, buffer);
        buffer.Clear();
        CountDrop(EFrameDropReason::Noise);
        if (++noise >= kMaxNoiseOctets) {
            reportNoise();
            return E_FAIL;
        }
    }
    reportNoise();
    const HRESULT hr = ReceiveFrameRest(buffer);
    if (Failed(hr) && !keep) buffer.Clear();
    return hr;
}

HRESULT CIEC::ReceiveFrameRest(CBuffer& buffer)
{
    const std::int32_t header = FrameHeaderOctets(*buffer.At(0), m_fieldSizes);
    if (header > 0) {
        const HRESULT read = sgets(buffer, header);
        if (Failed(read)) {
            CountDrop(EFrameDropReason::CutOff);
            Log(ELogCategory::Driver, kTextCutOff, FrameHexText(buffer, 1).c_str(), static_cast<unsigned>(header + 1),
                static_cast<unsigned>(read));
            return read;
        }
    }
    // An impossible header is refused before any body is read: a stray start octet costs only the
    // octets of its header, not the frames that follow it.
    std::uint32_t remaining = 0;
    if (Failed(FrameBodyOctets(buffer, m_fieldSizes, remaining))) {
        CountDrop(EFrameDropReason::ImpossibleHeader);
        Log(ELogCategory::Driver, kTextImpossibleHeader, FrameHexText(buffer, buffer.GetLength()).c_str());
        return E_FAIL;
    }
    if (remaining > 0) {
        const std::uint32_t headerLength = buffer.GetLength();
        const HRESULT read = sgets(buffer, static_cast<std::int32_t>(remaining));
        if (Failed(read)) {
            CountDrop(EFrameDropReason::CutOff);
            Log(ELogCategory::Driver, kTextCutOff, FrameHexText(buffer, headerLength).c_str(),
                static_cast<unsigned>(headerLength + remaining), static_cast<unsigned>(read));
            return read;
        }
    }
    // A frame that fails validation is dropped as a whole, unsearched: a search could invent a
    // frame (an 0xE5 inside a corrupt frame would be an acknowledgement).
    if (Failed(ValidateFrame(buffer, m_fieldSizes))) {
        CountDrop(EFrameDropReason::Invalid);
        Log(ELogCategory::Driver, kTextInvalid, FrameHexText(buffer, buffer.GetLength()).c_str());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CIEC::ReadFrame(CBuffer& frame, CBuffer& request)
{
    // Only a request with a link address can be answered from a wrong one.
    CIECFrame sent(*this, &m_fieldSizes);
    if (request.GetLength() == 0 || Failed(sent.Parse(request)) || !sent.HasLinkAddress()) {
        return ReceiveFrameBytes(frame);
    }
    std::uint32_t timeoutMs = GetConfig().GetNumber(kKeyTimeoutMs, kDefaultTimeoutMs);
    if (timeoutMs == 0) timeoutMs = kDefaultTimeoutMs;
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        const HRESULT hr = ReceiveFrameBytes(frame);
        if (Failed(hr)) return hr;
        CIECFrame reply(*this, &m_fieldSizes);
        if (Failed(reply.Parse(frame)) || !reply.HasLinkAddress() ||
            reply.GetLinkAddress() == sent.GetLinkAddress()) {
            return S_OK;
        }
        // A late answer of the station polled before is no answer of this one.
        CountDrop(EFrameDropReason::ForeignReply);
        Log(ELogCategory::Driver, kTextForeignReply, reply.GetLinkAddress(), sent.GetLinkAddress());
        frame.Clear();
        if (platform::TickCount() - start >= timeoutMs) return kIOErrTimeout;
    }
}

HRESULT CIEC::ProcessFrame(CBuffer& frame)
{
    CIECFrame parsed(*this, &m_fieldSizes);
    const HRESULT hr = parsed.Parse(frame);
    if (Failed(hr)) return hr;
    return RouteFrame(parsed, frame);
}

// --- Transport operations ---

HRESULT CIEC::SendFrame(const CIECFrame& frame, STransactCounters* counters)
{
    TComPtr<IIOInterface> channel;
    if (Failed(GetInterface(channel.Put()))) return E_FAIL;
    CBuffer octets;
    const HRESULT mounted = frame.Mount(octets);
    if (Failed(mounted)) return mounted;
    STransactCounters attempt;
    const HRESULT hr = channel->Transact(&octets, nullptr, &attempt);
    AddCounters(counters, attempt);
    return hr;
}

HRESULT CIEC::Transact(const CIECFrame& frame, CIECFrame& reply, STransactCounters* counters)
{
    TComPtr<IIOInterface> channel;
    if (Failed(GetInterface(channel.Put()))) return E_FAIL;
    CBuffer octets;
    const HRESULT mounted = frame.Mount(octets);
    if (Failed(mounted)) return mounted;

    // Counted in 64 bits: with "IEC.LinkRetries" 0xFFFFFFFF a 32-bit count never passed the end.
    const std::uint32_t retries = m_linkRetries;
    const std::uint64_t attempts = std::uint64_t{retries} + 1;
    HRESULT hr = E_FAIL;
    for (std::uint64_t i = 0; i < attempts; ++i) {
        if (i != 0) Log(ELogCategory::Driver, kTextLinkRetry, static_cast<unsigned>(i), retries);
        STransactCounters attempt;
        CBuffer replyOctets;
        hr = channel->Transact(&octets, &replyOctets, &attempt);
        if (Succeeded(hr)) {
            const HRESULT parsed = reply.Parse(replyOctets);
            if (Failed(parsed)) {
                hr = parsed;
                attempt.ReplyErrors += 1;
            }
        }
        AddCounters(counters, attempt);
        if (Succeeded(hr)) break;
        // An attempt that could not even send (the channel stopped, or is not connected) ends the
        // retries: the next one could not send either, and a stop must not wait for them.
        if (attempt.SendFailures != 0) break;
    }
    return hr;
}

HRESULT CIEC::ReceiveFrame(CIECFrame& reply, STransactCounters* counters)
{
    TComPtr<IIOInterface> channel;
    if (Failed(GetInterface(channel.Put()))) return E_FAIL;
    STransactCounters attempt;
    CBuffer replyOctets;
    HRESULT hr = channel->Transact(nullptr, &replyOctets, &attempt);
    if (Succeeded(hr)) {
        const HRESULT parsed = reply.Parse(replyOctets);
        if (Failed(parsed)) {
            hr = parsed;
            attempt.ReplyErrors += 1;
        }
    }
    AddCounters(counters, attempt);
    return hr;
}
