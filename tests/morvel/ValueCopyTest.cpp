// Deep copies: hvCopyFrom and hvCloneOf.
#include "tests/morvel/ValueHolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ["Generic Config Data v1.00", "IO.Type", "Serial", "IO.TimeoutMs", 2000]
void MakeSettings(HVALUE value)
{
    // Each element is a value of its own, so texts and a number can stand side by side, and the
    // array adds five to the count of live values. A failing ASSERT leaves only this helper; the
    // calling test goes on.
    ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_ARRAY_HVAL, 5));
    ASSERT_TRUE(hvSetAtSTR(value, 0, "Generic Config Data v1.00"));
    ASSERT_TRUE(hvSetAtSTR(value, 1, "IO.Type"));
    ASSERT_TRUE(hvSetAtSTR(value, 2, "Serial"));
    ASSERT_TRUE(hvSetAtSTR(value, 3, "IO.TimeoutMs"));
    ASSERT_TRUE(hvSetAtU32(value, 4, 2000));
}

std::string TextAt(HVALUE value, uint32_t index)
{
    const char* text = nullptr;
    return hvGetAtSTR(value, index, &text) ? text : "<none>";
}

TEST(ValueCopy, CloneIsDeepAndCarriesTypeQualityAndTimestamp)
{
    CValueHolder source;
    MakeSettings(source);
    ASSERT_TRUE(hvSetQuality(source, 0xDC));
    ASSERT_TRUE(hvSetTimeStampR64(source, 1234.5));
    CValueHolder clone(hvCloneOf(source));
    ASSERT_NE(clone.Get(), 0u);
    EXPECT_EQ(hvGetRefCount(clone), 1u);
    EXPECT_EQ(hvGetType(clone), uint32_t{MORVEL_TYPE_ARRAY_HVAL});
    EXPECT_EQ(hvGetCount(clone), 5u);
    EXPECT_EQ(hvGetQuality(clone), 0xDCu);
    EXPECT_EQ(hvGetTimeStamp(clone), 1234.5);
    EXPECT_EQ(TextAt(clone, 2), "Serial");
    // The clone shares nothing: its elements are other values.
    HVALUE sourceElement = 0;
    HVALUE cloneElement = 0;
    // Each of these gets hands out a reference, which the two releases at the end of the test give
    // back.
    ASSERT_TRUE(hvGetAtHVALUE(source, 2, &sourceElement));
    ASSERT_TRUE(hvGetAtHVALUE(clone, 2, &cloneElement));
    EXPECT_NE(sourceElement, cloneElement);
    // Changes the source element in place. If the clone shared its elements, its text would change
    // too.
    ASSERT_TRUE(hvSetSTR(sourceElement, "Ethernet"));
    EXPECT_EQ(TextAt(clone, 2), "Serial");
    hvRelease(sourceElement);
    hvRelease(cloneElement);
}

TEST(ValueCopy, CopyFromReplacesTypeContentsQualityAndTimestamp)
{
    CValueHolder source;
    ASSERT_TRUE(hvSetR64(source, 3.25));
    ASSERT_TRUE(hvSetQuality(source, 4));
    ASSERT_TRUE(hvSetTimeStampR64(source, 99.0));
    CValueHolder target;
    MakeSettings(target);
    // Taken once the target has its elements, so the drop of five below comes from the copy alone.
    const uint32_t alive = Statistic(MORVEL_STAT_ALIVE);
    ASSERT_TRUE(hvCopyFrom(target, source));
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive - 5); // the target's elements were released
    EXPECT_EQ(hvGetType(target), uint32_t{MORVEL_TYPE_R64});
    double number = 0;
    ASSERT_TRUE(hvGetR64(target, &number));
    EXPECT_EQ(number, 3.25);
    EXPECT_EQ(hvGetQuality(target), 4u);
    EXPECT_EQ(hvGetTimeStamp(target), 99.0);
    EXPECT_EQ(hvGetRefCount(target), 1u); // references are the handle's, not copied
}

TEST(ValueCopy, CopyOntoItselfChangesNothing)
{
    CValueHolder value;
    MakeSettings(value);
    // Source and target are one value here: a copy that emptied the target before reading the
    // source would lose the five elements.
    ASSERT_TRUE(hvCopyFrom(value, value));
    EXPECT_EQ(TextAt(value, 0), "Generic Config Data v1.00");
    EXPECT_EQ(hvGetCount(value), 5u);
}

TEST(ValueCopy, CopyOfAValueIntoItsOwnElementCopiesTheValueAsItWas)
{
    CValueHolder array;
    MakeSettings(array);
    HVALUE element = 0;
    ASSERT_TRUE(hvGetAtHVALUE(array, 1, &element));
    // The target lies inside the source, so the source must be read completely before the target
    // changes. Otherwise the copy would meet its own half-changed element, and element 1 would no
    // longer be "IO.Type".
    ASSERT_TRUE(hvCopyFrom(element, array)); // element becomes a copy of the whole array
    EXPECT_EQ(hvGetType(element), uint32_t{MORVEL_TYPE_ARRAY_HVAL});
    EXPECT_EQ(TextAt(element, 1), "IO.Type"); // the element's old text, copied before the change
    hvRelease(element);
    // A size of 0 would mean failure. A positive one shows the nesting is still finite and the
    // array does not contain itself.
    EXPECT_EQ(hvGetSerializedSize(array) > 0, true);
}

TEST(ValueCopy, NullAndStaleArgumentsFailAndLeaveTheTargetUnchanged)
{
    CValueHolder target;
    ASSERT_TRUE(hvSetU8(target, 5));
    EXPECT_FALSE(hvCopyFrom(target, 0));
    EXPECT_FALSE(hvCopyFrom(0, target));
    const HVALUE gone = hvCreate();
    // Gives up the only reference, so the handle is stale from here on.
    hvRelease(gone);
    EXPECT_FALSE(hvCopyFrom(target, gone));
    EXPECT_EQ(hvCloneOf(gone), 0u);
    uint8_t number = 0;
    ASSERT_TRUE(hvGetU8(target, &number));
    EXPECT_EQ(number, 5);
}

TEST(ValueCopy, ValuesNestedTooDeepCannotBeCopied)
{
    const uint32_t alive = Statistic(MORVEL_STAT_ALIVE);
    {
        CValueHolder top;
        HVALUE current = top;
        for (int i = 0; i < MORVEL_MAX_DEPTH; ++i) {
            CValueHolder next;
            // The append turns the empty value into a list and keeps a reference to next itself.
            // That keeps current valid after the holder goes out of scope, and lets the chain grow
            // by one level per round.
            ASSERT_TRUE(hvListAppend(current, next));
            current = next;
        }
        CValueHolder target;
        EXPECT_FALSE(hvCopyFrom(target, top)); // MORVEL_MAX_DEPTH + 1 levels
        EXPECT_EQ(hvGetType(target), uint32_t{MORVEL_TYPE_NULL});
        EXPECT_EQ(hvCloneOf(top), 0u);
        // Starting one level lower drops the top list, so the same chain now just fits the limit.
        HVALUE first = 0;
        ASSERT_TRUE(hvGetAtHVALUE(top, 0, &first));
        CValueHolder firstHolder(first);
        EXPECT_TRUE(hvCopyFrom(target, first)); // exactly MORVEL_MAX_DEPTH levels
    }
    // Counted after the inner scope has released its holders. Equality also shows that the refused
    // copies left no partly built values behind.
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive);
}

} // namespace
