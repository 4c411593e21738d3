#pragma once
// What the connection manager's unit tests share: globals over a recording logger, the settings, a
// recording host, a manual clock, and the layer under test, driven turn by turn on the test thread
// (every wait of the layer only polls).

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CRecordingIOHost.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <memory>

template <class TLayer>
class TPhysicalLayerTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_settings = std::make_unique<CConfigData>(m_globals.Get());
        m_host = TComPtr<CRecordingIOHost>::Attach(new CRecordingIOHost);
    }

    void TearDown() override
    {
        m_host->SetChannel(nullptr);
        m_layer.Reset();
    }

    // A new layer over the settings and the host; its waits only poll.
    TLayer& Make()
    {
        m_layer = TComPtr<TLayer>::Attach(new TLayer(*m_settings, m_host.Get(), *m_settings));
        m_layer->LimitWaits(0);
        m_host->SetChannel(m_layer.Get());
        return *m_layer;
    }

    // Declared first: the layer reads the clock until it is gone.
    platform::CManualClock m_clock;
    platform::CScopedClock m_useClock {m_clock};
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_settings;
    TComPtr<CRecordingIOHost> m_host;
    TComPtr<TLayer> m_layer;
};
