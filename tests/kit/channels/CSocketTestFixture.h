/*
 * Gives socket tests the two objects a CSocket is built from here, m_owner and m_spy, and the
 * means to look at what came out of them. Log output goes through the globals to the recording
 * logger and is read back with Lines or Logged; traffic goes to the spy, which counts it and keeps
 * the received octets.
 */
#pragma once
// What the socket tests share: globals with a recording logger, and a traffic spy that records the
// octets the socket reports.

#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "kit/channels/CSocket.h"
#include "kit/channels/SPhysicalLayerSpy.h"
#include "tests/kit/CRecordingLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CRecordingSpy : public SPhysicalLayerSpy {
public:
    CRecordingSpy() = default;
    virtual ~CRecordingSpy() = default;
    void OnSent(std::uint32_t count) override { m_sent += count; }
    void OnReceived(std::uint32_t count) override { m_received += count; }
    void OnReceivedData(const std::uint8_t* octets, std::uint32_t count) override
    {
        {
            // The lock ends before the callback runs, so the callback can call Data() without
            // deadlocking, and it already finds the new octets there.
            std::lock_guard lock(m_lock);
            m_data.append(reinterpret_cast<const char*>(octets), count);
        }
        if (m_onData) m_onData();
    }

    std::uint32_t Sent() const { return m_sent; }
    std::uint32_t Received() const { return m_received; }
    std::string Data()
    {
        std::lock_guard lock(m_lock);
        return m_data;
    }
    // Runs inside OnReceivedData (a watch that closes the socket, say).
    void SetOnData(std::function<void()> call) { m_onData = std::move(call); }

private:
    std::atomic<std::uint32_t> m_sent{0};
    std::atomic<std::uint32_t> m_received{0};
    std::mutex m_lock;
    std::string m_data;
    // Read and written without m_lock, so set it before another thread can deliver octets.
    std::function<void()> m_onData;
};

class CSocketTestBase : public testing::Test {
protected:
    CSocketTestBase()
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger)),
          m_globals(CIOGlobalsPtr::Attach(new CIOGlobals(nullptr, m_logger.Get()))),
          m_owner(m_globals.Get())
    {
    }

    // Every SOCKET (or other category) line logged so far.
    std::vector<std::string> Lines(ELogCategory category = ELogCategory::Socket)
    {
        std::vector<std::string> texts;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == category) texts.push_back(line.text);
        }
        return texts;
    }
    // Matches a complete line within one category; a part of a line is not enough.
    bool Logged(const std::string& text, ELogCategory category = ELogCategory::Socket)
    {
        for (const auto& line : Lines(category)) {
            if (line == text) return true;
        }
        return false;
    }

    // Members are initialized in declaration order: m_globals uses m_logger, and m_owner uses
    // m_globals. Keep these three in this order.
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    TIOApi<CIOGlobals> m_owner;
    CRecordingSpy m_spy;
};
