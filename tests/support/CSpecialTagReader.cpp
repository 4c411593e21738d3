/*
 * Sends tag requests straight to a driver instance's IO method and turns the list that the event
 * tag returns into plain rows. TakeEvents goes through Read, and Read builds its request with
 * Request, so they all use the reader's one value and one error text. An instance has to be set,
 * by the constructor or SetInstance, before a read can reach a driver.
 */
#include "tests/support/CSpecialTagReader.h"

#include "kit/IIODriverInstance.h"
#include "tests/support/TestRequest.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int16_t kSpecialN1 = -1;
constexpr std::uint16_t kTagEvents = 1;
constexpr std::uint16_t kEventColumns = 4;
constexpr std::uint16_t kHostRequestVersion = 6;

} // namespace

SIORequest CSpecialTagReader::Request(EIOOperation operation, std::int16_t n1, std::int16_t n2, std::uint16_t n3,
                                      std::uint16_t n4, std::uint16_t size, std::uint16_t blockSize)
{
    SIORequest request = MakeTestRequest(operation, n1, n2, n3, n4, size, blockSize, 0, kHostRequestVersion);
    request.m_value = m_requestValue;
    request.m_errorText = m_errorText;
    return request;
}

HRESULT CSpecialTagReader::Read(EIOOperation operation, std::uint16_t n4, HVALUE argument, std::uint16_t size,
                                std::uint16_t blockSize, std::uint16_t n3)
{
    if (!m_instance) return E_POINTER;
    SIORequest request = Request(operation, kSpecialN1, 0, n3, n4, size, blockSize);
    return m_instance->IO(&request, argument);
}

std::vector<CSpecialTagReader::SEventRow> CSpecialTagReader::TakeEvents()
{
    std::vector<SEventRow> rows;
    CValueHolder list;
    // Size and block size are both 4, the number of columns unpacked below: severity, source, code
    // and text.
    const HRESULT hr = Read(EIOOperation::ReadBlock, kTagEvents, list, kEventColumns, kEventColumns);
    EXPECT_EQ(hr, S_OK) << "the event tag";
    // EXPECT_EQ only marks the test as failed and goes on, so this return is what keeps a failed
    // read from being unpacked.
    if (hr != S_OK) return rows;
    HVPOSITION position = 0;
    for (HVALUE handle = hvGetListFirst(list, &position); handle; handle = hvGetListNext(list, &position)) {
        CValueHolder row(handle);
        SEventRow event;
        const char* text = nullptr;
        hvGetAtI32(row, 0, &event.severity);
        hvGetAtI32(row, 1, &event.source);
        hvGetAtI32(row, 2, &event.code);
        // Copied into a std::string, so the row stays usable after list is gone. A null text
        // leaves it empty.
        if (hvGetAtSTR(row, 3, &text) && text) event.text = text;
        rows.push_back(std::move(event));
    }
    return rows;
}
