#pragma once
// A request as the host hands one to the driver, for the tests of the tag services.

#include "kit/EIOOperation.h"
#include "kit/SIORequest.h"

#include <cstdint>

// The request for tag N1/N2/N3/N4 with size elements in blocks of blockSize, from elementIndex on,
// in the request layout version (6 unless given). Value and error text are left empty.
inline SIORequest MakeTestRequest(EIOOperation operation, std::int16_t n1, std::int16_t n2, std::uint16_t n3,
                                  std::uint16_t n4, std::uint16_t size = 1, std::uint16_t blockSize = 1,
                                  std::uint16_t elementIndex = 0, std::uint16_t version = 6)
{
    SIORequest request{};
    request.m_version = version;
    request.m_operation = static_cast<std::uint16_t>(operation);
    request.m_size = size;
    request.m_blockSize = blockSize;
    request.m_elementIndex = elementIndex;
    request.m_n1 = n1;
    request.m_n2 = n2;
    request.m_n3 = n3;
    request.m_n4 = n4;
    return request;
}
