#include "host/CTagAddress.h"

#include <gtest/gtest.h>

namespace {

struct STagCase {
    const char* text;
    const char* device;
    const char* item;
    int n1, n2, n3, n4;
    int blockSize; // 0: no [n]
    int element;   // -1: no .e
    const char* written;
};

TEST(CTagAddressTest, ParsesTheLogNotation)
{
    const STagCase cases[] = {
        {"-1.0.0.2", "", "", -1, 0, 0, 2, 0, -1, "-1.0.0.2"},
        {"65535.0.0.2", "", "", -1, 0, 0, 2, 0, -1, "-1.0.0.2"}, // as the log prints N1 unsigned
        {"1.0.2.5[10].3", "", "", 1, 0, 2, 5, 10, 3, "1.0.2.5[10].3"},
        {"-1.0.0.1[4]", "", "", -1, 0, 0, 1, 4, -1, "-1.0.0.1[4]"},
        {"IO.PhysicalLayerStatus", "", "IO.PhysicalLayerStatus", 0, 0, 0, 0, 0, -1, "'IO.PhysicalLayerStatus'"},
        {"'M_ME_NC 100'", "", "M_ME_NC 100", 0, 0, 0, 0, 0, -1, "'M_ME_NC 100'"},
        {"{Station 1}'M_SP_NA 7'", "Station 1", "M_SP_NA 7", 0, 0, 0, 0, 0, -1, "{Station 1}'M_SP_NA 7'"},
        {"{D1}X", "D1", "X", 0, 0, 0, 0, 0, -1, "{D1}'X'"},
        {"{D1}'X'1.0.0.0", "D1", "X", 1, 0, 0, 0, 0, -1, "{D1}'X'1.0.0.0"},
        {"'IO.TalvikEvent'[4]", "", "IO.TalvikEvent", 0, 0, 0, 0, 4, -1, "'IO.TalvikEvent'[4]"},
        {"1.2.3", "", "1.2.3", 0, 0, 0, 0, 0, -1, "'1.2.3'"}, // three numbers are an item text
    };
    for (const STagCase& c : cases) {
        SCOPED_TRACE(c.text);
        CTagAddress tag;
        std::string error;
        ASSERT_TRUE(CTagAddress::Parse(c.text, tag, error)) << error;
        EXPECT_EQ(tag.m_device, c.device);
        EXPECT_EQ(tag.m_item, c.item);
        EXPECT_EQ(tag.m_n1, c.n1);
        EXPECT_EQ(tag.m_n2, c.n2);
        EXPECT_EQ(tag.m_n3, c.n3);
        EXPECT_EQ(tag.m_n4, c.n4);
        EXPECT_EQ(tag.m_block, c.blockSize != 0);
        EXPECT_EQ(tag.m_blockSize, c.blockSize);
        EXPECT_EQ(tag.m_element, c.element >= 0);
        if (c.element >= 0) {
            EXPECT_EQ(tag.m_elementIndex, c.element);
        }
        EXPECT_EQ(tag.Text(), c.written);
    }
}

TEST(CTagAddressTest, RefusesMalformedTags)
{
    const char* cases[] = {
        "",                // nothing
        "{D1",             // no closing brace
        "'X",              // no closing quote
        "'X'junk",         // only numbers may follow the item
        "1.0.0.0[0]",      // empty block
        "1.0.0.0[4].4",    // element outside the block
        "1.0.0.0[4",       // no closing bracket
        "1.0.0.0[4]x",     // junk after the block
        "1.0.70000.0",     // out of range
        "-40000.0.0.0[2]", // out of range, with a block
        "[4]",             // a block of nothing
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        CTagAddress tag;
        std::string error;
        EXPECT_FALSE(CTagAddress::Parse(text, tag, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
