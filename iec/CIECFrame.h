#pragma once
// One link frame in decoded form: an FT1.2 frame (fixed, variable, or a single control character)
// or a 104 APCI with its optional ASDU. It mounts itself into wire octets (Mount) and reads wire
// octets (Parse, which validates them first), always with the field sizes of its protocol host:
// the link-address octets n, and the protocol code, which selects the APCI (104, 1005) or FT1.2.
//
//     CIECFrame frame(host, &host.GetFieldSizes());
//     frame.SetKind(EIECFrameKind::Fixed);
//     frame.SetControl(0x49);
//     frame.SetLinkAddress(3);
//     CBuffer octets;
//     frame.Mount(octets);            // n = 1: 10 49 03 4C 16
//
// Mount chooses the form by the protocol and the user data: in the 104 roles an APCI of the frame's
// format; in the FT1.2 roles a single character for the kinds SingleE5 and SingleA2, a variable
// frame when there are user data, else a fixed frame. A link address that does not fit its n
// octets is refused (logged), never cut; with n = 0 no address is written or read.
//
// A frame is a value: stations keep copies in their queues. Not locked; one owner at a time.

#include "iec/EIECApciFormat.h"
#include "iec/EIECFrameKind.h"
#include "iec/SIECFieldSizes.h"
#include "kit/CBuffer.h"
#include "kit/CSafeHVALUE.h"

#include <cstdint>

class CIECFrame : public CSafeHVALUE {
public:
    // Shares the owner's globals (the log of the mounting failures). sizes belong to the protocol
    // host and must outlive the frame; every other field is 0 and the user data are empty.
    CIECFrame(const TIOApi<CIOGlobals>& owner, const SIECFieldSizes* sizes);
    CIECFrame(const CIECFrame& other);
    // Every field but the field sizes; the user data become a copy of the other's.
    CIECFrame& operator=(const CIECFrame& other);
    ~CIECFrame() override;

    // Every field but the field sizes back to 0, the user data emptied (back on inline storage).
    void Reset();
    // Clears out and writes the frame's octets. E_FAIL for a frame that cannot be mounted (too much
    // user data, user data in an S- or U-frame, an unknown APCI format, a link address too large
    // for its field), E_OUTOFMEMORY when out cannot grow.
    HRESULT Mount(CBuffer& out) const;
    // Reset, then reads one frame from octets. A frame that fails validation leaves this frame reset
    // and gives E_FAIL.
    HRESULT Parse(const CBuffer& octets);

    const SIECFieldSizes* GetFieldSizes() const { return m_sizes; }
    std::uint8_t GetControl() const { return m_control; }
    void SetControl(std::uint8_t control) { m_control = control; }
    // The function code (bits 0-3 of the control field).
    std::uint8_t GetFunction() const { return static_cast<std::uint8_t>(m_control & 0x0F); }
    bool IsPrimary() const { return (m_control & 0x40) != 0; }
    // True for a parsed FT1.2 fixed or variable frame when n is not 0.
    bool HasLinkAddress() const { return m_linkAddressPresent; }
    std::uint32_t GetLinkAddress() const { return m_linkAddress; }
    // The address to mount; the frame then counts as carrying one when it is FT1.2 and n is not 0.
    void SetLinkAddress(std::uint32_t address);
    CBuffer& GetUserData() { return m_userData; }
    const CBuffer& GetUserData() const { return m_userData; }
    EIECFrameKind GetKind() const { return m_kind; }
    void SetKind(EIECFrameKind kind) { m_kind = kind; }
    EIECApciFormat GetApciFormat() const { return m_apciFormat; }
    void SetApciFormat(EIECApciFormat format) { m_apciFormat = format; }
    // N(S) and N(R) of an I-frame (N(R) also of an S-frame), 15 bits; mounted modulo 32768.
    std::uint16_t GetSendSequence() const { return m_sendSequence; }
    void SetSendSequence(std::uint16_t ns) { m_sendSequence = ns; }
    std::uint16_t GetReceiveSequence() const { return m_receiveSequence; }
    void SetReceiveSequence(std::uint16_t nr) { m_receiveSequence = nr; }
    bool UsesApci() const;

private:
    HRESULT MountApci(CBuffer& out) const;
    HRESULT MountFt12(CBuffer& out) const;
    HRESULT ParseApci(const CBuffer& octets);
    HRESULT ParseFt12(const CBuffer& octets);
    void CopyFields(const CIECFrame& other);

    const SIECFieldSizes* m_sizes = nullptr;
    std::uint8_t m_control = 0;
    bool m_linkAddressPresent = false;
    std::uint32_t m_linkAddress = 0;
    CBuffer m_userData;
    EIECFrameKind m_kind = EIECFrameKind::None;
    EIECApciFormat m_apciFormat = EIECApciFormat::I;
    std::uint16_t m_sendSequence = 0;
    std::uint16_t m_receiveSequence = 0;
};
