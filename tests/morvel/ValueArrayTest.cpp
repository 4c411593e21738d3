// Arrays, arrays of values, lists, the list walk, cycles.
#include "tests/morvel/ValueHolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The value starts as the text "before", so each row shows both outcomes: an accepted call
// replaces type and count, a refused one leaves the text in place.
TEST(ValueArray, SetArrayGivesTheTypeAndCountOrRefuses)
{
    // count is what the call asks for and countAfter what hvGetCount reports afterwards. The two
    // differ for scalar types, where a request for 0 still gives one element. Refused rows never
    // read countAfter.
    struct SCase {
        uint32_t type;
        uint32_t count;
        bool accepted;
        uint32_t countAfter;
    };
    // The rows cover array types with and without elements, lists, scalars, and the refusals. A
    // scalar such as R64 passes with count 0, while I16 with count 3 is refused. MORVEL_TYPE_ARRAY
    // with no element type fails, and so does a count one above MORVEL_MAX_COUNT.
    const SCase cases[] = {
        {MORVEL_TYPE_ARRAY_I32, 17, true, 17},  {MORVEL_TYPE_ARRAY_STR, 3, true, 3},
        {MORVEL_TYPE_ARRAY_HVAL, 5, true, 5},   {MORVEL_TYPE_ARRAY_TIME, 2, true, 2},
        {MORVEL_TYPE_ARRAY_U32, 0, true, 0},    {MORVEL_TYPE_LIST, 0, true, 0},
        {MORVEL_TYPE_LIST, 2, true, 2},         {MORVEL_TYPE_R64, 0, true, 1},
        {MORVEL_TYPE_U8, 0, true, 1},           {MORVEL_TYPE_NULL, 0, true, 0},
        {MORVEL_TYPE_HVAL, 0, true, 1},         {MORVEL_TYPE_I16, 3, false, 0},
        {MORVEL_TYPE_ARRAY, 3, false, 0},       {0x8C, 1, false, 0},
        {13, 0, false, 0},                      {0xFF, 1, false, 0},
        {MORVEL_TYPE_ARRAY_U8, MORVEL_MAX_COUNT + 1, false, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " count " << c.count);
        CValueHolder value;
        ASSERT_TRUE(hvSetSTR(value, "before"));
        EXPECT_EQ(hvSetArray(value, c.type, c.count), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(hvGetType(value), c.type);
            EXPECT_EQ(hvGetCount(value), c.countAfter);
            // Being an array is decided by the MORVEL_TYPE_ARRAY bit alone, so a list with two
            // entries has a count of 2 and still is no array.
            EXPECT_EQ(hvIsArray(value), (c.type & MORVEL_TYPE_ARRAY) != 0);
        } else {
            EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_STR}); // unchanged
        }
    }
}

TEST(ValueArray, TypedElementsConvertIntoTheElementTypeAndAreBoundsChecked)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_ARRAY_I32, 17));
    ASSERT_TRUE(hvSetAtU32(value, 6, 123456));
    ASSERT_TRUE(hvSetAtR64(value, 7, -2.6)); // rounds into the I32 element
    // 0x80000000 is 2147483648, one more than an I32 can hold. The refusal must not touch the
    // element, which is why element 8 still reads 0 further down.
    EXPECT_FALSE(hvSetAtU32(value, 8, 0x80000000u)); // does not fit
    EXPECT_FALSE(hvSetAtI32(value, 17, 1));          // past the end
    // The whole text has to be a number: "12x" is refused outright and not cut to 12, while "12"
    // is converted.
    EXPECT_FALSE(hvSetAtSTR(value, 9, "12x"));
    ASSERT_TRUE(hvSetAtSTR(value, 9, "12"));
    int32_t number = 0;
    ASSERT_TRUE(hvGetAtI32(value, 6, &number));
    EXPECT_EQ(number, 123456);
    ASSERT_TRUE(hvGetAtI32(value, 7, &number));
    EXPECT_EQ(number, -3);
    ASSERT_TRUE(hvGetAtI32(value, 8, &number));
    EXPECT_EQ(number, 0);
    ASSERT_TRUE(hvGetAtI32(value, 9, &number));
    EXPECT_EQ(number, 12);
    // With 17 elements the last index is 16. The largest 32-bit index is tried as well, since a
    // check that adds one to it would wrap to 0 and let it through.
    EXPECT_FALSE(hvGetAtI32(value, 17, &number));
    EXPECT_FALSE(hvGetAtI32(value, 0xFFFFFFFFu, &number));
    EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_ARRAY_I32});
    // A scalar get of an array fails: elements are read with hvGetAt*.
    EXPECT_FALSE(hvGetI32(value, &number));
}

TEST(ValueArray, TextArraysTakeOnlyTextsAndTimeArraysTakeTimesAndTimestamps)
{
    CValueHolder texts;
    ASSERT_TRUE(hvSetArray(texts, MORVEL_TYPE_ARRAY_STR, 2));
    const char* lent = nullptr;
    // An element nobody has set yet reads as an empty text, and the get succeeds.
    ASSERT_TRUE(hvGetAtSTR(texts, 1, &lent));
    EXPECT_STREQ(lent, "");
    ASSERT_TRUE(hvSetAtSTR(texts, 0, "FORCE"));
    // Numbers are not turned into text here, unlike the I32 array above, which does take a text
    // that spells a number.
    EXPECT_FALSE(hvSetAtU8(texts, 1, 1));
    ASSERT_TRUE(hvGetAtSTR(texts, 0, &lent));
    EXPECT_STREQ(lent, "FORCE");

    CValueHolder times;
    ASSERT_TRUE(hvSetArray(times, MORVEL_TYPE_ARRAY_TIME, 2));
    ASSERT_TRUE(hvSetAtTIME(times, 0, TIME{1000, 250, 0}));
    // A real is taken as seconds with a fraction: 2000.5 becomes 2000 seconds and 500
    // milliseconds.
    ASSERT_TRUE(hvSetAtR64(times, 1, 2000.5));
    // Neither a negative timestamp nor a milliseconds field of 1000 is accepted. Both target
    // elements already hold good times, and the reads below prove that the refused calls left them
    // alone.
    EXPECT_FALSE(hvSetAtR64(times, 1, -1.0));
    EXPECT_FALSE(hvSetAtTIME(times, 0, TIME{1, 1000, 0}));
    TIME time{};
    ASSERT_TRUE(hvGetAtTIME(times, 1, &time));
    EXPECT_EQ(time.seconds, 2000u);
    EXPECT_EQ(time.milliseconds, 500u);
    ASSERT_TRUE(hvGetAtTIME(times, 0, &time));
    EXPECT_EQ(time.seconds, 1000u);
    EXPECT_EQ(time.milliseconds, 250u);
}

TEST(ValueArray, AScalarIsItsOwnElementZero)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetU16(value, 77));
    uint32_t number = 0;
    ASSERT_TRUE(hvGetAtU32(value, 0, &number));
    EXPECT_EQ(number, 77u);
    EXPECT_FALSE(hvGetAtU32(value, 1, &number));
    // Setting index 0 of a scalar may change its type: the U16 holding 77 becomes an I32 holding
    // -4.
    ASSERT_TRUE(hvSetAtI32(value, 0, -4)); // sets it as the scalar setter would
    EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_I32});
    int32_t signedNumber = 0;
    ASSERT_TRUE(hvGetAtI32(value, 0, &signedNumber));
    EXPECT_EQ(signedNumber, -4);
    // A fresh value can be set through index 0 too and takes the type of the setter. Index 1 is
    // refused, so setting by index never grows a scalar into an array.
    CValueHolder empty;
    ASSERT_TRUE(hvSetAtU8(empty, 0, 1));
    EXPECT_EQ(hvGetType(empty), uint32_t{MORVEL_TYPE_U8});
    EXPECT_FALSE(hvSetAtU8(empty, 1, 1));
}

TEST(ValueArray, ElementsOfAnArrayOfValuesAreLiveValuesOfTheirOwn)
{
    CValueHolder array;
    ASSERT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, 3));
    HVALUE element = 0;
    ASSERT_TRUE(hvGetAtHVALUE(array, 1, &element));
    EXPECT_EQ(hvGetRefCount(element), 2u); // the array's and ours
    ASSERT_TRUE(hvSetSTR(element, "IO.Type"));
    ASSERT_TRUE(hvSetQuality(element, 8));
    // Only the reference from hvGetAtHVALUE is given back. The array still holds its own, so the
    // text written through the handle can be read by index afterwards.
    hvRelease(element);
    const char* lent = nullptr;
    ASSERT_TRUE(hvGetAtSTR(array, 1, &lent));
    EXPECT_STREQ(lent, "IO.Type");
    // Set-at replaces an element's type; get-at reads it through.
    ASSERT_TRUE(hvSetAtR64(array, 0, 0.25));
    ASSERT_TRUE(hvSetAtU8(array, 2, 0));
    double real = 0;
    ASSERT_TRUE(hvGetAtR64(array, 0, &real));
    EXPECT_EQ(real, 0.25);
    ASSERT_TRUE(hvGetAtHVALUE(array, 0, &element));
    EXPECT_EQ(hvGetType(element), uint32_t{MORVEL_TYPE_R64});
    hvRelease(element);
    // A failed get also sets the handle to 0, so the old, already released handle does not linger
    // in element and there is nothing to release.
    EXPECT_FALSE(hvGetAtHVALUE(array, 3, &element));
    EXPECT_EQ(element, 0u);
    // Copy into an element.
    CValueHolder source;
    ASSERT_TRUE(hvSetU32(source, 2000));
    // Element 2 held a U8, which has no room for 2000. Reading 2000 back shows that the element
    // took over the source's type along with its number.
    ASSERT_TRUE(hvSetAtHVALUE(array, 2, source));
    uint32_t number = 0;
    ASSERT_TRUE(hvGetAtU32(array, 2, &number));
    EXPECT_EQ(number, 2000u);
    // Elements of typed arrays are not values.
    CValueHolder numbers;
    ASSERT_TRUE(hvSetArray(numbers, MORVEL_TYPE_ARRAY_I32, 2));
    EXPECT_FALSE(hvGetAtHVALUE(numbers, 0, &element));
}

TEST(ValueArray, AnElementOutlivesItsArrayWhileReferenced)
{
    HVALUE element = 0;
    {
        // The inner scope ends the array's life while element is still held. The count falls from
        // 2 to 1, and the remaining reference has to be released by hand below.
        CValueHolder array;
        ASSERT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, 1));
        ASSERT_TRUE(hvGetAtHVALUE(array, 0, &element));
        ASSERT_TRUE(hvSetI32(element, 9));
    }
    int32_t number = 0;
    ASSERT_TRUE(hvGetI32(element, &number));
    EXPECT_EQ(number, 9);
    EXPECT_EQ(hvGetRefCount(element), 1u);
    EXPECT_TRUE(hvRelease(element));
}

TEST(ValueArray, AppendKeepsItsOwnReferenceAndTheWalkGivesReferences)
{
    CValueHolder list;
    ASSERT_TRUE(hvSetArray(list, MORVEL_TYPE_LIST, 0));
    for (uint32_t i = 0; i < 3; ++i) {
        const HVALUE row = hvCreate();
        ASSERT_TRUE(hvSetU32(row, i * 10));
        ASSERT_TRUE(hvListAppend(list, row));
        // One reference belongs to hvCreate's caller and one to the list, so the caller must still
        // release its own after appending.
        EXPECT_EQ(hvGetRefCount(row), 2u);
        hvRelease(row); // the list keeps it alive
    }
    EXPECT_EQ(hvGetListCount(list), 3u);
    EXPECT_EQ(hvGetCount(list), 3u);
    EXPECT_FALSE(hvIsArray(list));
    std::vector<uint32_t> seen;
    HVPOSITION position = 0;
    // Each step returns the item with a reference added for the caller, hence the count of 2
    // inside the loop. Leaving out the release would leak every item visited. The walk ends when
    // the handle is 0.
    for (HVALUE item = hvGetListFirst(list, &position); item != 0; item = hvGetListNext(list, &position)) {
        uint32_t number = 0;
        EXPECT_TRUE(hvGetU32(item, &number));
        EXPECT_EQ(hvGetRefCount(item), 2u);
        seen.push_back(number);
        hvRelease(item);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 10, 20}));
    EXPECT_EQ(hvGetListNext(list, &position), 0u); // stays at the end
    uint32_t number = 0;
    ASSERT_TRUE(hvGetAtU32(list, 2, &number)); // lists are indexable too
    EXPECT_EQ(number, 20u);
}

TEST(ValueArray, TheWalkOverANonListGivesTheValueItselfOnce)
{
    // The array of two values matters most here: the walk yields the array as a single item and
    // does not step into its elements. A cleared value also counts as one item.
    const std::vector<std::function<bool(HVALUE)>> makers = {
        [](HVALUE v) { return hvSetR64(v, 1.0); },
        [](HVALUE v) { return hvClear(v); },
        [](HVALUE v) { return hvSetArray(v, MORVEL_TYPE_ARRAY_HVAL, 2); },
        [](HVALUE v) { return hvSetSTR(v, "x"); },
    };
    for (size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE(i);
        CValueHolder value;
        ASSERT_TRUE(makers[i](value));
        EXPECT_EQ(hvGetListCount(value), 1u);
        HVPOSITION position = 0;
        const HVALUE first = hvGetListFirst(value, &position);
        EXPECT_EQ(first, value.Get());
        // The walk adds a reference even when it returns the value itself, so this handle needs a
        // release like a list item's.
        EXPECT_EQ(hvGetRefCount(value), 2u);
        hvRelease(first);
        EXPECT_EQ(hvGetListNext(value, &position), 0u);
    }
    CValueHolder empty;
    ASSERT_TRUE(hvSetArray(empty, MORVEL_TYPE_LIST, 0));
    HVPOSITION position = 0;
    // An empty list ends the walk at once, unlike a null value, which yields itself. The position
    // pointer may be null in this call.
    EXPECT_EQ(hvGetListFirst(empty, &position), 0u);
    EXPECT_EQ(hvGetListFirst(empty, nullptr), 0u);
}

TEST(ValueArray, AppendMakesANullValueAListAndRefusesOtherTypes)
{
    CValueHolder list;
    CValueHolder item;
    // Both values are still null: the target turns into a list, and the null item is a valid
    // entry.
    ASSERT_TRUE(hvListAppend(list, item));
    EXPECT_EQ(hvGetType(list), uint32_t{MORVEL_TYPE_LIST});
    CValueHolder number;
    ASSERT_TRUE(hvSetU8(number, 1));
    EXPECT_FALSE(hvListAppend(number, item));
    // Handle 0 and a number that is no live handle are refused as items.
    EXPECT_FALSE(hvListAppend(list, 0));
    EXPECT_FALSE(hvListAppend(list, 0xDEADBEEFu));
    // The two references are the holder's and the one taken by the single append that succeeded.
    EXPECT_EQ(hvGetRefCount(item), 2u); // refused appends took no reference
}

TEST(ValueArray, AValueCanNeverContainItself)
{
    CValueHolder a;
    CValueHolder b;
    CValueHolder c;
    // The direct case comes first, while a is still null, so the refusal does not depend on a
    // being a list already.
    EXPECT_FALSE(hvListAppend(a, a));
    ASSERT_TRUE(hvListAppend(a, b));
    ASSERT_TRUE(hvListAppend(b, c));
    EXPECT_FALSE(hvListAppend(c, a)); // a -> b -> c -> a
    EXPECT_FALSE(hvListAppend(b, a));
    EXPECT_FALSE(hvListAppend(c, b));
    // Inside an array of values too.
    CValueHolder array;
    ASSERT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, 1));
    HVALUE element = 0;
    ASSERT_TRUE(hvGetAtHVALUE(array, 0, &element));
    CValueHolder elementHolder(element);
    ASSERT_TRUE(hvListAppend(element, c)); // array -> element -> c
    CValueHolder d;
    ASSERT_TRUE(hvListAppend(c, d));
    // This would close the ring array -> element -> c -> d -> array, so the check has to follow
    // both array elements and list entries, at any depth.
    EXPECT_FALSE(hvListAppend(d, array));
    // Sharing without a cycle is allowed.
    EXPECT_TRUE(hvListAppend(a, c));
    // Appending the same value twice keeps both entries: a now holds b, c and c, which gives the
    // count of 3.
    EXPECT_TRUE(hvListAppend(a, c));
    EXPECT_EQ(hvGetListCount(a), 3u);
}

TEST(ValueArray, SettingAnotherTypeReleasesHeldValues)
{
    // The statistic counts values alive anywhere, so the test compares against this starting
    // figure and not against fixed numbers.
    const uint32_t alive = Statistic(MORVEL_STAT_ALIVE);
    CValueHolder array;
    ASSERT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, 10));
    // Eleven more are alive: the array itself and its 10 elements, which exist as soon as the
    // array is set.
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive + 11);
    ASSERT_TRUE(hvSetU32(array, 1));
    // Turning the array into a number frees all ten elements, leaving only the value in the
    // holder. The list below must come down to the same figure through hvClear.
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive + 1);
    ASSERT_TRUE(hvSetArray(array, MORVEL_TYPE_LIST, 4));
    ASSERT_TRUE(hvClear(array));
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive + 1);
}

} // namespace
