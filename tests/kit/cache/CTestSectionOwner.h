#pragma once
// Test doubles around the host tag cache:
// - CTestSectionOwner stands where a station's point store stands: it opens a section under a name
//   and serves the requests whose N1 is its station, under the tag name "N3:N4" (or the item text);
//   it records OnTagActive and OnTagInactive as "+name" and "-name".
// - CRecordingAdviseSink stands where the host's callback sink stands: it records each value (an I32,
//   or null) with its callback id, flags and thread, checks that calls never overlap, and can run an
//   action in the call (refuse, stop its own callback).

#include "kit/CInterfaceImpl.h"
#include "kit/IIOAdviseSink.h"
#include "kit/TComPtr.h"
#include "kit/cache/CIOCache.h"
#include "kit/cache/IIOCacheSection.h"
#include "kit/cache/IIOCacheSectionEventSink.h"
#include "kit/cache/IIOCacheTag.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CTestSectionOwner : public CInterfaceImpl<IIOCacheSectionEventSink> {
public:
    explicit CTestSectionOwner(std::int16_t station) : m_station(station) {}

    HRESULT ResolveTag(const SCacheTagDefinition* request, std::string& tagName) override
    {
        if (request->m_n1 != m_station || !m_serving) return E_FAIL;
        tagName = NameOf(*request);
        std::lock_guard lock(m_lock);
        ++m_resolved;
        return S_OK;
    }
    void OnTagActive(IIOCacheTag* tag) override { Record("+", tag); }
    void OnTagInactive(IIOCacheTag* tag) override { Record("-", tag); }

    // A station that serves nothing refuses every request.
    void SetServing(bool serving) { m_serving = serving; }
    // Opens the section; S_OK or the cache's failure.
    HRESULT Open(CIOCache& cache, const char* name) { return cache.CreateSection(name, this, m_section.Put()); }
    // Releases the section (as a store that is deleted).
    void Close() { m_section.Reset(); }
    IIOCacheSection* Section() const { return m_section.Get(); }

    // The tag of a point, made on first use (as the store makes its entries).
    TComPtr<IIOCacheTag> Tag(const std::string& name)
    {
        TComPtr<IIOCacheTag> tag;
        if (Failed(m_section->FindTag(name.c_str(), tag.Put()))) {
            SCacheTagDefinition definition;
            definition.m_n1 = m_station;
            definition.m_itemText = name;
            EXPECT_FALSE(Failed(m_section->GetTag(name.c_str(), &definition, tag.Put())));
        }
        return tag;
    }

    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    int Resolved()
    {
        std::lock_guard lock(m_lock);
        return m_resolved;
    }

private:
    static std::string NameOf(const SCacheTagDefinition& request)
    {
        if (!request.m_itemText.empty()) return request.m_itemText;
        return std::to_string(request.m_n3) + ":" + std::to_string(request.m_n4);
    }
    void Record(const char* sign, IIOCacheTag* tag)
    {
        const SCacheTagDefinition* info = tag->GetInfo();
        std::lock_guard lock(m_lock);
        m_events.push_back(sign + NameOf(*info));
    }

    const std::int16_t m_station;
    std::atomic<bool> m_serving{true};
    TComPtr<IIOCacheSection> m_section;
    std::mutex m_lock;
    std::vector<std::string> m_events;
    int m_resolved = 0;
};

struct SDelivered {
    std::uint32_t callbackId = 0;
    std::optional<std::int32_t> value; // empty: null value
    std::uint32_t flags = 0;
    std::uint32_t thread = 0;
};

class CRecordingAdviseSink : public CInterfaceImpl<IIOAdviseSink> {
public:
    using Action = std::function<HRESULT(std::uint32_t callbackId, HVALUE value)>;

    HRESULT OnTagValue(std::uint32_t callbackId, HVALUE value, std::uint32_t flags) override
    {
        EXPECT_EQ(m_inCall.fetch_add(1), 0) << "two deliveries at once";
        SDelivered delivered;
        delivered.callbackId = callbackId;
        delivered.flags = flags;
        delivered.thread = platform::CurrentThreadId();
        std::int32_t number = 0;
        if (value && hvGetI32(value, &number)) delivered.value = number;
        {
            std::lock_guard lock(m_lock);
            m_delivered.push_back(delivered);
        }
        const HRESULT hr = m_action ? m_action(callbackId, value) : S_OK;
        m_inCall.fetch_sub(1);
        return hr;
    }

    void SetAction(Action action) { m_action = std::move(action); }
    std::vector<SDelivered> Delivered()
    {
        std::lock_guard lock(m_lock);
        return m_delivered;
    }
    // The I32 values delivered, in order (-1 for a null value).
    std::vector<std::int32_t> Values()
    {
        std::vector<std::int32_t> values;
        for (const SDelivered& d : Delivered()) values.push_back(d.value.value_or(-1));
        return values;
    }

private:
    Action m_action;
    std::atomic<int> m_inCall{0};
    std::mutex m_lock;
    std::vector<SDelivered> m_delivered;
};
