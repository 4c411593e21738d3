/*
 * Checks how texts such as "M_SP_NA_1:1-3" become a queue of items, one for each address of a
 * named type, and which message a malformed text gives. The tests parse into a queue of their own,
 * and most compare it as "type:address" strings, so order and duplicates count as well as content.
 * Around each test the fixture compares the number of live CData items, so an item lost by a
 * successful or a failed parse shows up at the end.
 */
#include "iec/app/CDataCacheParser.h"

#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/TComPtr.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CDataCacheParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        // The counters are static and may include items of earlier tests, so only the difference
        // matters. It is taken after the globals are made, which leaves out items created along
        // with them.
        m_createdBefore = CData::GetCreatedCount() - CData::GetDestroyedCount();
    }
    void TearDown() override
    {
        // The queues are locals of the test bodies and are already destroyed when this runs, so
        // items that were still queued at the end of a test must be gone too.
        EXPECT_EQ(CData::GetCreatedCount() - CData::GetDestroyedCount(), m_createdBefore) << "every item deleted";
    }

    // The items of a queue as "type:address".
    static std::vector<std::string> Items(CDataQueue& queue)
    {
        std::vector<std::string> items;
        // The lock is held for the whole walk over the list. The result holds strings and no item
        // pointers, so it stays usable after the lock is released.
        CDataQueueLock lock(queue);
        for (const CData* item : queue.GetList()) {
            items.push_back(std::to_string(item->GetObjectType()) + ":" + std::to_string(item->GetIOA()));
        }
        return items;
    }

    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    std::uint32_t m_createdBefore = 0;
};

struct SCase {
    const char* text;
    std::vector<std::string> items; // when error is empty
    const char* error;              // "" for success
};

// Addresses are kept to 16 bits: 65536 becomes 0, and 65537-65538 becomes 1 and 2. A reversed
// range such as 5-3 gives no items and no error, and a repeated address gives a repeated item.
// Blanks around names, numbers and separators are skipped, but a blank between two numbers, as in
// "1 2", is an error.
TEST_F(CDataCacheParserTest, TextsTable)
{
    // The messages name a character and its neighbour. Where the address list has just begun, the
    // neighbour is shown as a blank, so "M_SP_NA_1:-5" reports ' ' before '-' although the text
    // has none there. Control characters and octets outside ASCII are shown as '?'. One bad entry
    // discards the good ones before it: "M_SP_NA_1:1-3;M_SP_NA_1:x" leaves nothing.
    const SCase cases[] = {
        {"M_SP_NA_1:1-3,7", {"1:1", "1:2", "1:3", "1:7"}, ""},
        {"m_sp_na_1 : 1 - 3 , 7", {"1:1", "1:2", "1:3", "1:7"}, ""},
        {"M_SP_NA_1:1  -   3  ,  7", {"1:1", "1:2", "1:3", "1:7"}, ""}, // runs of blanks
        {"\tM_SP_NA_1:1\t,\t2\t", {"1:1", "1:2"}, ""},                    // TABs are blanks
        {"M_ME_NC_1:5-3", {}, ""},
        {"M_SP_NA_1:1,1", {"1:1", "1:1"}, ""},
        {"M_SP_NA_1:65536", {"1:0"}, ""},
        {"M_SP_NA_1:65537-65538", {"1:1", "1:2"}, ""},
        {"M_SP_NA_1:65534-65535", {"1:65534", "1:65535"}, ""},
        {"M_SP_NA_1:65535", {"1:65535"}, ""},
        {"M_SP_NA_1:1;M_ME_NC_1:2\nM_EP_TF_1:3", {"1:1", "13:2", "40:3"}, ""},
        {"m_ps_na_1:1;M_me_ND_1:2;M_IT_TB_1:3", {"20:1", "21:2", "37:3"}, ""},
        {"", {}, ""},
        {" \t ;\r\n;; \r\r\n\t", {}, ""},
        {"M_SP_NA_1:1,2,", {}, "ERROR (line 1): unexpected end of string after ','"},
        {"M_SP_NA_1:1,,2", {}, "ERROR (line 1): unexpected character ',' before ','"},
        {"M_SP_NA_1:5-", {}, "ERROR (line 1): unexpected end of string after '-'"},
        {"M_SP_NA_1:1-2-3", {}, "ERROR (line 1): invalid syntax, two consecutive '-'"},
        {"M_SP_NA_1:1 2", {}, "ERROR (line 1): unexpected character ' ' after '1'"},
        {"M_SP_NA_1:-5", {}, "ERROR (line 1): unexpected character ' ' before '-'"},
        {"M_SP_NA_1:1,-5", {}, "ERROR (line 1): unexpected character ',' before '-'"},
        {"M_SP_NA_1:1--5", {}, "ERROR (line 1): unexpected character '-' before '-'"},
        {"M_SP_NA_1:1x", {}, "ERROR (line 1): unexpected character 'x' after '1'"},
        {"M_SP_NA_1:1\x01", {}, "ERROR (line 1): unexpected character '?' after '1'"},
        {"M_SP_NA_1:1\xC3\xA9", {}, "ERROR (line 1): unexpected character '?' after '1'"},
        {"M_SP_NA_1", {}, "ERROR (line 1): invalid syntax, missing ':'"},
        {":1", {}, "ERROR (line 1): invalid syntax, missing type name before ':'"},
        {"M_SP_NA_1:", {}, "ERROR (line 1): invalid syntax, missing address range after ':'"},
        {" : ", {}, "ERROR (line 1): invalid syntax, missing type name before ':'"},
        {"M_XX_NA_1 :1", {}, "ERROR (line 1): invalid syntax, unrecognized type name ('M_XX_NA_1')"},
        {"M_SP_NA_1:1:2", {}, "ERROR (line 1): unexpected character ':' after '1'"},
        // Lines: CR LF counts one, a lone LF one, a lone CR and ';' none.
        {"M_SP_NA_1:1\r\nM_DP_NA_1:2\r\nC_SC_NA_1:3", {}, "ERROR (line 3): invalid syntax, unrecognized type name ('C_SC_NA_1')"},
        {"M_SP_NA_1:1;M_DP_NA_1:2;C_SC_NA_1:3", {}, "ERROR (line 1): invalid syntax, unrecognized type name ('C_SC_NA_1')"},
        {"\n\nM_SP_NA_1:1 2", {}, "ERROR (line 3): unexpected character ' ' after '1'"},
        {"\r\rM_SP_NA_1:x", {}, "ERROR (line 1): unexpected character 'x' after ' '"},
        {"M_SP_NA_1:1-3;M_SP_NA_1:x", {}, "ERROR (line 1): unexpected character 'x' after ' '"},
    };
    // One parser serves all the rows, so state left behind by one text would show in the result of
    // a later one.
    CDataCacheParser parser{TIOApi<CIOGlobals>(m_globals.Get())};
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        CDataQueue queue;
        // The text is filled beforehand so that a successful parse has to clear it, not merely
        // leave it alone.
        std::string error = "left over";
        const bool ok = parser.Parse(queue, c.text, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ok, std::string(c.error).empty());
        EXPECT_EQ(Items(queue), c.items) << "a failed parse leaves the queue empty";
    }
}

TEST_F(CDataCacheParserTest, ItemsHaveTheObjectForm)
{
    CDataCacheParser parser{TIOApi<CIOGlobals>(m_globals.Get())};
    CDataQueue queue;
    std::string error;
    // Address 300 needs more than one octet; cut to eight bits it would read back as 44.
    ASSERT_TRUE(parser.Parse(queue, "M_ME_TF_1:300", error));
    ASSERT_EQ(queue.GetCount(), 1u);
    const CData* item = queue.GetHead();
    EXPECT_EQ(item->DataUnitId().typeId, 36);
    EXPECT_EQ(item->GetObjectType(), 36);
    EXPECT_EQ(item->GetIOA(), 300u);
    EXPECT_EQ(item->DataUnitId().vsq, 1);
    EXPECT_EQ(item->DataUnitId().cot, 0);
    EXPECT_EQ(item->DataUnitId().commonAddress, 0);
    // The item has a value handle from the start, although no value has been received for it.
    EXPECT_NE(item->GetValue(), HVALUE{});
}

TEST_F(CDataCacheParserTest, ParseEmptiesTheQueueFirstAndParseEntryKeepsWhatItAppended)
{
    CDataCacheParser parser{TIOApi<CIOGlobals>(m_globals.Get())};
    CDataQueue queue;
    std::string error;
    ASSERT_TRUE(parser.Parse(queue, "M_SP_NA_1:1-4", error));
    // The four items of the first parse must be gone, which leaves only 3:9.
    ASSERT_TRUE(parser.Parse(queue, "M_DP_NA_1:9", error));
    EXPECT_EQ(Items(queue), std::vector<std::string>{"3:9"});

    // Addresses 1 and 2 are appended before the 'x' is met and stay behind the 3:9 already queued.
    // The message has no "ERROR (line n): " in front, unlike those of Parse.
    EXPECT_FALSE(parser.ParseEntry(queue, "M_SP_NA_1:1,2,x", error));
    EXPECT_EQ(error, "unexpected character 'x' after ','");
    EXPECT_EQ(Items(queue), (std::vector<std::string>{"3:9", "1:1", "1:2"}));
}

TEST_F(CDataCacheParserTest, TypeNamesTable)
{
    const std::pair<const char*, std::uint16_t> names[] = {
        {"M_SP_NA_1", 1},  {"M_SP_TA_1", 2},  {"M_DP_NA_1", 3},  {"M_DP_TA_1", 4},  {"M_ST_NA_1", 5},
        {"M_ST_TA_1", 6},  {"M_BO_NA_1", 7},  {"M_BO_TA_1", 8},  {"M_ME_NA_1", 9},  {"M_ME_TA_1", 10},
        {"M_ME_NB_1", 11}, {"M_ME_TB_1", 12}, {"M_ME_NC_1", 13}, {"M_ME_TC_1", 14}, {"M_IT_NA_1", 15},
        {"M_IT_TA_1", 16}, {"M_EP_TA_1", 17}, {"M_EP_TB_1", 18}, {"M_EP_TC_1", 19}, {"M_PS_NA_1", 20},
        {"M_ME_ND_1", 21}, {"M_SP_TB_1", 30}, {"M_DP_TB_1", 31}, {"M_ST_TB_1", 32}, {"M_BO_TB_1", 33},
        {"M_ME_TD_1", 34}, {"M_ME_TE_1", 35}, {"M_ME_TF_1", 36}, {"M_IT_TB_1", 37}, {"M_EP_TD_1", 38},
        {"M_EP_TE_1", 39}, {"M_EP_TF_1", 40},
    };
    for (const auto& [name, id] : names) {
        // The id is cleared for each name, so the result of the previous lookup cannot pass for
        // this one.
        std::uint16_t found = 0;
        EXPECT_TRUE(CDataCacheParser::FindTypeName(name, found)) << name;
        EXPECT_EQ(found, id) << name;
    }
    std::uint16_t found = 99;
    // The lookup takes the name exactly as given: a trailing blank is enough to miss, whereas
    // Parse accepts blanks before the ':'.
    for (const char* name : {"C_SC_NA_1", "M_SP_NA_2", "M_SP_NA_1 ", "", "M_EI_NA_1"}) {
        EXPECT_FALSE(CDataCacheParser::FindTypeName(name, found)) << name;
    }
}

TEST_F(CDataCacheParserTest, AParseStopsAtTheItemLimit)
{
    // The default is 2097152 items, enough for each of the 32 names in TypeNamesTable with each
    // 16-bit address once.
    EXPECT_EQ(CDataCacheParser::kDefaultMaxItems, 32u * 65536u);
    CDataCacheParser parser{TIOApi<CIOGlobals>(m_globals.Get()), 5};
    CDataQueue queue;
    std::string error;
    EXPECT_TRUE(parser.Parse(queue, "M_SP_NA_1:1-5", error));
    EXPECT_EQ(queue.GetCount(), 5u);
    // Exactly five items are accepted above; the sixth fails the parse, and the five before it are
    // dropped.
    EXPECT_FALSE(parser.Parse(queue, "M_SP_NA_1:1-6", error));
    EXPECT_EQ(error, "ERROR (line 1): too many objects");
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(parser.Parse(queue, "M_SP_NA_1:1-3\r\nM_DP_NA_1:1,1,1", error));
    EXPECT_EQ(error, "ERROR (line 2): too many objects");
    EXPECT_TRUE(queue.IsEmpty());
}

} // namespace
