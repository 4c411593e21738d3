#pragma once
// The fixture shared by the I/O host's unit tests: globals with a recording logger that also notes
// Open and Close, a test protocol object made from a settings set, test channels, and request
// builders.

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/EIOOperation.h"
#include "kit/SIORequest.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CFakeInterface.h"
#include "tests/support/CTestProtocolHost.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/TestRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A recording logger that also keeps the log file's opens and closes ("Open(name)", "Close").
class CLogFileRecorder : public CRecordingLogger {
public:
    void Open(const char* pattern) override
    {
        std::lock_guard hold(m_fileLock);
        m_fileCalls.push_back(std::string("Open(") + (pattern ? pattern : "null") + ")");
    }
    void Close() override
    {
        std::lock_guard hold(m_fileLock);
        m_fileCalls.push_back("Close");
    }
    std::vector<std::string> FileCalls()
    {
        std::lock_guard hold(m_fileLock);
        return m_fileCalls;
    }
    void ClearFileCalls()
    {
        std::lock_guard hold(m_fileLock);
        m_fileCalls.clear();
    }
    // Every line of text joined.
    std::string Text()
    {
        std::string all;
        for (const auto& line : Lines()) all += line.text;
        return all;
    }
    bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }

private:
    std::mutex m_fileLock;
    std::vector<std::string> m_fileCalls;
};

class CIOHostFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CLogFileRecorder>::Attach(new CLogFileRecorder);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
    }
    void TearDown() override
    {
        m_host.Reset();
        m_globals.Reset();
    }

    // A protocol object on settings that fill writes into a store.
    void MakeHost(const std::function<void(CConfigData&)>& fill = {})
    {
        CConfigData store(m_globals.Get());
        if (fill) fill(store);
        CValueHolder settings;
        ASSERT_TRUE(store.SaveGenericConfig(settings));
        m_host = TComPtr<CTestProtocolHost>::Attach(new CTestProtocolHost(*Owner(), settings));
    }
    // Every channel kind gets a new test channel; the last one is m_channel.
    void UseTestChannels(const std::function<void(CFakeInterface&)>& script = {})
    {
        m_host->SetChannelSupplier([this, script](EIOChannelKind) {
            auto* channel = new CFakeInterface;
            if (script) script(*channel);
            m_channel = TComPtr<CFakeInterface>(channel); // the test's own reference
            return channel;
        });
    }
    const TIOApi<CIOGlobals>* Owner()
    {
        if (!m_owner) m_owner = std::make_unique<TIOApi<CIOGlobals>>(m_globals.Get());
        return m_owner.get();
    }

    static SIORequest Request(EIOOperation operation, std::int16_t n1, std::int16_t n2, std::uint16_t n3,
                              std::uint16_t n4, std::uint16_t size = 1, std::uint16_t blockSize = 1,
                              std::uint16_t elementIndex = 0, std::uint16_t version = 6)
    {
        return MakeTestRequest(operation, n1, n2, n3, n4, size, blockSize, elementIndex, version);
    }
    // A special tag N1 = -1, N2 = 0, N3 = 0.
    static SIORequest Special(EIOOperation operation, std::uint16_t n4, std::uint16_t size = 1,
                              std::uint16_t blockSize = 1, std::uint16_t elementIndex = 0, std::uint16_t version = 6)
    {
        return Request(operation, -1, 0, 0, n4, size, blockSize, elementIndex, version);
    }

    TComPtr<CLogFileRecorder> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<TIOApi<CIOGlobals>> m_owner;
    TComPtr<CTestProtocolHost> m_host;
    TComPtr<CFakeInterface> m_channel;
};
