// Fuzz target of the frame reader, CIEC::ReceiveFrameBytes, fed through a scripted channel:
//
//   octet 0: the role and link-address octets (kProfiles, modulo their count)
//   octet 1: 0 for a line without pauses, else a read time-out after every octet-1-th octet
//   the rest: the octets of the line
//
// The reader is called until the line is used up. Properties, besides "no crash, no sanitizer
// finding": every call ends; each frame it returns is exactly the octets the line delivered last
// (nothing invented, nothing reordered), is valid for the role, parses, and mounts back to the
// same octets (a variable frame without user data mounts as the fixed frame of the same control
// field and address: frames without user data are fixed frames); every failure leaves the buffer
// empty; a line without a start octet gives no frame.
#include "iec/CIEC101.h"
#include "iec/CIECFactory.h"
#include "iec/CIECFrame.h"
#include "iec/IECFrameFormat.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/CInterfaceImpl.h"
#include "kit/IIOInterface.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/fuzz/detail/FuzzCheck.h"
#include "tests/support/CNullLogger.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz::Check;

struct SProfile {
    std::int32_t protocol;
    std::uint32_t linkOctets;
};
constexpr SProfile kProfiles[] = {{101, 0}, {101, 1}, {101, 2}, {1003, 1}, {1002, 2}, {102, 2}, {104, 1}, {1005, 0}};
constexpr std::size_t kProfileCount = sizeof kProfiles / sizeof kProfiles[0];

// The line: octets handed out one read at a time; a pause every gapEvery octets is one read
// time-out. Remembers where the last read ended.
class CLineChannel : public CInterfaceImpl<IIOInterface> {
public:
    void Load(const std::uint8_t* octets, std::size_t count, std::uint32_t gapEvery)
    {
        m_octets.assign(octets, octets + count);
        m_position = 0;
        m_gapEvery = gapEvery;
        m_gapPending = false;
    }
    std::size_t Position() const { return m_position; }
    bool AtEnd() const { return m_position >= m_octets.size(); }
    const std::vector<std::uint8_t>& Octets() const { return m_octets; }

    HRESULT Stop() override { return S_OK; }
    HRESULT Transact(CBuffer*, CBuffer*, STransactCounters*) override { return E_FAIL; }
    HRESULT ReadByte(std::uint8_t* octet) override { return Read(octet, 1); }
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count) override
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (m_gapPending) {
                m_gapPending = false;
                return kIOErrTimeout;
            }
            if (AtEnd()) return kIOErrTimeout;
            buffer[i] = m_octets[m_position++];
            if (m_gapEvery != 0 && m_position % m_gapEvery == 0) m_gapPending = true;
        }
        return S_OK;
    }
    HRESULT GetProperty(std::uint16_t, std::uint16_t, SIORequest*, HVALUE) override { return E_FAIL; }
    HRESULT SetProperty(std::uint16_t, std::uint16_t, SIORequest*, HVALUE) override { return E_FAIL; }
    HRESULT GetStatus(EPhysicalLayerState* state) override
    {
        *state = EPhysicalLayerState::Connected;
        return S_OK;
    }
    HRESULT ForceDisconnect(bool) override { return E_NOTIMPL; }
    HRESULT GetStatistics(SPhysicalLayerStatistics* statistics) override
    {
        *statistics = SPhysicalLayerStatistics{};
        return S_OK;
    }
    bool StartThread() { return true; }

private:
    std::vector<std::uint8_t> m_octets;
    std::size_t m_position = 0;
    std::uint32_t m_gapEvery = 0;
    bool m_gapPending = false;
};

class CFuzzHost : public CIEC101 {
public:
    CFuzzHost(CIOFactory& owner, std::int32_t protocol, CLineChannel* channel) : CIEC101(owner, protocol), m_channel(channel)
    {
    }
    CStation* NewStationObject(const SStationDataFields&) override { return nullptr; }

protected:
    HRESULT CreateChannel(EIOChannelKind, IIOInterface** out) override
    {
        m_channel->AddRef();
        return StartChannel(m_channel, out);
    }

private:
    CLineChannel* m_channel;
};

// One started host per profile, made at the first case and kept for the process's life.
struct SContext {
    CLineChannel* channels[kProfileCount] = {};
    CFuzzHost* hosts[kProfileCount] = {};
};

SContext& Context()
{
    static SContext* context = [] {
        auto* made = new SContext;
        CIOGlobals* globals = nullptr;
        auto* logger = new CNullLogger;
        CIOGlobals::Create(nullptr, &globals, logger);
        logger->Release();
        for (std::size_t i = 0; i < kProfileCount; ++i) {
            auto* factory = new CIECFactory(globals);
            CConfigData store(globals);
            store.SetString("IO.Type", "Serial");
            store.SetNumber("IEC.Protocol", static_cast<std::uint32_t>(kProfiles[i].protocol));
            store.SetNumber("IEC.Octets.SlaveAddress", kProfiles[i].linkOctets);
            HVALUE settings = hvCreate();
            store.SaveGenericConfig(settings);
            factory->SetSettingsHandle(settings);
            made->channels[i] = new CLineChannel;
            made->hosts[i] = new CFuzzHost(*factory, kProfiles[i].protocol, made->channels[i]);
            Check(made->hosts[i]->Start(true) == S_OK, "the host starts on the scripted line");
        }
        return made;
    }();
    return *context;
}

bool HasStartOctet(const std::vector<std::uint8_t>& octets, const SIECFieldSizes& sizes)
{
    for (const std::uint8_t octet : octets) {
        if (FrameHeaderOctets(octet, sizes) >= 0) return true;
    }
    return false;
}

void CheckFrame(CIEC& host, const CBuffer& frame, const CLineChannel& line)
{
    const SIECFieldSizes& sizes = host.GetFieldSizes();
    const std::uint32_t length = frame.GetLength();
    Check(length >= 1 && length <= kMaxFrameOctets, "a frame has 1 to 261 octets");
    Check(line.Position() >= length &&
              std::memcmp(frame.GetData(), line.Octets().data() + line.Position() - length, length) == 0,
          "the frame is exactly the octets the line delivered last");
    Check(ValidateFrame(frame, sizes) == S_OK, "the frame is valid for the role");
    CIECFrame parsed(host, &sizes);
    Check(parsed.Parse(frame) == S_OK, "the frame parses");
    CBuffer mounted;
    Check(parsed.Mount(mounted) == S_OK, "the parsed frame mounts");
    const bool variableWithoutData = parsed.GetKind() == EIECFrameKind::Variable && parsed.GetUserData().GetLength() == 0;
    if (variableWithoutData) {
        Check(*mounted.At(0) == kFrameStartFixed && *mounted.At(1) == parsed.GetControl() &&
                  std::memcmp(mounted.GetData() + 2, frame.GetData() + 5, sizes.linkAddressOctets) == 0,
              "a variable frame without user data mounts as the fixed frame of its control and address");
        return;
    }
    Check(mounted.GetLength() == length && std::memcmp(mounted.GetData(), frame.GetData(), length) == 0,
          "the frame mounts back to its octets");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    SContext& context = Context();
    const std::size_t profile = data[0] % kProfileCount;
    CFuzzHost& host = *context.hosts[profile];
    CLineChannel& line = *context.channels[profile];
    line.Load(data + 2, size - 2, data[1]);

    std::uint32_t frames = 0;
    // Each call takes at least one octet or one pause, or ends the line with a time-out.
    for (std::size_t calls = 0; calls <= 2 * size + 4; ++calls) {
        const std::size_t before = line.Position();
        CBuffer frame;
        const HRESULT hr = host.ReceiveFrameBytes(frame);
        if (hr == S_OK) {
            CheckFrame(host, frame, line);
            ++frames;
        } else {
            Check(frame.GetLength() == 0, "a failed read leaves the buffer empty");
            Check(hr == E_FAIL || hr == kIOErrTimeout, "a failed read gives E_FAIL or the time-out");
        }
        if (line.AtEnd() && hr == kIOErrTimeout && line.Position() == before) {
            Check(frames == 0 || HasStartOctet(line.Octets(), host.GetFieldSizes()),
                  "a line without a start octet gives no frame");
            return 0;
        }
        if (line.Position() == before && hr != kIOErrTimeout) Check(false, "a read that fails takes an octet");
    }
    Check(false, "the reader ends the line within one call per octet and pause");
    return 0;
}
