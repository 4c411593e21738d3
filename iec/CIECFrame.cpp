/*
 * Turns link frames into wire octets and back, for both 104 APCIs and FT1.2 frames. The field
 * sizes shared with the host pick the form: Mount and Parse each branch once on UsesApci and leave
 * the octet work to a private pair of methods. Parsing relies on ValidateFrame having accepted the
 * octets, since the private parsers index them without length checks of their own. A failure in
 * either direction leaves an empty result: a cleared buffer from Mount, a reset frame from Parse.
 */
#include "iec/CIECFrame.h"

#include "iec/IECFrameFormat.h"

namespace {

constexpr const char* kTextApciTooLong = "Failed to mount IEC104 frame, data size (%u) exceedes 253\r\n";
constexpr const char* kTextSFrameData = "Failed to mount IEC104 frame, SFrame cannot contain data (%u bytes)\r\n";
constexpr const char* kTextUFrameData =
    "Failed to mount IEC104 frame, control frame cannot contain data (%u bytes)\r\n";
constexpr const char* kTextAddressTooLarge =
    "Failed to mount IEC frame, link address %u does not fit in %u octet(s)\r\n";

constexpr std::uint8_t kApciSFormat = 0x01;
// Used as a bit mask, not as a divisor: it keeps the low 15 bits, so 32768 wraps to 0.
constexpr std::uint32_t kSequenceModulo = 0x7FFF;

// Rebuilds a 15-bit number: the low octet carries bits 0-6 above its format bit, the high octet
// bits 7-14. Octets 02 01 give (1 << 7) | 1 = 129.
std::uint16_t SequenceFrom(std::uint8_t low, std::uint8_t high)
{
    return static_cast<std::uint16_t>((std::uint32_t{high} << 7) | (low >> 1));
}

} // namespace

CIECFrame::CIECFrame(const TIOApi<CIOGlobals>& owner, const SIECFieldSizes* sizes) : CSafeHVALUE(owner), m_sizes(sizes)
{
}

CIECFrame::CIECFrame(const CIECFrame& other) : CSafeHVALUE(other), m_sizes(other.m_sizes), m_userData(other.m_userData)
{
    CopyFields(other);
}

CIECFrame& CIECFrame::operator=(const CIECFrame& other)
{
    if (this != &other) {
        CopyFields(other);
        m_userData = other.m_userData;
    }
    return *this;
}

CIECFrame::~CIECFrame() = default;

// Copies neither the field sizes nor the user data; both callers deal with those themselves. A new
// plain field has to be added here and in Reset, or copies and reused frames carry stale values.
void CIECFrame::CopyFields(const CIECFrame& other)
{
    m_control = other.m_control;
    m_linkAddressPresent = other.m_linkAddressPresent;
    m_linkAddress = other.m_linkAddress;
    m_kind = other.m_kind;
    m_apciFormat = other.m_apciFormat;
    m_sendSequence = other.m_sendSequence;
    m_receiveSequence = other.m_receiveSequence;
}

void CIECFrame::Reset()
{
    m_control = 0;
    m_linkAddressPresent = false;
    m_linkAddress = 0;
    m_userData.Clear();
    m_kind = EIECFrameKind::None;
    m_apciFormat = EIECApciFormat::I;
    m_sendSequence = 0;
    m_receiveSequence = 0;
}

bool CIECFrame::UsesApci() const
{
    return m_sizes && ::UsesApci(*m_sizes);
}

void CIECFrame::SetLinkAddress(std::uint32_t address)
{
    m_linkAddress = address;
    // Without field sizes, in the APCI roles or with n = 0 the address is stored but does not
    // count as present.
    m_linkAddressPresent = m_sizes && !::UsesApci(*m_sizes) && m_sizes->linkAddressOctets != 0;
}

HRESULT CIECFrame::Mount(CBuffer& out) const
{
    out.Clear();
    if (!m_sizes) return E_POINTER;
    const HRESULT hr = UsesApci() ? MountApci(out) : MountFt12(out);
    // An append may fail halfway, so the octets written up to then are dropped and the caller
    // never sees part of a frame.
    if (Failed(hr)) out.Clear();
    return hr;
}

HRESULT CIECFrame::MountApci(CBuffer& out) const
{
    const std::uint32_t dataLength = m_userData.GetLength();
    const std::uint32_t l = dataLength + kApciControlOctets;
    if (l > kApciMaxLength) {
        // The logged size is l, which includes the control octets, not the user data alone.
        Log(ELogCategory::Driver, kTextApciTooLong, l);
        return E_FAIL;
    }
    const std::uint32_t format = static_cast<std::uint32_t>(m_apciFormat);
    const std::uint32_t nr = m_receiveSequence & kSequenceModulo;
    std::uint8_t control[kApciControlOctets] = {};
    if (m_apciFormat == EIECApciFormat::I) {
        const std::uint32_t ns = m_sendSequence & kSequenceModulo;
        // The shift leaves bit 0 clear, which marks an I-frame. N(S) = 129 gives 02 here and 01 in
        // the next octet, the pair SequenceFrom turns back into 129.
        control[0] = static_cast<std::uint8_t>((ns << 1) & 0xFE);
        control[1] = static_cast<std::uint8_t>(ns >> 7);
        control[2] = static_cast<std::uint8_t>((nr << 1) & 0xFE);
        control[3] = static_cast<std::uint8_t>(nr >> 7);
    } else if (m_apciFormat == EIECApciFormat::S) {
        if (dataLength != 0) {
            Log(ELogCategory::Driver, kTextSFrameData, dataLength);
            return E_FAIL;
        }
        control[0] = kApciSFormat;
        control[2] = static_cast<std::uint8_t>((nr << 1) & 0xFE);
        control[3] = static_cast<std::uint8_t>(nr >> 7);
    } else if (IsApciUFormat(format)) {
        if (dataLength != 0) {
            Log(ELogCategory::Driver, kTextUFrameData, dataLength);
            return E_FAIL;
        }
        // The enum value of a U-format is its first control octet; the other three stay 0.
        control[0] = static_cast<std::uint8_t>(format);
    } else {
        return E_FAIL;
    }
    // Two more than l for the start octet and the length octet, which l does not count.
    HRESULT hr = out.Reserve(l + 2);
    if (Succeeded(hr)) hr = out.AppendByte(kFrameStartVariable);
    if (Succeeded(hr)) hr = out.AppendByte(static_cast<std::uint8_t>(l));
    if (Succeeded(hr)) hr = out.AppendBytes(control, kApciControlOctets);
    if (Succeeded(hr) && dataLength != 0) hr = out.AppendBytes(m_userData.GetData(), dataLength);
    return hr;
}

HRESULT CIECFrame::MountFt12(CBuffer& out) const
{
    // A single character is the whole frame: no address check, checksum or stop octet applies, and
    // user data are ignored.
    if (m_kind == EIECFrameKind::SingleE5) return out.AppendByte(kFrameSingleE5);
    if (m_kind == EIECFrameKind::SingleA2) return out.AppendByte(kFrameSingleA2);

    const std::uint32_t n = m_sizes->linkAddressOctets;
    // Checked before anything is appended, for fixed and variable frames alike. With n = 1,
    // address 255 passes and 256 is refused.
    if (n != 0 && !FitsOctets(m_linkAddress, n)) {
        Log(ELogCategory::Driver, kTextAddressTooLarge, m_linkAddress, n);
        return E_FAIL;
    }
    const std::uint32_t dataLength = m_userData.GetLength();
    HRESULT hr = S_OK;
    std::uint32_t checkedFrom = 0;
    if (dataLength != 0) {
        // l counts the control octet, the address and the data. Ten data octets with n = 1 give l
        // = 12 and 18 octets in all: four in front, then the checksum and the stop octet.
        const std::uint32_t l = dataLength + n + 1;
        if (l > kFt12MaxLength) return E_FAIL;
        hr = out.Reserve(l + 6);
        if (Succeeded(hr)) hr = out.AppendByte(kFrameStartVariable);
        if (Succeeded(hr)) hr = out.AppendByte(static_cast<std::uint8_t>(l));
        if (Succeeded(hr)) hr = out.AppendByte(static_cast<std::uint8_t>(l));
        if (Succeeded(hr)) hr = out.AppendByte(kFrameStartVariable);
        // The checksum starts at the control octet, so the two start octets and the doubled length
        // are left out.
        checkedFrom = 4;
    } else {
        hr = out.AppendByte(kFrameStartFixed);
        checkedFrom = 1;
    }
    if (Succeeded(hr)) hr = out.AppendByte(m_control);
    if (Succeeded(hr) && n != 0) hr = AppendUIntLE(out, m_linkAddress, n);
    if (Succeeded(hr) && dataLength != 0) hr = out.AppendBytes(m_userData.GetData(), dataLength);
    if (Failed(hr)) return hr;
    // The sum is computed before its own octet is appended, so it covers just the control octet,
    // address and data.
    hr = out.AppendByte(ComputeChecksum(out.GetData() + checkedFrom, out.GetLength() - checkedFrom));
    if (Succeeded(hr)) hr = out.AppendByte(kFrameStop);
    return hr;
}

HRESULT CIECFrame::Parse(const CBuffer& octets)
{
    Reset();
    if (!m_sizes) return E_POINTER;
    // Whatever code the validation gives, the caller sees E_FAIL.
    if (Failed(ValidateFrame(octets, *m_sizes))) return E_FAIL;
    const HRESULT hr = UsesApci() ? ParseApci(octets) : ParseFt12(octets);
    if (Failed(hr)) Reset();
    return hr;
}

HRESULT CIECFrame::ParseApci(const CBuffer& octets)
{
    const std::uint8_t* data = octets.GetData();
    const std::uint8_t c1 = data[2];
    m_kind = EIECFrameKind::Apci;
    // The S and U formats are recognised by their exact first octet; anything else is read as an
    // I-frame, so this order must stay.
    if (c1 == kApciSFormat) {
        m_apciFormat = EIECApciFormat::S;
        m_receiveSequence = SequenceFrom(data[4], data[5]);
        return S_OK;
    }
    if (IsApciUFormat(c1)) {
        m_apciFormat = static_cast<EIECApciFormat>(c1);
        return S_OK;
    }
    m_apciFormat = EIECApciFormat::I;
    m_sendSequence = SequenceFrom(data[2], data[3]);
    m_receiveSequence = SequenceFrom(data[4], data[5]);
    const std::uint32_t l = data[1];
    // An I-frame whose length covers only the control octets is accepted and leaves the user data
    // empty.
    if (l > kApciControlOctets) return m_userData.AppendBytes(data + 6, l - kApciControlOctets);
    return S_OK;
}

HRESULT CIECFrame::ParseFt12(const CBuffer& octets)
{
    const std::uint8_t* data = octets.GetData();
    const std::uint32_t n = m_sizes->linkAddressOctets;
    switch (data[0]) {
    case kFrameSingleE5:
        m_kind = EIECFrameKind::SingleE5;
        return S_OK;
    case kFrameSingleA2:
        m_kind = EIECFrameKind::SingleA2;
        return S_OK;
    case kFrameStartFixed:
        m_kind = EIECFrameKind::Fixed;
        m_control = data[1];
        if (n != 0 && Failed(PeekUIntLE(octets, 2, m_linkAddress, n))) return E_FAIL;
        m_linkAddressPresent = n != 0;
        return S_OK;
    // There is no test for the variable start octet here: whatever passed validation and is none
    // of the cases above is read as a variable frame.
    default: {
        m_kind = EIECFrameKind::Variable;
        m_control = data[4];
        if (n != 0 && Failed(PeekUIntLE(octets, 5, m_linkAddress, n))) return E_FAIL;
        m_linkAddressPresent = n != 0;
        const std::uint32_t l = data[1];
        // Reverses the sum made in MountFt12: l = 12 with n = 1 leaves 10 octets, starting at
        // offset 6. The subtraction is unsigned, so l must be at least 1 + n.
        const std::uint32_t dataLength = l - 1 - n;
        if (dataLength != 0) return m_userData.AppendBytes(data + 5 + n, dataLength);
        return S_OK;
    }
    }
}
