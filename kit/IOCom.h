#pragma once
// The object model shared by the driver and the host program: result codes, interface
// identifiers, IUnknown. Both sides include this one header, so the values always agree.

#include <cstdint>
#include <cstring>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

// Standard result codes.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Codes of the driver kit (facility 4).
constexpr HRESULT kIOErrTimeout = static_cast<HRESULT>(0x8004E000u);
constexpr HRESULT kIOErrChannelNone = static_cast<HRESULT>(0x8004E001u);
constexpr HRESULT kIOErrTagNotParsed = static_cast<HRESULT>(0x8004E004u);
constexpr HRESULT kIOErrInvalidTagParameters = static_cast<HRESULT>(0x8004E005u);
constexpr HRESULT kIOErrBadDeviceText = static_cast<HRESULT>(0x8004E006u);
constexpr HRESULT kIOErrItemNotUsable = static_cast<HRESULT>(0x8004E007u);
constexpr HRESULT kIOErrStationGivenTwice = static_cast<HRESULT>(0x8004E008u);
constexpr HRESULT kIOErrN2NotZero = static_cast<HRESULT>(0x8004E009u);
constexpr HRESULT kIOErrN3NotZero = static_cast<HRESULT>(0x8004E00Au);
constexpr HRESULT kIOErrBadN4 = static_cast<HRESULT>(0x8004E00Bu);
constexpr HRESULT kIOErrSizeMustBeOne = static_cast<HRESULT>(0x8004E00Cu);
constexpr HRESULT kIOStatePending = static_cast<HRESULT>(0x0004E00Fu);
constexpr HRESULT kIOErrNotStarted = static_cast<HRESULT>(0x8004E010u);

// Codes of the IEC protocol.
constexpr HRESULT kIECErrStationNotActive = static_cast<HRESULT>(0x8004EF01u);
constexpr HRESULT kIECErrBadValue = static_cast<HRESULT>(0x8004EF02u);
constexpr HRESULT kIECErrSendReceive = static_cast<HRESULT>(0x8004EF03u);
constexpr HRESULT kIECErrWrongCause = static_cast<HRESULT>(0x8004EF04u);
constexpr HRESULT kIECErrNoData = static_cast<HRESULT>(0x8004EF05u);
constexpr HRESULT kIECPointForced = static_cast<HRESULT>(0x0004EF06u);
constexpr HRESULT kIECNoPreviousValue = static_cast<HRESULT>(0x0004EF07u);
constexpr HRESULT kIECWithinDeadband = static_cast<HRESULT>(0x0004EF08u);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// The name of a result code for messages ("E_FAIL", "0x8004E000 time-out", ...); never null.
inline const char* ResultCodeName(HRESULT hr)
{
    switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_NOTIMPL: return "E_NOTIMPL";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_POINTER: return "E_POINTER";
    case E_ABORT: return "E_ABORT";
    case E_FAIL: return "E_FAIL";
    case E_UNEXPECTED: return "E_UNEXPECTED";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_INVALIDARG: return "E_INVALIDARG";
    case kIOErrTimeout: return "time-out";
    case kIOErrChannelNone: return "channel type None";
    case kIOErrTagNotParsed: return "tag not parsed";
    case kIOErrInvalidTagParameters: return "invalid tag parameters";
    case kIOErrBadDeviceText: return "bad device text";
    case kIOErrItemNotUsable: return "item or address not usable";
    case kIOErrStationGivenTwice: return "station given both in the text and in N1";
    case kIOErrN2NotZero: return "N2 not 0";
    case kIOErrN3NotZero: return "N3 not 0";
    case kIOErrBadN4: return "bad N4";
    case kIOErrSizeMustBeOne: return "size must be 1";
    case kIOStatePending: return "state pending";
    case kIOErrNotStarted: return "driver not started";
    case kIECErrStationNotActive: return "station not active";
    case kIECErrBadValue: return "bad value or push failed";
    case kIECErrSendReceive: return "send or receive failed";
    case kIECErrWrongCause: return "wrong cause of transmission or value";
    case kIECErrNoData: return "no data";
    case kIECPointForced: return "point forced";
    case kIECNoPreviousValue: return "no previous value";
    case kIECWithinDeadband: return "within deadband";
    default: return Succeeded(hr) ? "success" : "failure";
    }
}

// A 16-octet interface or service identifier, laid out as on the wire of the host interfaces.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
    friend bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using REFIID = const GUID&;

// {00000000-0000-0000-C000-000000000046}
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The root of every interface. Interfaces carry no virtual destructor, so their slots stay in the
// agreed order; objects are released, never deleted through an interface pointer.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
