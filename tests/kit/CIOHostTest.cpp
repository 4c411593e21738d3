/*
 * Drives CIOHost through its public calls and checks what reaches the protocol hooks, the channel
 * and the log. The fixture supplies a host that records its callbacks, a fake channel with call
 * counters and a logger that keeps its lines. A typical test fills the settings in MakeHost, calls
 * UseTestChannels before Start so that the start makes a fake, and then compares the recorded
 * calls in order. Races between starts and stops are replayed on one thread, by calling the host
 * again from inside its own hook. The remaining tests cover tag dispatch, the event queue, the log
 * settings and the reading of octets.
 */
#include "kit/CIOHost.h"

#include "kit/CBuffer.h"
#include "kit/channels/CPhysicalLayer.h"
#include "tests/kit/CIOHostTestFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A protocol object with nothing of its own but the frame reader: the kit's defaults show.
class CBareHost : public CIOHost {
public:
    using CIOHost::CIOHost;
    HRESULT ReadFrame(CBuffer&, CBuffer&) override { return E_NOTIMPL; }

protected:
    // A protected destructor leaves Release as the way to end the object: a local instance or a
    // plain delete in a test would not compile.
    ~CBareHost() override = default;
};

// Reaches the protected end of the channel branches.
struct SStartChannelProbe : CIOHost {
    // Never instantiated; deriving from CIOHost serves to make the protected StartChannel callable
    // from a static method.
    template <class TChannel>
    static HRESULT Start(TChannel* channel, IIOInterface** out)
    {
        return StartChannel(channel, out);
    }
};

using CIOHostTest = CIOHostFixture;

TEST_F(CIOHostTest, AnswersItsInterfacesAndCountsReferences)
{
    MakeHost();
    void* out = nullptr;
    EXPECT_EQ(m_host->QueryInterface(IID_IIOHost, &out), S_OK);
    // Compared after a cast to IIOHost, since the base part of an object need not start at the
    // object's own address.
    EXPECT_EQ(out, static_cast<IIOHost*>(m_host.Get()));
    // A successful lookup hands out a reference, which has to be given back for the count at the
    // end to be 1.
    static_cast<IIOHost*>(out)->Release();
    EXPECT_EQ(m_host->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IIOHost*>(out)->Release();
    EXPECT_EQ(m_host->QueryInterface(IID_IIOInterface, &out), E_NOINTERFACE);
    // The pointer still held the previous answer, so finding null shows that a failed lookup
    // clears it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_host->QueryInterface(IID_IIOHost, nullptr), E_POINTER);
    // Back to the fixture's own reference: the two successful lookups were released and the failed
    // ones added none.
    EXPECT_EQ(m_host->GetRefCount(), 1u);
}

TEST_F(CIOHostTest, KitDefaultsOfTheCallbacksAndTagOperations)
{
    // Attach takes over the reference that the new object starts with; adding another would leak
    // the host.
    auto host = TComPtr<CBareHost>::Attach(new CBareHost(*Owner(), HVALUE{}));
    CBuffer frame;
    // Plain notifications succeed by default, so a driver overrides just those it cares about.
    // CanReceive and ProcessFrame fail by default, because their answer depends on the protocol.
    EXPECT_EQ(host->OnConnected(), S_OK);
    EXPECT_EQ(host->OnDisconnected(), S_OK);
    EXPECT_EQ(host->CanReceive(), E_FAIL);
    EXPECT_EQ(host->OnBeforeSend(frame), S_OK);
    EXPECT_EQ(host->OnReceived(frame), S_OK);
    EXPECT_EQ(host->ProcessFrame(frame), E_FAIL);
    EXPECT_EQ(host->OnSent(frame), S_OK);
    EXPECT_EQ(host->OnParameterChanged("IO.Type"), S_OK);
    SIORequest request = Request(EIOOperation::ReadValue, 1, 0, 0, 0);
    CValueHolder value;
    EXPECT_EQ(host->ReadTag(&request, value), E_NOTIMPL);
    EXPECT_EQ(host->WriteTag(&request, value), E_NOTIMPL);
    // DispatchTag passes on what ReadTag returns, here the default E_NOTIMPL, rather than an error
    // of its own.
    EXPECT_EQ(host->DispatchTag(&request, value), E_NOTIMPL);
}

// Each of the eight operations reaches ReadTag or WriteTag (the masked ones through MaskWrite).
TEST_F(CIOHostTest, DispatchOfProtocolTagsByOperation)
{
    MakeHost();
    // The expected text holds the operation's number, then N1 to N4, then the value of a write.
    // The masked forms arrive at WriteTag with their own numbers, 38 and 58, so an override can
    // still tell them from the plain writes 6 and 26.
    const struct {
        EIOOperation operation;
        const char* call;
    } cases[] = {
        {EIOOperation::ReadValue, "ReadTag(5,3.1.2.7)"},
        {EIOOperation::WriteValue, "WriteTag(6,3.1.2.7=17)"},
        {EIOOperation::ReadBlock, "ReadTag(9,3.1.2.7)"},
        {EIOOperation::WriteBlock, "WriteTag(10,3.1.2.7=17)"},
        {EIOOperation::ReadBlockElement, "ReadTag(25,3.1.2.7)"},
        {EIOOperation::WriteBlockElement, "WriteTag(26,3.1.2.7=17)"},
        {EIOOperation::MaskWriteValue, "WriteTag(38,3.1.2.7=17)"},
        {EIOOperation::MaskWriteBlockElement, "WriteTag(58,3.1.2.7=17)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.call);
        m_host->ClearCalls();
        SIORequest request = Request(row.operation, 3, 1, 2, 7);
        CValueHolder value;
        // Set for reads as well: the 42 found after ReadValue must then have come from ReadTag.
        hvSetI32(value, 17);
        EXPECT_EQ(m_host->DispatchTag(&request, value), S_OK);
        EXPECT_THAT(m_host->Calls(), ElementsAre(row.call));
        if (row.operation == EIOOperation::ReadValue) {
            EXPECT_EQ(value.I32(), 42);
        }
    }
    // 7 is none of the eight operations, so the request is refused before either tag method is
    // called.
    SIORequest unknown = Request(static_cast<EIOOperation>(7), 3, 1, 2, 7);
    CValueHolder value;
    m_host->ClearCalls();
    EXPECT_EQ(m_host->DispatchTag(&unknown, value), E_NOTIMPL);
    EXPECT_THAT(m_host->Calls(), IsEmpty());
    EXPECT_EQ(m_host->DispatchTag(nullptr, value), E_POINTER);
}

TEST_F(CIOHostTest, StartAndStopRunTheHooksInOrder)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    UseTestChannels();
    EXPECT_EQ(m_host->Start(false), S_OK);
    EXPECT_TRUE(m_host->IsOnline());
    // The number in OnAfterStart is the result of the start, here 0 for S_OK. The channel is made
    // between the two hooks, so settings changed in OnBeforeStart can still affect it.
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStart", "CreateChannel(Serial)", "OnAfterStart(0)"));
    EXPECT_EQ(m_channel->StartCalls(), 1u);
    // The channel's creation logs the settings copy.
    EXPECT_TRUE(m_logger->Contains("Current configuration"));

    m_host->ClearCalls();
    EXPECT_EQ(m_host->Stop(), S_OK);
    EXPECT_FALSE(m_host->IsOnline());
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStop", "OnAfterStop"));
    EXPECT_EQ(m_channel->StopCalls(), 1u);
    // Stop asks for the statistics once, to add them to the cumulative counters before the channel
    // is gone.
    EXPECT_EQ(m_channel->StatisticsCalls(), 1u);
    // Only the test's own reference is left: the host released the channel.
    EXPECT_EQ(m_channel->GetRefCount(), 1u);
}

TEST_F(CIOHostTest, SecondStartWhileOnlineFailsWithoutHooks)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Ethernet"); });
    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    m_host->ClearCalls();
    EXPECT_EQ(m_host->Start(false), E_FAIL);
    // Forcing a start overrides "IO.StartOffline", not the rule of one channel at a time.
    EXPECT_EQ(m_host->Start(true), E_FAIL);
    EXPECT_THAT(m_host->Calls(), IsEmpty());
    EXPECT_TRUE(m_host->IsOnline());
}

TEST_F(CIOHostTest, StopWithoutChannelRunsOnlyTheAfterStopHook)
{
    MakeHost();
    EXPECT_EQ(m_host->Stop(), S_OK);
    // OnAfterStop also runs when there was nothing to stop, so an override must cope without a
    // preceding OnBeforeStop.
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnAfterStop"));
}

TEST_F(CIOHostTest, StartOfflineSettingKeepsTheDriverOfflineWithoutHooks)
{
    MakeHost([](CConfigData& store) {
        store.SetBool("IO.StartOffline", 1);
        store.SetString("IO.Type", "Serial");
    });
    UseTestChannels();
    // 1 is a success code: staying offline was configured and is no error. A caller that compares
    // with S_OK alone would take it for a failure.
    EXPECT_EQ(m_host->Start(false), 1);
    EXPECT_FALSE(m_host->IsOnline());
    EXPECT_THAT(m_host->Calls(), IsEmpty());
    EXPECT_TRUE(m_logger->Contains("I/O Interface not activated, the driver is OFFLINE!!!"));

    // A forced start ignores the setting.
    EXPECT_EQ(m_host->Start(true), S_OK);
    EXPECT_TRUE(m_host->IsOnline());
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStart", "CreateChannel(Serial)", "OnAfterStart(0)"));
}

TEST_F(CIOHostTest, ChannelTypeNoneStaysOfflineWithResultOne)
{
    // The empty string stands for a setting that is not written at all, as the condition in the
    // lambda shows.
    for (const char* type : {"None", "n", "NONE", ""}) {
        SCOPED_TRACE(type);
        MakeHost([type](CConfigData& store) {
            if (*type) store.SetString("IO.Type", type);
        });
        m_logger->Clear();
        // A made-up non-null pointer that is never followed; it is there so that the null found
        // below must have been written by CreateInterface.
        IIOInterface* created = reinterpret_cast<IIOInterface*>(1);
        if (*type) {
            EXPECT_EQ(m_host->CreateInterface(&created), kIOErrChannelNone);
            EXPECT_EQ(created, nullptr);
        }
        // An absent "IO.Type" counts as None.
        EXPECT_EQ(m_host->Start(false), 1);
        EXPECT_FALSE(m_host->IsOnline());
        // Unlike the "IO.StartOffline" case, both hooks run here, because the type is looked at
        // after OnBeforeStart. The 1 is handed on to OnAfterStart.
        EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStart", "OnAfterStart(1)"));
        EXPECT_TRUE(m_logger->Contains("I/O Interface was configured as 'NONE', the driver is OFFLINE!!!"));
    }
}

TEST_F(CIOHostTest, TypeTextNamesTheChannelKind)
{
    // A type matches as a whole word or as its first letter, in any case. Prefixes such as "Eth",
    // longer forms such as "Serial2" and leading blanks are Unknown. The empty text is Unknown
    // too, so treating an absent setting as None happens before this lookup.
    const struct {
        const char* type;
        EIOChannelKind kind;
    } cases[] = {
        {"None", EIOChannelKind::None},         {"N", EIOChannelKind::None},
        {"Serial", EIOChannelKind::Serial},     {"s", EIOChannelKind::Serial},
        {"Modem", EIOChannelKind::Modem},       {"m", EIOChannelKind::Modem},
        {"Ethernet", EIOChannelKind::Ethernet}, {"e", EIOChannelKind::Ethernet},
        {"ETHERNET", EIOChannelKind::Ethernet}, {"RAS", EIOChannelKind::Ras},
        {"ras", EIOChannelKind::Ras},           {"r", EIOChannelKind::Ras},
        {"Serial2", EIOChannelKind::Unknown},   {"Eth", EIOChannelKind::Unknown},
        {"", EIOChannelKind::Unknown},          {"X", EIOChannelKind::Unknown},
        {" Serial", EIOChannelKind::Unknown},   {"NO", EIOChannelKind::Unknown},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(CIOHost::ChannelKindOf(row.type), row.kind);
    }
}

TEST_F(CIOHostTest, UnknownTypeFailsWithItsLogLine)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial2"); });
    UseTestChannels();
    EXPECT_EQ(m_host->Start(false), E_FAIL);
    EXPECT_FALSE(m_host->IsOnline());
    // No CreateChannel entry: an unknown type is refused before a channel is made, yet
    // OnAfterStart still runs with the failure. The hook text holds E_FAIL in decimal, the log
    // line the same code in hex.
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStart", "OnAfterStart(" + std::to_string(E_FAIL) + ")"));
    EXPECT_TRUE(m_logger->Contains("Failed do create I/O Interface (hr = 80004005)"));
}

// Without a test channel, the kit's own branch of the kind runs: "e" starts a real Ethernet channel
// (in manual mode on loopback, so it never dials anywhere).
TEST_F(CIOHostTest, LowerCaseLetterEReachesTheEthernetBranch)
{
    MakeHost([](CConfigData& store) {
        store.SetString("IO.Type", "e");
        store.SetNumber("IO.ConnectionMode", 1);
        store.SetString("IO.Ethernet.MainIP", "127.0.0.1");
        store.SetNumber("IO.Ethernet.MainPort", 1);
    });
    EXPECT_EQ(m_host->Start(false), S_OK);
    EXPECT_TRUE(m_host->IsOnline());
    // Recorded as "Ethernet" although the setting says "e": the branch works with the kind, not
    // with the text.
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStart", "CreateChannel(Ethernet)", "OnAfterStart(0)"));
    // The special tag N4 = 2 reads the real channel's state: started, not connected.
    SIORequest state = Special(EIOOperation::ReadValue, 2);
    CValueHolder stateValue;
    // The state tag answers in the request's own value and not in the argument, so the request
    // needs one.
    state.m_value = stateValue;
    CValueHolder argument;
    EXPECT_EQ(m_host->DispatchTag(&state, argument), S_OK);
    EXPECT_EQ(stateValue.I32(), static_cast<std::int32_t>(EPhysicalLayerState::Disconnected));
    EXPECT_EQ(m_host->Stop(), S_OK);
    EXPECT_FALSE(m_host->IsOnline());
}

TEST_F(CIOHostTest, ChannelThatDoesNotInitialiseIsReleasedAndTheStartFails)
{
    // "M" selects the modem branch by its letter; the fake takes the place of the real channel.
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "M"); });
    UseTestChannels([](CFakeInterface& channel) { channel.SetStartResult(false); });
    EXPECT_EQ(m_host->Start(false), E_FAIL);
    EXPECT_FALSE(m_host->IsOnline());
    EXPECT_EQ(m_channel->StartCalls(), 1u);
    // The one reference left is the test's. A host that kept the failed channel would hold a
    // second one and could take itself for online.
    EXPECT_EQ(m_channel->GetRefCount(), 1u);
    EXPECT_TRUE(m_logger->Contains("Failed do create I/O Interface (hr = 80004005)"));
}

TEST_F(CIOHostTest, CreateInterfaceChecksItsOutPointer)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    // The type is valid, so the null pointer is the one thing to object to.
    EXPECT_EQ(m_host->CreateInterface(nullptr), E_POINTER);
}

// The special tag N4 = 4 and drvStopComm may stop at the same time: the second stop finds the
// channel gone after its hook and does nothing to it. The race is made deterministic by stopping
// again from inside the first stop's hook.
TEST_F(CIOHostTest, StopThatFindsTheChannelTakenMeanwhileIsANoOp)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    SPhysicalLayerStatistics statistics;
    // A count that would read 14 if both stops added the channel's totals.
    statistics.Total.BytesSent = 7;
    UseTestChannels([&](CFakeInterface& channel) { channel.SetStatistics(statistics); });
    ASSERT_EQ(m_host->Start(false), S_OK);
    m_host->ClearCalls();
    bool nested = false;
    m_host->SetAction("OnBeforeStop", [&] {
        // The exchange lets just the first run of the hook go further; without it the hook would
        // call Stop and Stop the hook without end.
        if (std::exchange(nested, true)) return;
        EXPECT_EQ(m_host->Stop(), S_OK);
    });
    EXPECT_EQ(m_host->Stop(), S_OK);
    // The outer hook starts the inner Stop, whose own hook returns at once. The inner Stop takes
    // the channel and finishes, then the outer one finds none and goes straight to OnAfterStop.
    // That makes two of each hook but one stop of the channel.
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStop", "OnBeforeStop", "OnAfterStop", "OnAfterStop"));
    EXPECT_EQ(m_channel->StopCalls(), 1u);
    EXPECT_EQ(m_host->GetCumulativeStatistics().BytesSent, 7u);
    EXPECT_EQ(m_channel->GetRefCount(), 1u);
}

// A start whose hook ran while another start made the channel makes no second channel; both starts
// succeed.
TEST_F(CIOHostTest, StartThatFindsAChannelMadeMeanwhileMakesNoSecond)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    int made = 0;
    UseTestChannels([&](CFakeInterface&) { ++made; });
    bool nested = false;
    // The outer start has passed its online check when this hook runs, so the inner start can
    // still make the channel. The outer one has to look again afterwards.
    m_host->SetAction("OnBeforeStart", [&] {
        if (std::exchange(nested, true)) return;
        EXPECT_EQ(m_host->Start(true), S_OK);
    });
    EXPECT_EQ(m_host->Start(false), S_OK);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(m_host->IsOnline());
    // A single CreateChannel with two successful ends. Finding the channel after the hook counts
    // as success, whereas a start that finds the driver online from the beginning fails and runs
    // no hook.
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStart", "OnBeforeStart", "CreateChannel(Serial)",
                                             "OnAfterStart(0)", "OnAfterStart(0)"));
    EXPECT_EQ(m_channel->GetRefCount(), 2u); // the host's and the test's
}

// The instance's last stop retires the object: no later start, not even one whose hook was running
// when the stop came, leaves a channel behind.
TEST_F(CIOHostTest, RetiredObjectStartsNoChannel)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    m_host->ClearCalls();
    EXPECT_EQ(m_host->StopAndRetire(), S_OK);
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStop", "OnAfterStop"));
    EXPECT_EQ(m_channel->StopCalls(), 1u);
    m_host->ClearCalls();
    // Even a forced start is refused, and before its hooks, so a retired object stays offline for
    // good.
    EXPECT_EQ(m_host->Start(true), E_FAIL);
    EXPECT_THAT(m_host->Calls(), IsEmpty());
    EXPECT_TRUE(m_logger->Contains("I/O Interface not activated, the driver is stopping"));

    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    UseTestChannels();
    // Lets go of the first part's channel; if m_channel is still empty at the end, the second part
    // made none.
    m_channel.Reset();
    // Retires the host after the start has passed its first check. The start has to test again
    // after the hook, or it would make a channel that no later stop takes away.
    m_host->SetAction("OnBeforeStart", [this] { m_host->StopAndRetire(); });
    EXPECT_EQ(m_host->Start(true), E_FAIL);
    EXPECT_FALSE(m_host->IsOnline());
    EXPECT_FALSE(m_channel);
    // OnBeforeStop is missing because there was no channel yet, while OnAfterStart still reports
    // the failed start.
    EXPECT_THAT(m_host->Calls(),
                ElementsAre("OnBeforeStart", "OnAfterStop", "OnAfterStart(" + std::to_string(E_FAIL) + ")"));
}

TEST_F(CIOHostTest, StopAddsTheChannelTotalsToTheCumulativeCounters)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    SPhysicalLayerStatistics statistics;
    // The connected time is 4294967300 ms, just past 32 bits, so a 32-bit counter anywhere on the
    // way would lose the upper part.
    statistics.Total = {100, 200, 0xFFFFFFFFull + 5, 1500, 2};
    // Partial counters must not be added: the sum of sent octets would then be 202 and not 200.
    statistics.Partial = {1, 2, 3, 4, 0};
    UseTestChannels([&](CFakeInterface& channel) { channel.SetStatistics(statistics); });
    // Each round makes a new channel with the same counters, so the sums below are twice the Total
    // values.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(m_host->Start(true), S_OK);
        ASSERT_EQ(m_host->Stop(), S_OK);
    }
    const SConnectionCounters cumulative = m_host->GetCumulativeStatistics();
    EXPECT_EQ(cumulative.BytesSent, 200u);
    EXPECT_EQ(cumulative.BytesRecv, 400u);
    EXPECT_EQ(cumulative.TimeConnectedMs, 2 * (0xFFFFFFFFull + 5)); // carried past 32 bits
    EXPECT_EQ(cumulative.TimeDisconnectedMs, 3000u);
    EXPECT_EQ(cumulative.ConnectionCount, 4u);
}

TEST_F(CIOHostTest, ConnectedOnlyWhileTheChannelReportsConnected)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    EXPECT_FALSE(m_host->IsConnected());
    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    // Online is not yet connected: a channel exists, but it has not reported the Connected state.
    EXPECT_FALSE(m_host->IsConnected());
    m_channel->SetState(EPhysicalLayerState::Connected);
    EXPECT_TRUE(m_host->IsConnected());
    TComPtr<IIOInterface> held;
    EXPECT_EQ(m_host->GetInterface(held.Put()), S_OK);
    EXPECT_EQ(held.Get(), static_cast<IIOInterface*>(m_channel.Get()));
    EXPECT_EQ(m_host->GetInterface(nullptr), E_POINTER);
    // Drops the test's reference first, so the null found after the failed GetInterface is not
    // mixed up with the earlier channel.
    held.Reset();
    m_host->Stop();
    EXPECT_EQ(m_host->GetInterface(held.Put()), E_FAIL);
    EXPECT_EQ(held.Get(), nullptr);
}

// Only the first tag request waits for the channel's first attempt; no request here finds it
// pending, so nothing sleeps.
TEST_F(CIOHostTest, OnlyTheFirstProtocolRequestAsksTheChannel)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    SIORequest request = Request(EIOOperation::ReadValue, 1, 0, 0, 1);
    CValueHolder value;
    EXPECT_EQ(m_host->DispatchTag(&request, value), S_OK);
    // The first protocol request asks for the status once. As the first attempt is not pending,
    // that one question is enough and there is no waiting.
    EXPECT_EQ(m_channel->StatusCalls(), 1u);
    EXPECT_EQ(m_host->DispatchTag(&request, value), S_OK);
    EXPECT_EQ(m_channel->StatusCalls(), 1u);
    // A special tag never waits.
    SIORequest special = Special(EIOOperation::ReadValue, 4);
    CValueHolder online;
    // Tag 4 puts its answer into the request's value, so the request gets one of its own.
    special.m_value = online;
    EXPECT_EQ(m_host->DispatchTag(&special, value), S_OK);
    EXPECT_EQ(m_channel->StatusCalls(), 1u);
}

// The wait belongs to the object's first tag request alone: when that request came while offline,
// or before the channel was switched off and on, a channel whose first attempt is pending is not
// waited for (nor asked).
TEST_F(CIOHostTest, RequestsAfterTheFirstNeverWaitForALaterChannel)
{
    for (const bool firstWhileOffline : {true, false}) {
        SCOPED_TRACE(firstWhileOffline ? "first request while offline" : "first request before a restart");
        MakeHost([](CConfigData& store) {
            store.SetString("IO.Type", "Serial");
            // Keeps an unforced start offline; the starts below are forced and ignore it.
            store.SetBool("IO.StartOffline", 1);
        });
        UseTestChannels();
        SIORequest request = Request(EIOOperation::ReadValue, 1, 0, 0, 1);
        CValueHolder value;
        if (!firstWhileOffline) {
            ASSERT_EQ(m_host->Start(true), S_OK);
        }
        // Uses up the object's single wait, once with no channel at all and once with a channel
        // that is stopped right afterwards. ReadTag answers even while offline, hence S_OK in both
        // cases.
        EXPECT_EQ(m_host->DispatchTag(&request, value), S_OK);
        if (!firstWhileOffline) {
            ASSERT_EQ(m_host->Stop(), S_OK);
        }
        // The next channel would report a pending first attempt for three status calls. A host
        // that waited would have to ask it, and the count of 0 below rules that out.
        UseTestChannels([](CFakeInterface& channel) { channel.SetPendingCalls(3); });
        ASSERT_EQ(m_host->Start(true), S_OK);
        EXPECT_EQ(m_host->DispatchTag(&request, value), S_OK);
        EXPECT_EQ(m_channel->StatusCalls(), 0u);
    }
}

TEST_F(CIOHostTest, SpecialTagsOfTheChannelGoToItsProperties)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Ethernet"); });
    CValueHolder value;
    SIORequest noChannel = Request(EIOOperation::ReadValue, -1, 0, 4, 1);
    // N3 = 4 is a valid channel tag, but without a channel nobody can answer it: E_FAIL, not
    // E_NOTIMPL.
    EXPECT_EQ(m_host->DispatchTag(&noChannel, value), E_FAIL);

    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    // The expected text holds N3, N4 and the operation's number: N3 = 2 with N4 = 9 and ReadValue
    // gives "GetProperty(2,9,5)". N3 from 2 to 5 goes to the channel; 1 and 6 are refused, and so
    // are masked writes.
    const struct {
        EIOOperation operation;
        std::uint16_t n3;
        HRESULT result;
        const char* call;
    } cases[] = {
        {EIOOperation::ReadValue, 2, S_OK, "GetProperty(2,9,5)"},
        {EIOOperation::ReadBlock, 3, S_OK, "GetProperty(3,9,9)"},
        {EIOOperation::ReadBlockElement, 4, S_OK, "GetProperty(4,9,25)"},
        {EIOOperation::WriteValue, 5, S_OK, "SetProperty(5,9,6)"},
        {EIOOperation::WriteBlock, 3, S_OK, "SetProperty(3,9,10)"},
        {EIOOperation::WriteBlockElement, 4, S_OK, "SetProperty(4,9,26)"},
        {EIOOperation::MaskWriteValue, 4, E_NOTIMPL, nullptr},
        {EIOOperation::ReadValue, 1, E_NOTIMPL, nullptr},
        {EIOOperation::ReadValue, 6, E_NOTIMPL, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(row.operation) << " N3 " << row.n3);
        // The channel's list of calls grows over the whole table, so a row is judged by what it
        // added.
        const auto before = m_channel->PropertyCalls().size();
        SIORequest request = Request(row.operation, -1, 0, row.n3, 9);
        EXPECT_EQ(m_host->DispatchTag(&request, value), row.result);
        const auto calls = m_channel->PropertyCalls();
        if (row.call) {
            // An ASSERT, because back() on an empty list would be undefined.
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), row.call);
        } else {
            EXPECT_EQ(calls.size(), before);
        }
    }
}

TEST_F(CIOHostTest, PostedEventsKeepTheHundredNewest)
{
    MakeHost();
    // 150 posts into a queue that keeps 100: events 0 to 49 are dropped, and the oldest one left
    // is number 50.
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(m_host->PostEvent(i % 3, -1, i, "event %d of %s", i, "test"), S_OK);
    }
    EXPECT_EQ(m_host->GetEventCount(), 100u);
    SIORequest request = Special(EIOOperation::ReadBlock, 1, 4, 4);
    CValueHolder list;
    ASSERT_EQ(m_host->DispatchTag(&request, list), S_OK);
    ASSERT_EQ(hvGetType(list), static_cast<std::uint32_t>(MORVEL_TYPE_LIST));
    ASSERT_EQ(hvGetListCount(list), 100u);
    HVPOSITION position = 0;
    int expected = 50;
    for (HVALUE row = hvGetListFirst(list, &position); row; row = hvGetListNext(list, &position), ++expected) {
        // Keeps the row referenced until the end of the pass, while its elements and the text
        // pointer are in use.
        CValueHolder held(row);
        EXPECT_EQ(hvGetType(row), static_cast<std::uint32_t>(MORVEL_TYPE_ARRAY_HVAL));
        ASSERT_EQ(hvGetCount(row), 4u);
        // Starting values that no correct row contains, so an element that was not read cannot
        // pass the comparisons below.
        std::int32_t severity = -1, source = 0, code = -1;
        const char* text = nullptr;
        EXPECT_TRUE(hvGetAtI32(row, 0, &severity));
        EXPECT_TRUE(hvGetAtI32(row, 1, &source));
        EXPECT_TRUE(hvGetAtI32(row, 2, &code));
        EXPECT_TRUE(hvGetAtSTR(row, 3, &text));
        EXPECT_EQ(severity, expected % 3);
        EXPECT_EQ(source, -1);
        EXPECT_EQ(code, expected);
        EXPECT_EQ(std::string(text ? text : ""), "event " + std::to_string(expected) + " of test");
    }
    // The counter went from 50 to 150, so the loop saw 100 rows, in order and without a gap.
    EXPECT_EQ(expected, 150);
    EXPECT_EQ(m_host->GetEventCount(), 0u);
    EXPECT_EQ(m_host->PostEvent(0, -1, 1, nullptr), E_POINTER);
}

TEST_F(CIOHostTest, GetStatusReadsTheLogSettingsByExactName)
{
    MakeHost([](CConfigData& store) {
        store.SetBool("IO.Log.Enable", 1);
        store.SetString("IO.Log.Filename", "/tmp/driver-%PROCESS%.log");
    });
    CValueHolder value;
    hvSetI32(value, 99);
    EXPECT_EQ(m_host->GetStatus("LOG", value), S_OK);
    EXPECT_EQ(hvGetType(value), static_cast<std::uint32_t>(MORVEL_TYPE_I32));
    EXPECT_EQ(value.I32(), 1);
    EXPECT_TRUE(m_logger->Contains("drvGetStatus('LOG') = 1 (ON)"));
    EXPECT_EQ(m_host->GetStatus("LOGFILE", value), S_OK);
    // The stored text comes back with %PROCESS% still in it, not as the name of the file actually
    // opened.
    EXPECT_EQ(value.Text(), "/tmp/driver-%PROCESS%.log");
    EXPECT_TRUE(m_logger->Contains("drvGetStatus('LOGFILE') = '/tmp/driver-%PROCESS%.log'"));

    hvSetI32(value, 5);
    // Status names are matched with their exact case, unlike setting names.
    EXPECT_EQ(m_host->GetStatus("log", value), E_INVALIDARG);
    EXPECT_EQ(hvGetType(value), static_cast<std::uint32_t>(MORVEL_TYPE_NULL)); // reset first
    EXPECT_TRUE(m_logger->Contains("drvGetStatus('log') = error, invalid parameter"));
    // A null name or an empty value handle is a caller's error and is told apart from an unknown
    // name.
    EXPECT_EQ(m_host->GetStatus(nullptr, value), E_POINTER);
    EXPECT_EQ(m_host->GetStatus("LOG", HVALUE{}), E_POINTER);
}

TEST_F(CIOHostTest, GetStatusOfAbsentLogSettings)
{
    MakeHost();
    CValueHolder value;
    // Absent settings are no error: the log counts as off and its filename as empty text.
    EXPECT_EQ(m_host->GetStatus("LOG", value), S_OK);
    EXPECT_EQ(value.I32(), 0);
    EXPECT_TRUE(m_logger->Contains("drvGetStatus('LOG') = 0 (OFF)"));
    EXPECT_EQ(m_host->GetStatus("LOGFILE", value), S_OK);
    EXPECT_EQ(value.Text(), "");
}

TEST_F(CIOHostTest, SetStatusChangesTheCopyAndAppliesTheLog)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Log.Filename", "first.log"); });
    // The constructor applied the log settings: disabled, so the log was closed.
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Close"));
    m_logger->ClearFileCalls();
    m_logger->Clear();

    CValueHolder on;
    hvSetI32(on, 1);
    EXPECT_EQ(m_host->SetStatus("LOG", on), S_OK);
    EXPECT_EQ(m_host->GetConfig().GetBool("IO.Log.Enable"), 1);
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Open(first.log)"));
    // Applied with the settings dump, then the line.
    const std::string text = m_logger->Text();
    // Compares positions in the whole log text: the settings dump has to come before the line that
    // reports the change.
    EXPECT_LT(text.find("Current configuration"), text.find("drvSetStatus('LOG') = ON"));

    m_logger->ClearFileCalls();
    m_logger->Clear();
    CValueHolder file;
    hvSetSTR(file, "second.log");
    EXPECT_EQ(m_host->SetStatus("LOGFILE", file), S_OK);
    EXPECT_EQ(m_host->GetConfig().GetString("IO.Log.Filename"), "second.log");
    // The log is still enabled from the step above, so a new filename takes effect at once by
    // opening the new file.
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Open(second.log)"));
    const std::string fileText = m_logger->Text();
    // One line before and one after the change is applied, so the switch of files can be followed
    // from the log.
    EXPECT_LT(fileText.find("drvSetStatus('LOGFILE') = 'second.log' (before apply)"),
              fileText.find("drvSetStatus('LOGFILE') = 'second.log' (after apply)"));

    m_logger->ClearFileCalls();
    m_logger->Clear();
    CValueHolder off;
    hvSetI32(off, 0);
    EXPECT_EQ(m_host->SetStatus("LOG", off), S_OK);
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Close"));
    EXPECT_TRUE(m_logger->Contains("drvSetStatus('LOG') = OFF"));
}

TEST_F(CIOHostTest, SetStatusRefusesBadNamesAndValues)
{
    MakeHost();
    m_logger->Clear();
    CValueHolder number;
    hvSetI32(number, 1);
    CValueHolder text;
    hvSetSTR(text, "abc");
    // No conversion takes place: "LOGFILE" wants text and "LOG" a number.
    EXPECT_EQ(m_host->SetStatus("LOGFILE", number), E_INVALIDARG); // a number has no text
    EXPECT_EQ(m_host->SetStatus("LOG", text), E_INVALIDARG);
    // A value of the wrong type is refused silently, while an unknown name further down does write
    // a log line.
    EXPECT_THAT(m_logger->Lines(), IsEmpty());
    EXPECT_FALSE(m_host->GetConfig().HasSetting("IO.Log.Filename"));
    EXPECT_EQ(m_host->SetStatus("Log", number), E_INVALIDARG);
    EXPECT_TRUE(m_logger->Contains("drvSetStatus('Log') = error, invalid parameter"));
    EXPECT_EQ(m_host->SetStatus(nullptr, number), E_POINTER);
    EXPECT_EQ(m_host->SetStatus("LOG", HVALUE{}), E_POINTER);
}

TEST_F(CIOHostTest, LogSettingsAppliedAtConstructionWithoutTheDump)
{
    MakeHost([](CConfigData& store) {
        store.SetBool("IO.Log.Enable", 1);
        store.SetString("IO.Log.Filename", "/tmp/x.log");
    });
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Open(/tmp/x.log)"));
    // Construction applies the log settings quietly; the dump is written when a channel is made or
    // a log setting is changed later.
    EXPECT_FALSE(m_logger->Contains("Current configuration"));
    // The last release closes the log.
    m_host.Reset();
    // Read after the host is gone, which works because the test's logger outlives it.
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Open(/tmp/x.log)", "Close"));
}

TEST_F(CIOHostTest, ReadingOctetsWithoutAChannelIsLogged)
{
    MakeHost();
    CBuffer buffer;
    std::uint8_t octet = 9;
    EXPECT_EQ(m_host->sgetc(buffer, &octet), E_FAIL);
    // The 9 has become 0: a failed sgetc clears the octet, so a caller that ignores the result
    // gets no old data.
    EXPECT_EQ(octet, 0);
    EXPECT_TRUE(m_logger->Contains("sgetc failed, I/O interface is not connected (hr=80004005)!"));
    EXPECT_EQ(m_host->sgets(buffer, 3), E_FAIL);
    EXPECT_TRUE(m_logger->Contains("sgets failed, I/O interface is not connected (hr=80004005)!"));
    // Without a channel the buffer is not extended at all, unlike after a read that fails on the
    // channel.
    EXPECT_EQ(buffer.GetLength(), 0u);
    // The count has to be at least 1; zero and negative counts are refused as bad arguments, not
    // as a missing channel.
    EXPECT_EQ(m_host->sgets(buffer, 0), E_INVALIDARG);
    EXPECT_EQ(m_host->sgets(buffer, -4), E_INVALIDARG);
    EXPECT_EQ(m_host->sgetc(buffer, nullptr), E_POINTER);
}

TEST_F(CIOHostTest, ReadingOctetsFromTheChannel)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    // Six octets: one for sgetc, three for the first sgets, and two left over, which are too few
    // for the read of 5.
    UseTestChannels([](CFakeInterface& channel) { channel.AddOctets({0x68, 0x04, 0x04, 0x68, 0x01, 0x02}); });
    ASSERT_EQ(m_host->Start(false), S_OK);
    CBuffer buffer;
    std::uint8_t octet = 0;
    EXPECT_EQ(m_host->sgetc(buffer, &octet), S_OK);
    EXPECT_EQ(octet, 0x68);
    EXPECT_EQ(m_host->sgets(buffer, 3), S_OK);
    ASSERT_EQ(buffer.GetLength(), 4u);
    // The buffer now holds 68 04 04 68, so index 3 is the second 0x68.
    EXPECT_EQ(buffer.GetData()[3], 0x68);
    // A failed read leaves the count octets appended.
    EXPECT_EQ(m_host->sgets(buffer, 5), kIOErrTimeout);
    // 4 octets were there and 5 were asked for, which makes 9 despite the timeout. A caller must
    // go by the result and not take the new length as a sign of received data.
    EXPECT_EQ(buffer.GetLength(), 9u);
    // The failed sgets took nothing from the channel, so its last two octets can still be read one
    // by one.
    EXPECT_EQ(m_host->sgetc(buffer, &octet), S_OK);
    EXPECT_EQ(m_host->sgetc(buffer, &octet), S_OK);
    EXPECT_EQ(m_host->sgetc(buffer, &octet), kIOErrTimeout);
    // 9 plus the two octets read; the sgetc that timed out appended nothing, unlike the failed
    // sgets.
    EXPECT_EQ(buffer.GetLength(), 11u);
}

// The read goes into room that was reserved for length + count octets: a buffer that is nearly full
// grows before the octets arrive (reserving only count octets would let the read run past the end of
// the inline 1024 or of a 4096-octet block; under AddressSanitizer an overrun stops the test).
TEST_F(CIOHostTest, ReadingOctetsGrowsAFullBufferFirst)
{
    // 1020 + 10 = 1030 and 1020 + 3000 = 4020 outgrow the inline 1024, and 4090 + 10 = 4100
    // outgrows a 4096 block. The last row reads a single octet into an empty buffer.
    const struct {
        std::uint32_t held;
        std::uint32_t count;
    } cases[] = {{1020, 10}, {1020, 3000}, {4090, 10}, {0, 1}};
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.held << " + " << row.count);
        MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
        std::vector<std::uint8_t> octets(row.count);
        // Gives 1, 8, 15 and so on, cut to 8 bits. Neighbours differ and the pattern repeats after
        // 256 octets, so shifted data is noticed.
        for (std::size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<std::uint8_t>(i * 7 + 1);
        UseTestChannels([&](CFakeInterface& channel) { channel.AddOctets(octets); });
        ASSERT_EQ(m_host->Start(false), S_OK);
        CBuffer buffer;
        std::vector<std::uint8_t> head(row.held, 0xAA);
        if (row.held) {
            ASSERT_EQ(buffer.AppendBytes(head.data(), row.held), S_OK);
        }
        ASSERT_EQ(m_host->sgets(buffer, static_cast<std::int32_t>(row.count)), S_OK);
        ASSERT_EQ(buffer.GetLength(), row.held + row.count);
        EXPECT_GE(buffer.GetCapacity(), row.held + row.count);
        if (row.held) {
            // Checks the last octet in front of the new data: growing has to carry the old content
            // along.
            EXPECT_EQ(buffer.GetData()[row.held - 1], 0xAA);
        }
        // Stops at the first wrong octet instead of reporting thousands.
        for (std::size_t i = 0; i < octets.size(); ++i) ASSERT_EQ(buffer.GetData()[row.held + i], octets[i]) << i;
        // Ends the channel while this pass's octets, which the lambda above refers to, still
        // exist.
        m_host->Stop();
    }
}

TEST_F(CIOHostTest, StartChannelReportsNoMemoryForANullChannel)
{
    // Another made-up pointer that is never followed: StartChannel has to null it even when there
    // is no channel to start.
    IIOInterface* out = reinterpret_cast<IIOInterface*>(1);
    EXPECT_EQ(SStartChannelProbe::Start(static_cast<CFakeInterface*>(nullptr), &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    // The channel kinds hand their CPhysicalLayer to it.
    HRESULT (*const forKinds)(CPhysicalLayer*, IIOInterface**) = &SStartChannelProbe::Start<CPhysicalLayer>;
    // The real check is made at compile time: taking the address instantiates StartChannel for
    // CPhysicalLayer. The function itself is not called.
    EXPECT_NE(forKinds, nullptr);
}

} // namespace
