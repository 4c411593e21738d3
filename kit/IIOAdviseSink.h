#pragma once
// The host's callback sink: the host passes one when it starts a callback for a tag
// (IIOAdviseTag::Start), and the driver's tag cache hands it every new value of that tag.

#include "kit/IOCom.h"
#include "morvel/morvel.h"

#include <cstdint>

// {A0044FF9-18AA-48BF-B063-C0A2D8C8AABA}
constexpr GUID IID_IIOAdviseSink = {0xA0044FF9, 0x18AA, 0x48BF, {0xB0, 0x63, 0xC0, 0xA2, 0xD8, 0xC8, 0xAA, 0xBA}};

class IIOAdviseSink : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOAdviseSink;

    // A new value for the callback callbackId. value is borrowed for the call and may be null (no
    // value, e.g. the link was lost). A negative result means the host refused the value. The sink
    // is called with no lock of the tag cache held, one call at a time, but not free of driver locks:
    // a value received from a station arrives on that station's thread with its point store's lock
    // held (the current value of a new callback arrives on the host's thread inside Start). So the
    // sink must not block and must not call drvIO; it may stop its own callback on the same thread.
    virtual HRESULT OnTagValue(std::uint32_t callbackId, HVALUE value, std::uint32_t flags) = 0;

protected:
    ~IIOAdviseSink() = default;
};
