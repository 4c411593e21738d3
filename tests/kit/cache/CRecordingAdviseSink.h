#pragma once
// A host callback sink for the host tag cache tests: it records each value (an I32, or null) with its
// callback id, flags and thread, checks that calls never overlap, and can run an action in the call
// (refuse, stop its own callback).

#include "kit/CInterfaceImpl.h"
#include "kit/IIOAdviseSink.h"
#include "morvel/morvel.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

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
