// The driver's special tags (N1 = -1, N2 = 0, N3 = 0) through CIOHost::DispatchTag.

#include "kit/CIOHost.h"

#include "tests/kit/CIOHostTestFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Short names for the four operations that fill the tables below. WriteBlockElement, used in one
// row, is written out there.
constexpr auto kRead = EIOOperation::ReadValue;
constexpr auto kWrite = EIOOperation::WriteValue;
constexpr auto kReadBlock = EIOOperation::ReadBlock;
constexpr auto kWriteBlock = EIOOperation::WriteBlock;

// The four values outlive a call, so a test seeds m_requestValue, calls Run and looks at the
// results afterwards. Where an answer lands depends on the tag: channel state, online state and
// named parameters come back in m_requestValue, while the event list and the statistics come back
// in m_argument.
class CIOHostSpecialTagsTest : public CIOHostFixture {
protected:
    // Runs request with its own request value and error text; the results are kept.
    HRESULT Run(SIORequest request)
    {
        // The request arrives by value, so const table rows stay reusable. An m_itemText set by
        // the caller travels along as a bare pointer, which means its string must live until Run
        // returns.
        m_request = request;
        // Overwrites whatever m_value and m_errorText the caller had set. A test that needs a null
        // value, or no error text, therefore calls DispatchTag itself.
        m_request.m_value = m_requestValue;
        m_request.m_errorText = m_errorText;
        return m_host->DispatchTag(&m_request, m_argument);
    }
    // An array of values {name, value, name, value ...} for N4 = 3.
    static HVALUE Parameters(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        // The caller owns the new array; the tests wrap it in a CValueHolder at once.
        const HVALUE array = hvCreate();
        // Two elements for a pair: three pairs give an array of 6, the size a WriteBlock request
        // for them has to carry.
        hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, static_cast<std::uint32_t>(pairs.size() * 2));
        std::uint32_t i = 0;
        for (const auto& [name, text] : pairs) {
            // The two increments stand in separate statements, so names land on even elements and
            // values on odd ones: the first pair fills 0 and 1, the second 2 and 3.
            hvSetAtSTR(array, i++, name.c_str());
            hvSetAtSTR(array, i++, text.c_str());
        }
        return array;
    }

    SIORequest m_request{};
    // Input and output at once: a write takes its value from here and a read answers here, so
    // tests reset it wherever a leftover could pass for a result.
    CValueHolder m_requestValue;
    CValueHolder m_errorText;
    CValueHolder m_argument;
};

// The shapes each tag accepts; everything else is refused with E_FAIL (N4 = 1 to 4) before it does
// anything. The driver is offline and has no events queued.
TEST_F(CIOHostSpecialTagsTest, AcceptanceOfEachTag)
{
    MakeHost();
    // After the operation and N4, Special takes size, block size, first element and request
    // version; Request takes N1 to N4 before the size. A known tag in the wrong shape gives
    // E_FAIL, an N4 that names no tag gives E_NOTIMPL. The values 999, 1005, 1099 and 1104 sit
    // just outside the statistics ranges 1000 to 1004 and 1100 to 1103.
    const struct {
        const char* name;
        SIORequest request;
        HRESULT result;
    } cases[] = {
        {"events as ReadBlock 4/4/0", Special(kReadBlock, 1, 4, 4, 0), S_OK},
        {"events as ReadValue", Special(kRead, 1, 1, 1, 0), E_FAIL},
        {"events as ReadValue of 4", Special(kRead, 1, 4, 4, 0), E_FAIL},
        {"events of size 3", Special(kReadBlock, 1, 3, 4, 0), E_FAIL},
        {"events of block size 5", Special(kReadBlock, 1, 4, 5, 0), E_FAIL},
        {"events from element 1", Special(kReadBlock, 1, 4, 4, 1), E_FAIL},
        {"events written", Special(kWriteBlock, 1, 4, 4, 0), E_FAIL},
        {"state read", Special(kRead, 2), S_OK},
        {"state written", Special(kWrite, 2), E_FAIL},
        {"state of size 2", Special(kRead, 2, 2, 2, 0), E_FAIL},
        {"state of block size 2", Special(kRead, 2, 1, 2, 0), E_FAIL},
        {"state from element 1", Special(kRead, 2, 1, 1, 1), E_FAIL},
        {"state as ReadBlock", Special(kReadBlock, 2), E_FAIL},
        {"online read", Special(kRead, 4), S_OK},
        {"online as ReadBlock", Special(kReadBlock, 4), E_FAIL},
        {"online as WriteBlock", Special(kWriteBlock, 4), E_FAIL},
        {"online of size 2", Special(kWrite, 4, 2, 2, 0), E_FAIL},
        {"online from element 1", Special(kRead, 4, 1, 1, 1), E_FAIL},
        {"set parameters read", Special(kRead, 3), E_FAIL},
        {"set parameters size 1 block 2", Special(kWrite, 3, 1, 2, 0), E_FAIL},
        {"set parameters from element 1", Special(kWriteBlock, 3, 2, 2, 1), E_FAIL},
        {"named parameter of version 4", Special(kRead, 5, 1, 1, 0, 4), E_FAIL},
        {"named parameter as ReadBlock", Special(kReadBlock, 5), E_FAIL},
        {"named parameter without a name", Special(kRead, 5), E_FAIL},
        {"N4 = 0", Special(kRead, 0), E_NOTIMPL},
        {"N4 = 6", Special(kRead, 6), E_NOTIMPL},
        {"N4 = 999", Special(kRead, 999), E_NOTIMPL},
        {"N4 = 1005", Special(kRead, 1005), E_NOTIMPL},
        {"N4 = 1050", Special(kRead, 1050), E_NOTIMPL},
        {"N4 = 1099", Special(kRead, 1099), E_NOTIMPL},
        {"N4 = 1104", Special(kRead, 1104), E_NOTIMPL},
        // N2 not 0 is refused before anything else, even for a well-formed event read.
        {"N2 = 1", Request(kReadBlock, -1, 1, 0, 1, 4, 4, 0), E_NOTIMPL},
        {"N2 = -1", Request(kRead, -1, -1, 0, 4), E_NOTIMPL},
        {"N3 = 1", Request(kRead, -1, 0, 1, 4), E_NOTIMPL},
        {"N3 = 6", Request(kRead, -1, 0, 6, 4), E_NOTIMPL},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // One host serves the whole table, so a refused row that still did something would show up
        // in the two checks after the loop.
        EXPECT_EQ(Run(row.request), row.result);
    }
    EXPECT_FALSE(m_host->IsOnline());
    // Neither the accepted reads nor the refused requests may reach a start or stop hook, a
    // parameter callback or ReadTag and WriteTag, which are the calls recorded here.
    EXPECT_THAT(m_host->Calls(), IsEmpty());
}

TEST_F(CIOHostSpecialTagsTest, EventReadEmptiesTheQueue)
{
    MakeHost();
    // Severity, source and code come first, then a printf-style format. They become elements 0 to
    // 3 of the event's row, with the text already formatted, so element 3 of this one reads
    // "Ethernet down".
    m_host->PostEvent(2, -4, 7, "Ethernet %s", "down");
    m_host->PostEvent(0, -1, 6, "Physical layer connected!");
    ASSERT_EQ(Run(Special(kReadBlock, 1, 4, 4)), S_OK);
    ASSERT_EQ(hvGetListCount(m_argument), 2u);
    HVPOSITION position = 0;
    // Rows come oldest first. The count of 2 checked below is the list's reference plus the one in
    // this holder; a queue that had kept its own would make it 3.
    CValueHolder first(hvGetListFirst(m_argument, &position));
    CValueHolder second(hvGetListNext(m_argument, &position));
    const char* text = nullptr;
    std::int32_t code = 0;
    EXPECT_TRUE(hvGetAtSTR(first, 3, &text));
    EXPECT_STREQ(text, "Ethernet down");
    EXPECT_TRUE(hvGetAtI32(second, 2, &code));
    EXPECT_EQ(code, 6);

    // The queue's references went with the rows: the list holds the only ones.
    EXPECT_EQ(hvGetRefCount(first), 2u);
    // Reading an empty queue is still a success: the answer is a list without rows, not a null
    // value, and it replaces the list of the previous read.
    ASSERT_EQ(Run(Special(kReadBlock, 1, 4, 4)), S_OK);
    EXPECT_EQ(hvGetType(m_argument), static_cast<std::uint32_t>(MORVEL_TYPE_LIST));
    EXPECT_EQ(hvGetListCount(m_argument), 0u);
    // A refused read leaves the queue as it was.
    m_host->PostEvent(0, -1, 1, "x");
    EXPECT_EQ(Run(Special(kRead, 1)), E_FAIL);
    EXPECT_EQ(m_host->GetEventCount(), 1u);
}

TEST_F(CIOHostSpecialTagsTest, ChannelStateIsZeroOfflineAndTheChannelsStateOnline)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    // Seeded with text, so the I32 type found afterwards proves that the tag wrote a value even
    // though the driver is offline.
    hvSetSTR(m_requestValue, "old");
    ASSERT_EQ(Run(Special(kRead, 2)), S_OK);
    EXPECT_EQ(hvGetType(m_requestValue), static_cast<std::uint32_t>(MORVEL_TYPE_I32));
    EXPECT_EQ(m_requestValue.I32(), 0);

    // Has to come before Start, because the channel is made during the start; from then on
    // m_channel is the fake the host uses.
    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    for (auto state : {EPhysicalLayerState::Disconnected, EPhysicalLayerState::Connected, EPhysicalLayerState::Stopped}) {
        // The fake's state is changed behind the host's back. The tag must ask the channel anew at
        // each read and pass on the enumerator's number unchanged.
        m_channel->SetState(state);
        ASSERT_EQ(Run(Special(kRead, 2)), S_OK);
        EXPECT_EQ(m_requestValue.I32(), static_cast<std::int32_t>(state));
    }
}

TEST_F(CIOHostSpecialTagsTest, SetConfigurationParametersWhileOffline)
{
    MakeHost([](CConfigData& store) {
        store.SetBool("IO.Log.Enable", 1);
        store.SetString("IO.Type", "Serial");
    });
    // Drops what construction did to the log, so the lists below show the effect of the tag alone.
    m_logger->ClearFileCalls();
    CValueHolder parameters(
        Parameters({{"IEC.Test", "5"}, {"IO.Log.Filename", "/tmp/new.log"}, {"IO.TimeoutMs", "700"}}));
    // The same array may come as one value of size 1 or as a block of 6, one for each string of
    // the three pairs.
    const struct {
        EIOOperation operation;
        std::uint16_t size;
    } shapes[] = {{kWrite, 1}, {kWriteBlock, 6}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(static_cast<int>(shape.operation));
        m_host->ClearCalls();
        m_logger->ClearFileCalls();
        // Copies the array afresh for each shape and keeps the original in parameters for the next
        // round.
        hvCopyFrom(m_requestValue, parameters);
        // A success has to empty the error text, not just leave it alone; an old message would
        // otherwise look like the result of this request.
        hvSetSTR(m_errorText, "stale");
        ASSERT_EQ(Run(Special(shape.operation, 3, shape.size, shape.size)), S_OK);
        EXPECT_EQ(m_errorText.Text(), "");
        // One callback for each name, in array order. Both shapes must give this same list, which
        // is why it is cleared at the top of the round. The second round sets an unchanged
        // filename and still expects the file to be opened again.
        EXPECT_THAT(m_host->Calls(), ElementsAre("OnParameterChanged(IEC.Test)", "OnParameterChanged(IO.Log.Filename)",
                                                 "OnParameterChanged(IO.TimeoutMs)"));
        // The log is applied once, after all names: the new file opens.
        EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Open(/tmp/new.log)"));
        EXPECT_EQ(m_host->GetConfig().GetString("IEC.Test"), "5");
        // The value was stored from the text "700" and is read back as a number.
        EXPECT_EQ(m_host->GetConfig().GetNumber("IO.TimeoutMs", 0), 700u);
    }
}

// Both log settings, named in any case: the log is applied once, after both names.
TEST_F(CIOHostSpecialTagsTest, SetConfigurationParametersAppliesTheLogOnce)
{
    MakeHost();
    m_logger->ClearFileCalls();
    // Applying the log after each name would act on it twice, the first time enabled but without a
    // filename.
    CValueHolder parameters(Parameters({{"io.log.enable", "1"}, {"IO.LOG.FILENAME", "/tmp/both.log"}}));
    hvCopyFrom(m_requestValue, parameters);
    ASSERT_EQ(Run(Special(kWrite, 3)), S_OK);
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Open(/tmp/both.log)"));
    // The callback gets the names as the array spells them, so an override that compares names has
    // to ignore case.
    EXPECT_THAT(m_host->Calls(),
                ElementsAre("OnParameterChanged(io.log.enable)", "OnParameterChanged(IO.LOG.FILENAME)"));
}

TEST_F(CIOHostSpecialTagsTest, SetConfigurationParametersRefusals)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    // Nothing has been put into m_requestValue yet, so these errors come from the operation and
    // the shape and not from the value.
    const struct {
        const char* name;
        SIORequest request;
        const char* error;
    } cases[] = {
        {"read", Special(kRead, 3), "Unsupported tag operation"},
        {"read block", Special(kReadBlock, 3, 2, 2), "Unsupported tag operation"},
        {"size 1 of a block of 2", Special(kWrite, 3, 1, 2), "Block element write not supported"},
        {"from element 1", Special(kWriteBlock, 3, 2, 2, 1), "Block element write not supported"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Neighbouring rows expect the same text; without the reset a row could pass on the
        // message of the one before it.
        hvClear(m_errorText);
        EXPECT_EQ(Run(row.request), E_FAIL);
        EXPECT_EQ(m_errorText.Text(), row.error);
    }

    // A value that is no array of names and values: ApplyParameters tells why.
    hvSetI32(m_requestValue, 3);
    // An I32 in a write of default shape gets past the shape check, so the message now describes
    // the value itself.
    EXPECT_EQ(Run(Special(kWrite, 3)), E_FAIL);
    EXPECT_EQ(m_errorText.Text(), "HVALUE is not a valid array (type is 5)");

    // Settings applied before a failure stay.
    CValueHolder partly(hvCreate());
    // Three elements on purpose: a full pair and then a name without a value. Elements are counted
    // from 0 in the message, which makes the dangling name element 2.
    hvSetArray(partly, MORVEL_TYPE_ARRAY_HVAL, 3);
    hvSetAtSTR(partly, 0, "IEC.First");
    hvSetAtSTR(partly, 1, "1");
    hvSetAtSTR(partly, 2, "IEC.Dangling");
    hvCopyFrom(m_requestValue, partly);
    m_host->ClearCalls();
    // There is no rollback. The pair at 0 and 1 is stored and its callback has run before element
    // 2 fails, so a caller that sees E_FAIL must not assume that the settings are unchanged.
    EXPECT_EQ(Run(Special(kWrite, 3)), E_FAIL);
    EXPECT_EQ(m_errorText.Text(), "Array ended after string 'IEC.Dangling' (element 2)");
    EXPECT_EQ(m_host->GetConfig().GetString("IEC.First"), "1");
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnParameterChanged(IEC.First)"));

    // Online, nothing is applied.
    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    CValueHolder parameters(Parameters({{"IEC.Other", "2"}}));
    hvCopyFrom(m_requestValue, parameters);
    // Shape and array are both valid here; being online is the one reason left for the refusal.
    EXPECT_EQ(Run(Special(kWrite, 3)), E_FAIL);
    EXPECT_EQ(m_errorText.Text(), "Cannot set configuration parameters while the driver is ONLINE");
    EXPECT_FALSE(m_host->GetConfig().HasSetting("IEC.Other"));
}

// Error texts reach the host only from requests above version 1.
TEST_F(CIOHostSpecialTagsTest, ErrorTextOnlyAboveVersionOne)
{
    MakeHost();
    // Versions 0 and 1 must leave the seeded text alone, 2 and 3 must replace it. The HRESULT is
    // E_FAIL in all four cases, so older callers still learn of the failure.
    for (std::uint16_t version : {0, 1, 2, 3}) {
        SCOPED_TRACE(version);
        hvSetSTR(m_errorText, "untouched");
        EXPECT_EQ(Run(Special(kRead, 3, 1, 1, 0, version)), E_FAIL);
        EXPECT_EQ(m_errorText.Text(), version > 1 ? "Unsupported tag operation" : "untouched");
        // Seeded again, because the first request has already overwritten the text for versions 2
        // and 3.
        hvSetSTR(m_errorText, "untouched");
        // Tag 5 refuses versions 0 to 3 altogether, so the refusal itself supplies the message
        // whose delivery is tested.
        EXPECT_EQ(Run(Special(kRead, 5, 1, 1, 0, version)), E_FAIL);
        EXPECT_EQ(m_errorText.Text(), version > 1 ? "String parameters not supported in this version" : "untouched");
    }
    // Without an error-text value nothing is written anywhere.
    SIORequest request = Special(kRead, 5, 1, 1, 0, 4);
    // Built by hand because Run would attach m_errorText.
    request.m_value = m_requestValue;
    EXPECT_EQ(m_host->DispatchTag(&request, m_argument), E_FAIL);
}

TEST_F(CIOHostSpecialTagsTest, WorkOnlineSwitchesTheChannelOffAndOn)
{
    MakeHost([](CConfigData& store) {
        store.SetString("IO.Type", "Serial");
        store.SetBool("IO.StartOffline", 1);
    });
    UseTestChannels();
    // The literal 1 is a success code other than S_OK: the start did not fail, but the driver
    // stayed offline.
    ASSERT_EQ(m_host->Start(false), 1);
    ASSERT_EQ(Run(Special(kRead, 4)), S_OK);
    EXPECT_EQ(m_requestValue.I32(), 0);

    // Written 1: a forced start, whatever "IO.StartOffline" says.
    hvSetI32(m_requestValue, 1);
    ASSERT_EQ(Run(Special(kWrite, 4)), S_OK);
    EXPECT_TRUE(m_host->IsOnline());
    // One OnBeforeStart, not two: the unforced start above returned before its hooks.
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStart", "CreateChannel(Serial)", "OnAfterStart(0)"));
    ASSERT_EQ(Run(Special(kRead, 4)), S_OK);
    EXPECT_EQ(m_requestValue.I32(), 1);

    // Written 1 again while online: nothing happens.
    m_host->ClearCalls();
    // A 7 instead of 1 shows that any non-zero number asks for online.
    hvSetI32(m_requestValue, 7);
    ASSERT_EQ(Run(Special(kWrite, 4)), S_OK);
    EXPECT_THAT(m_host->Calls(), IsEmpty());

    // Written 0: the channel stops, the protocol object stays.
    TComPtr<CFakeInterface> first = m_channel;
    hvSetI32(m_requestValue, 0);
    ASSERT_EQ(Run(Special(kWrite, 4)), S_OK);
    EXPECT_FALSE(m_host->IsOnline());
    // The extra reference in first keeps the old channel alive after the host has let go of it, so
    // its counter can still be read.
    EXPECT_EQ(first->StopCalls(), 1u);
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnBeforeStop", "OnAfterStop"));
    ASSERT_EQ(Run(Special(kRead, 4)), S_OK);
    EXPECT_EQ(m_requestValue.I32(), 0);

    // Written 0 while offline: no stop.
    m_host->ClearCalls();
    hvSetI32(m_requestValue, 0);
    ASSERT_EQ(Run(Special(kWrite, 4)), S_OK);
    // Stop on a driver without a channel would still run OnAfterStop. An empty list therefore
    // means that the tag does not call Stop at all when the driver is already offline.
    EXPECT_THAT(m_host->Calls(), IsEmpty());

    // And on again with a new channel.
    hvSetI32(m_requestValue, 1);
    ASSERT_EQ(Run(Special(kWrite, 4)), S_OK);
    EXPECT_TRUE(m_host->IsOnline());
    // The old channel is still held by first, so the new one cannot have been given the same
    // address by chance.
    EXPECT_NE(m_channel.Get(), first.Get());

    // A value that is no number.
    hvSetSTR(m_requestValue, "on");
    EXPECT_EQ(Run(Special(kWrite, 4)), E_FAIL);
}

TEST_F(CIOHostSpecialTagsTest, WorkOnlineFailsWhenTheStartLeavesTheDriverOffline)
{
    // The two types fail differently inside Start, "None" with the success code 1 and "Serial2"
    // with E_FAIL. The tag turns both into E_FAIL, because the driver was asked to go online and
    // did not.
    for (const char* type : {"None", "Serial2"}) {
        SCOPED_TRACE(type);
        MakeHost([type](CConfigData& store) { store.SetString("IO.Type", type); });
        hvSetI32(m_requestValue, 1);
        EXPECT_EQ(Run(Special(kWrite, 4)), E_FAIL);
        EXPECT_FALSE(m_host->IsOnline());
    }
}

TEST_F(CIOHostSpecialTagsTest, NamedParameterReadAndWrite)
{
    MakeHost([](CConfigData& store) {
        store.SetNumber("IO.TimeoutMs", 2500);
        store.SetString("IEC.Ziv.Password", "1234");
    });
    // Item text is UTF-16 and the request stores a pointer to it, so the string is a named local
    // that outlives the calls.
    const std::u16string timeout = u"IO.TimeoutMs";
    SIORequest read = Special(kRead, 5);
    read.m_itemText = timeout.c_str();
    ASSERT_EQ(Run(read), S_OK);
    EXPECT_EQ(m_requestValue.I32(), 2500);
    EXPECT_EQ(m_errorText.Text(), "");

    // An absent setting reads as null.
    const std::u16string absent = u"IEC.NotThere";
    read.m_itemText = absent.c_str();
    // Seeded with a number, so the null found afterwards is the answer and not an untouched value.
    hvSetI32(m_requestValue, 3);
    ASSERT_EQ(Run(read), S_OK);
    EXPECT_EQ(hvGetType(m_requestValue), static_cast<std::uint32_t>(MORVEL_TYPE_NULL));

    // A write takes effect at once, also for a name the copy did not hold, and also online.
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    // The new host replaces the first one and its settings. Starting it puts the write below on an
    // online driver, where the array write of tag 3 would be refused.
    UseTestChannels();
    ASSERT_EQ(m_host->Start(false), S_OK);
    m_host->ClearCalls();
    const std::u16string fresh = u"IEC.Fresh";
    SIORequest write = Special(kWrite, 5);
    write.m_itemText = fresh.c_str();
    // 2.25 has an exact binary form, so the value can be compared without a tolerance after the
    // round trip.
    hvSetR64(m_requestValue, 2.25);
    ASSERT_EQ(Run(write), S_OK);
    EXPECT_THAT(m_host->Calls(), ElementsAre("OnParameterChanged(IEC.Fresh)"));
    // Write and read share m_requestValue; without the reset the written number would still be
    // there and the read would prove nothing.
    hvClear(m_requestValue);
    // The lower-case name finds the setting stored as "IEC.Fresh", and the real number comes back
    // as a real.
    read.m_itemText = u"iec.fresh";
    ASSERT_EQ(Run(read), S_OK);
    double got = 0;
    EXPECT_TRUE(hvGetR64(m_requestValue, &got));
    EXPECT_EQ(got, 2.25);
    EXPECT_TRUE(m_host->IsOnline());
}

TEST_F(CIOHostSpecialTagsTest, NamedParameterRefusals)
{
    MakeHost([](CConfigData& store) { store.SetString("IEC.Ziv.Password", "1234"); });
    const std::u16string secret = u"IEC.Ziv.Password";
    const std::u16string empty;
    // The two block rows name the secret and still expect the operation error, so the operation is
    // checked before secrecy. A null item text and an empty one are refused alike.
    const struct {
        const char* name;
        SIORequest request;
        const char16_t* item;
        const char* error;
    } cases[] = {
        {"version 4", Special(kRead, 5, 1, 1, 0, 4), secret.c_str(), "String parameters not supported in this version"},
        {"version 3 write", Special(kWrite, 5, 1, 1, 0, 3), secret.c_str(),
         "String parameters not supported in this version"},
        {"ReadBlock", Special(kReadBlock, 5), secret.c_str(), "Unsupported tag operation"},
        {"WriteBlockElement", Special(EIOOperation::WriteBlockElement, 5), secret.c_str(), "Unsupported tag operation"},
        {"no item text", Special(kRead, 5), nullptr, "String parameter not provided"},
        {"empty item text", Special(kWrite, 5), empty.c_str(), "String parameter not provided"},
        // The meter's access code may be written but never read back.
        {"secret read", Special(kRead, 5), secret.c_str(), "Secret parameters cannot be read"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Gives the write rows a value that could be stored, so their refusal is due to the
        // version or the name, and gives the secret read something it has to wipe.
        hvSetSTR(m_requestValue, "keep");
        SIORequest request = row.request;
        request.m_itemText = row.item;
        EXPECT_EQ(Run(request), E_FAIL);
        EXPECT_EQ(m_errorText.Text(), row.error);
        // A refused secret read must also null the value, so that the caller cannot take old
        // content for the setting. The std::string makes this a comparison of text and not of
        // pointers.
        if (std::string(row.name) == "secret read") {
            EXPECT_EQ(hvGetType(m_requestValue), static_cast<std::uint32_t>(MORVEL_TYPE_NULL));
        }
    }
    EXPECT_THAT(m_host->Calls(), IsEmpty());

    // Writing the secret is allowed; the store has the new value.
    const std::u16string mixedCase = u"iec.ziv.PASSWORD";
    SIORequest write = Special(kWrite, 5);
    write.m_itemText = mixedCase.c_str();
    hvSetSTR(m_requestValue, "9876");
    EXPECT_EQ(Run(write), S_OK);
    // Written in mixed case and found under the exact name: the write replaced the setting and did
    // not add a second one.
    EXPECT_EQ(m_host->GetConfig().GetString("IEC.Ziv.Password"), "9876");
    SIORequest read = Special(kRead, 5);
    read.m_itemText = mixedCase.c_str();
    // The secrecy check has to ignore case as the lookup does, or another spelling would give the
    // code away.
    EXPECT_EQ(Run(read), E_FAIL);
    EXPECT_EQ(hvGetType(m_requestValue), static_cast<std::uint32_t>(MORVEL_TYPE_NULL));

    // A request value that cannot be stored is no success.
    const std::u16string name = u"IEC.Other";
    write.m_itemText = name.c_str();
    m_host->ClearCalls();
    SIORequest bad = write;
    // An empty handle instead of a value. DispatchTag is called directly because Run would put
    // m_requestValue in its place.
    bad.m_value = HVALUE{};
    bad.m_errorText = m_errorText;
    EXPECT_EQ(m_host->DispatchTag(&bad, m_argument), E_FAIL);
    EXPECT_EQ(m_errorText.Text(), "Parameter value could not be stored");
    // OnParameterChanged runs after a successful store, so a failed one must not announce a
    // change.
    EXPECT_THAT(m_host->Calls(), IsEmpty());
}

TEST_F(CIOHostSpecialTagsTest, NamedParameterOfTheLogAppliesIt)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Log.Filename", "/tmp/named.log"); });
    m_logger->ClearFileCalls();
    m_logger->Clear();
    const std::u16string enable = u"io.log.enable";
    SIORequest write = Special(kWrite, 5);
    write.m_itemText = enable.c_str();
    hvSetI32(m_requestValue, 1);
    ASSERT_EQ(Run(write), S_OK);
    // The lower-case name is recognised as a log setting, and the log opens with the filename set
    // earlier.
    EXPECT_THAT(m_logger->FileCalls(), ElementsAre("Open(/tmp/named.log)"));
    EXPECT_TRUE(m_logger->Contains("Current configuration"));
    // Any other name leaves the log alone.
    m_logger->ClearFileCalls();
    const std::u16string other = u"IO.TimeoutMs";
    write.m_itemText = other.c_str();
    ASSERT_EQ(Run(write), S_OK);
    EXPECT_THAT(m_logger->FileCalls(), IsEmpty());
}

// Totals are the cumulative counters of the stopped channels plus the live channel's Total; the
// Partial numbers are the live channel's alone. Counts are unsigned 32-bit, times seconds.
TEST_F(CIOHostSpecialTagsTest, StatisticsWithFixedCounters)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    SPhysicalLayerStatistics stopped;
    // The order is octets sent, octets received, connected and disconnected time in milliseconds,
    // and number of connections.
    stopped.Total = {100, 200, 3000, 1500, 2};
    SPhysicalLayerStatistics live;
    live.Total = {10, 20, 500, 250, 1};
    live.Partial = {5, 6, 3500, 0, 0};
    int made = 0;
    // The first channel made gets the counters that will be carried over, any later one the live
    // counters.
    UseTestChannels([&](CFakeInterface& channel) { channel.SetStatistics(made++ == 0 ? stopped : live); });
    ASSERT_EQ(m_host->Start(false), S_OK);
    // The stop adds the first channel's totals to the cumulative counters, which makes them the
    // offline column of the table.
    ASSERT_EQ(m_host->Stop(), S_OK);

    struct SExpected {
        std::uint16_t n4;
        bool isReal;
        double online;
        double offline;
    };
    // Online, 1000 is 100 + 10 = 110 and 1002 is (3000 + 500) / 1000 = 3.5. Offline the live part
    // falls away, leaving 100 and 3.0. The Partial rows from 1100 up have no carried part and read
    // 0 without a channel.
    const SExpected cases[] = {
        {1000, false, 110, 100}, {1001, false, 220, 200}, {1002, true, 3.5, 3.0}, {1003, true, 1.75, 1.5},
        {1004, false, 3, 2},     {1100, false, 5, 0},     {1101, false, 6, 0},    {1102, true, 3.5, 0},
        {1103, true, 0, 0},
    };
    const auto check = [&](bool online) {
        for (const auto& row : cases) {
            // Statistics ignore the operation: a write request answers like a read and changes no
            // counter.
            for (EIOOperation operation : {kRead, kWrite, kReadBlock}) {
                SCOPED_TRACE(testing::Message() << "N4 " << row.n4 << " operation " << static_cast<int>(operation)
                                                << (online ? " online" : " offline"));
                // Text in the argument before each request, so both type and value found
                // afterwards must come from this one.
                hvSetSTR(m_argument, "overwritten");
                ASSERT_EQ(Run(Special(operation, row.n4)), S_OK);
                const double expected = online ? row.online : row.offline;
                if (row.isReal) {
                    EXPECT_EQ(hvGetType(m_argument), static_cast<std::uint32_t>(MORVEL_TYPE_R64));
                    double seconds = -1;
                    EXPECT_TRUE(hvGetR64(m_argument, &seconds));
                    EXPECT_DOUBLE_EQ(seconds, expected);
                } else {
                    EXPECT_EQ(hvGetType(m_argument), static_cast<std::uint32_t>(MORVEL_TYPE_U32));
                    std::uint32_t count = 0;
                    EXPECT_TRUE(hvGetU32(m_argument, &count));
                    EXPECT_EQ(count, static_cast<std::uint32_t>(expected));
                }
            }
        }
    };
    // Has to run before the second start: the carried counters can be seen alone just while no
    // channel is live.
    check(false);
    ASSERT_EQ(m_host->Start(true), S_OK);
    check(true);
    // Asked directly, since an N4 between the two ranges must be refused by ReadStatistics itself
    // too.
    EXPECT_EQ(m_host->ReadStatistics(1050, m_argument), E_NOTIMPL);
}

TEST_F(CIOHostSpecialTagsTest, ThirtyFiveHundredMillisecondsReadAsThreePointFive)
{
    MakeHost([](CConfigData& store) { store.SetString("IO.Type", "Ethernet"); });
    SPhysicalLayerStatistics statistics;
    statistics.Total.TimeConnectedMs = 3500;
    UseTestChannels([&](CFakeInterface& channel) { channel.SetStatistics(statistics); });
    ASSERT_EQ(m_host->Start(false), S_OK);
    ASSERT_EQ(Run(Special(kRead, 1002)), S_OK);
    double seconds = 0;
    ASSERT_TRUE(hvGetR64(m_argument, &seconds));
    // 3.5 is exact in binary, so plain equality is enough; a division in whole numbers would have
    // given 3.
    EXPECT_EQ(seconds, 3.5);
}

} // namespace
