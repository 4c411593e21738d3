#pragma once
// Value callbacks: the host asks the driver instance to call it back whenever a tag's value
// changes, instead of reading the tag again and again.

#include "kit/IIOAdviseSink.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"

#include <cstdint>

// {0705E1EF-2F3B-4C77-90BC-947894F0CF40}
constexpr GUID IID_IIOAdviseTag = {0x0705E1EF, 0x2F3B, 0x4C77, {0x90, 0xBC, 0x94, 0x78, 0x94, 0xF0, 0xCF, 0x40}};

class IIOAdviseTag : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOAdviseTag;

    // Starts callback callbackId for the tag of request (scan period from the request) into sink.
    virtual HRESULT Start(const SIORequest* request, IIOAdviseSink* sink, std::uint32_t callbackId) = 0;
    virtual HRESULT Stop(std::uint32_t callbackId) = 0;
    virtual HRESULT SetScan(std::uint32_t callbackId, std::uint32_t milliseconds) = 0;

protected:
    ~IIOAdviseTag() = default;
};
