#pragma once
// A tag request as the host tag cache keeps it and hands it to the point store: the request's texts
// (narrow, UTF-8), its parse blob (referenced), its four numbers, block size and scan period.
//
// Copying a definition copies both texts and adds a reference to the parse blob. The scan period is
// the one field that changes after creation (IIOAdviseTag::SetScan), so it is atomic.

#include "kit/IIOParseBlob.h"
#include "kit/SIORequest.h"
#include "kit/TComPtr.h"
#include "kit/ValueText.h"

#include <atomic>
#include <cstdint>
#include <string>

struct SCacheTagDefinition {
    std::string m_deviceText;
    std::string m_itemText;
    TComPtr<IIOParseBlob> m_parseBlob;
    std::int16_t m_n1 = 0;
    std::int16_t m_n2 = 0;
    std::uint16_t m_n3 = 0;
    std::uint16_t m_n4 = 0;
    std::uint16_t m_blockSize = 0;
    std::atomic<std::uint32_t> m_scanPeriod{0}; // milliseconds

    SCacheTagDefinition() = default;
    SCacheTagDefinition(const SCacheTagDefinition& other);
    SCacheTagDefinition& operator=(const SCacheTagDefinition& other);
    ~SCacheTagDefinition() = default;

    // The definition of a host request: texts converted from UTF-16 (an invalid sequence becomes
    // U+FFFD), a reference to its parse blob. Throws std::bad_alloc when memory runs out.
    static SCacheTagDefinition FromRequest(const SIORequest& request);

    std::uint32_t GetScanPeriod() const { return m_scanPeriod.load(std::memory_order_relaxed); }
    void SetScanPeriod(std::uint32_t milliseconds) { m_scanPeriod.exchange(milliseconds, std::memory_order_relaxed); }

    // The tag reference text of the definition, as the log lines show it.
    STagText FormatTag() const;
};
