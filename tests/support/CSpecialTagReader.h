#pragma once
// Reads and writes a driver instance's tags through drvIO as a host does: version-6 requests that
// carry the reader's own value and error text. Special tags are N1 = -1, N2 = 0; N4 = 1 is the
// host event queue (reading it empties the queue). The instance is not owned.

#include "kit/EIOOperation.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"
#include "tests/support/CValueHolder.h"

#include <cstdint>
#include <string>
#include <vector>

class IIODriverInstance;

class CSpecialTagReader {
public:
    // One row of the host event queue.
    struct SEventRow {
        std::int32_t severity = 0;
        std::int32_t source = 0;
        std::int32_t code = 0;
        std::string text;
    };

    explicit CSpecialTagReader(IIODriverInstance* instance = nullptr) : m_instance(instance) {}
    CSpecialTagReader(const CSpecialTagReader&) = delete;
    CSpecialTagReader& operator=(const CSpecialTagReader&) = delete;

    void SetInstance(IIODriverInstance* instance) { m_instance = instance; }

    // A request with unparsed numbers, the reader's value and error text.
    SIORequest Request(EIOOperation operation, std::int16_t n1, std::int16_t n2, std::uint16_t n3, std::uint16_t n4,
                       std::uint16_t size = 1, std::uint16_t blockSize = 1);
    // The special tag N3, N4 through the instance's drvIO, with argument as its value argument.
    HRESULT Read(EIOOperation operation, std::uint16_t n4, HVALUE argument, std::uint16_t size = 1,
                 std::uint16_t blockSize = 1, std::uint16_t n3 = 0);
    // The queued host events (expects the read to succeed; none when it fails).
    std::vector<SEventRow> TakeEvents();

    // The value inside every request (what writes send and some reads fill).
    CValueHolder& RequestValue() { return m_requestValue; }

private:
    IIODriverInstance* m_instance;
    CValueHolder m_requestValue;
    CValueHolder m_errorText;
};
