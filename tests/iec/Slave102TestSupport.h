#pragma once
// The fixture of the 102 station tests: a 102 host (or the meter host) over a recording logger,
// not started, and a station of the role class whose link is a script. Each user-data send is
// recorded as its function and ASDU in hexadecimal ("3 64 00 05 01 00 00"), and the answers
// scripted for it are delivered as the station's poll would deliver a reply (ProcessReplyItems),
// at once; later answers (a termination) are delivered by the test with Deliver. Slave102Request
// makes a host request of station 1, FirstOf takes the first element of a list value.
//
//     CSlave102Fixture<CIEC102, CSlave102> f;
//     auto& station = f.Station();
//     station.AnswerNext({"78 01 07 01 00 05 ..."});   // the ACTCON of the next send
//     ... a host thread writes; station.WaitSent(1); station.Deliver("78 01 0A ...");

#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/EIOOperation.h"
#include "kit/SIORequest.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/HexOctets.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/TestRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline SIORequest Slave102Request(EIOOperation operation, std::int16_t n2, std::uint16_t n3 = 0,
                                  std::uint16_t n4 = 0, std::uint16_t blockSize = 1, std::uint16_t elementIndex = 0)
{
    return MakeTestRequest(operation, 1, n2, n3, n4, blockSize, blockSize, elementIndex);
}

// The first element of a list value as a value of its own (a reference the holder releases).
inline CValueHolder FirstOf(HVALUE list)
{
    HVPOSITION position = 0;
    return CValueHolder(hvGetListFirst(list, &position));
}

template <class TStation>
class TScriptedSlave102 : public TStation {
public:
    TScriptedSlave102(CIEC& host, const SStationDataFields& record) : TStation(host, record) {}

    // The ASDUs answering the next user-data send (delivered right after it); acked false makes the
    // send fail, as a transaction without reply does.
    void AnswerNext(std::vector<std::string> asdus, bool acked = true)
    {
        std::lock_guard hold(m_lock);
        m_script.push_back({std::move(asdus), acked});
    }
    // An ASDU as a reply to a poll.
    bool Deliver(const std::string& hex) { return this->ProcessReplyItems(BufferOf(hex)); }
    std::vector<std::string> Sent()
    {
        std::lock_guard hold(m_lock);
        return m_sent;
    }
    // Waits until count sends were made.
    bool WaitSent(std::size_t count, std::uint32_t ms = 10000)
    {
        std::unique_lock hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_sent.size() >= count; });
    }
    void SetActive() { this->GetActivation().Activate(); }
    // Waits until the station's threaded command has ended.
    bool WaitIdle(std::uint32_t ms = 5000)
    {
        for (std::uint32_t waited = 0; waited < ms && this->GetThreadedCommands().IsBusy(); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !this->GetThreadedCommands().IsBusy();
    }

    bool RequestResponse(std::int32_t function, CData* item) override
    {
        if (!item) return true;  // a poll: nothing on the line
        CBuffer asdu;
        CDataQueue one(item);
        const bool encoded = this->GetHost().App_AppendData(asdu, one);
        SScript script;
        {
            std::lock_guard hold(m_lock);
            m_sent.push_back(std::to_string(function) + " " + (encoded ? HexOf(asdu) : std::string("encoding failed")));
            if (!m_script.empty()) {
                script = std::move(m_script.front());
                m_script.pop_front();
            }
        }
        m_changed.notify_all();
        if (!encoded) return false;
        for (const std::string& answer : script.asdus) Deliver(answer);
        return script.acked;
    }

protected:
    ~TScriptedSlave102() override = default;

private:
    struct SScript {
        std::vector<std::string> asdus;
        bool acked = true;
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<SScript> m_script;
    std::vector<std::string> m_sent;
};

struct SSlave102Setting {
    const char* key;
    std::uint32_t number;
};

// Globals, a factory with the settings, the host (not started) and one station (link and common
// address 1, station id 1).
template <class THost, class TStation>
class CSlave102Fixture {
public:
    explicit CSlave102Fixture(const std::vector<SSlave102Setting>& settings = {})
    {
        EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CIECFactory>::Attach(new CIECFactory(m_globals.Get()));
        CConfigData store(m_globals.Get());
        store.SetString("IO.Type", "None");
        store.SetNumber("IEC.Octets.SlaveAddress", 1);
        store.SetNumber("IEC.Octets.COT", 1);
        store.SetNumber("IEC.Octets.CommonAddress", 2);
        store.SetNumber("IEC.Octets.INFOOBJ", 1);
        store.SetNumber("IEC.AppTimeout", 2);
        for (const SSlave102Setting& setting : settings) store.SetNumber(setting.key, setting.number);
        EXPECT_TRUE(store.SaveGenericConfig(*m_settings));
        EXPECT_EQ(m_factory->SetSettingsHandle(*m_settings), S_OK);
        m_host = TComPtr<THost>::Attach(new THost(*m_factory));
        SStationDataFields record(1);
        record.DataLinkAddress = 1;
        record.CommonAddress = 1;
        m_station = TComPtr<TScriptedSlave102<TStation>>::Attach(new TScriptedSlave102<TStation>(*m_host, record));
    }
    ~CSlave102Fixture()
    {
        m_station.Reset();
        m_host.Reset();
        m_factory.Reset();
    }
    CSlave102Fixture(const CSlave102Fixture&) = delete;
    CSlave102Fixture& operator=(const CSlave102Fixture&) = delete;

    THost& Host() { return *m_host; }
    TScriptedSlave102<TStation>& Station() { return *m_station; }
    CRecordingLogger& Logger() { return *m_logger; }
    // The DRIVER lines, each without its CR LF.
    std::vector<std::string> DriverLines()
    {
        std::vector<std::string> lines;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Driver) lines.push_back(line.text.substr(0, line.text.find("\r\n")));
        }
        return lines;
    }
    bool LogHas(const std::string& text) { return m_logger->Has(ELogCategory::Driver, text); }

private:
    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    TComPtr<CIECFactory> m_factory;
    std::unique_ptr<CValueHolder> m_settings = std::make_unique<CValueHolder>();
    TComPtr<THost> m_host;
    TComPtr<TScriptedSlave102<TStation>> m_station;
};
