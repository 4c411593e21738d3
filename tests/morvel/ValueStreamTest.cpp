// The stream form: round trips, the documented layout, malformed input.
#include "tests/morvel/ValueHolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks for the size first and then fills a buffer of exactly that size, so the two calls are
// checked against each other. A value that cannot be streamed has size 0 and gives an empty
// vector.
std::vector<uint8_t> Serialize(HVALUE value)
{
    const uint32_t size = hvGetSerializedSize(value);
    std::vector<uint8_t> octets(size);
    if (size != 0) {
        EXPECT_EQ(hvSerialize(value, octets.data(), size), size);
    }
    return octets;
}

// A value with every type in it: a list of scalars, typed arrays and nested values.
void MakeEverything(HVALUE value)
{
    ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_LIST, 0));
    ASSERT_TRUE(hvSetQuality(value, 0x44));
    ASSERT_TRUE(hvSetTimeStampR64(value, 1700000000.125));
    // Each entry fills one item and reports whether it could. The order matters: the round-trip
    // test reads the r32 at index 7 and the text at index 9, and expects 18 items, so an insertion
    // has to be followed there.
    const std::vector<std::function<bool(HVALUE)>> items = {
        [](HVALUE v) { return hvClear(v); },
        [](HVALUE v) { return hvSetI8(v, -5); },
        [](HVALUE v) { return hvSetU8(v, 250); },
        [](HVALUE v) { return hvSetI16(v, -30000); },
        [](HVALUE v) { return hvSetU16(v, 60000); },
        [](HVALUE v) { return hvSetI32(v, -2000000000); },
        [](HVALUE v) { return hvSetU32(v, 4000000000u); },
        [](HVALUE v) { return hvSetR32(v, 0.1f); },
        [](HVALUE v) { return hvSetR64(v, -0.999969482421875); },
        [](HVALUE v) { return hvSetSTR(v, "Generic Config Data v1.00 \xC3\xA9"); },
        [](HVALUE v) { return hvSetTIME(v, TIME{1234567890, 999, 0}); },
        [](HVALUE v) {
            // Released when the lambda returns, which is fine because hvSetHVALUE stores a copy.
            CValueHolder inner;
            return hvSetSTR(inner, "held") && hvSetHVALUE(v, inner);
        },
        [](HVALUE v) {
            return hvSetArray(v, MORVEL_TYPE_ARRAY_I32, 3) && hvSetAtI32(v, 0, -1) && hvSetAtI32(v, 2, 7);
        },
        [](HVALUE v) { return hvSetArray(v, MORVEL_TYPE_ARRAY_STR, 2) && hvSetAtSTR(v, 1, "b"); },
        [](HVALUE v) { return hvSetArray(v, MORVEL_TYPE_ARRAY_TIME, 1) && hvSetAtTIME(v, 0, TIME{5, 6, 0}); },
        [](HVALUE v) { return hvSetArray(v, MORVEL_TYPE_ARRAY_R32, 1) && hvSetAtR32(v, 0, 2.5f); },
        [](HVALUE v) {
            return hvSetArray(v, MORVEL_TYPE_ARRAY_HVAL, 2) && hvSetAtSTR(v, 0, "IO.Type") && hvSetAtU32(v, 1, 9);
        },
        [](HVALUE v) { return hvSetArray(v, MORVEL_TYPE_LIST, 0); },
    };
    for (const auto& make : items) {
        CValueHolder item;
        ASSERT_TRUE(make(item));
        // A new value carries the current time; a fixed one gives the round-trip test a known
        // number to compare.
        ASSERT_TRUE(hvSetTimeStampR64(item, 42.5));
        ASSERT_TRUE(hvListAppend(value, item));
    }
}

TEST(ValueStream, RoundTripGivesTheSameValueAndTheSameOctets)
{
    CValueHolder original;
    MakeEverything(original);
    const std::vector<uint8_t> octets = Serialize(original);
    ASSERT_FALSE(octets.empty());
    CValueHolder copy;
    ASSERT_TRUE(hvDeserialize(copy, octets.data(), static_cast<uint32_t>(octets.size())));
    // Comparing octets covers the nested values in one step. It cannot show something that both
    // streams leave out, so the checks below also read the copy through the getters.
    EXPECT_EQ(Serialize(copy), octets);
    EXPECT_EQ(hvGetType(copy), uint32_t{MORVEL_TYPE_LIST});
    EXPECT_EQ(hvGetQuality(copy), 0x44u);
    EXPECT_EQ(hvGetTimeStamp(copy), 1700000000.125);
    EXPECT_EQ(hvGetListCount(copy), 18u);
    HVALUE item = 0;
    ASSERT_TRUE(hvGetAtHVALUE(copy, 9, &item));
    const char* text = nullptr;
    ASSERT_TRUE(hvGetSTR(item, &text));
    EXPECT_STREQ(text, "Generic Config Data v1.00 \xC3\xA9");
    EXPECT_EQ(hvGetTimeStamp(item), 42.5);
    // Gives back the reference obtained from hvGetAtHVALUE.
    hvRelease(item);
    float single = 0;
    ASSERT_TRUE(hvGetAtR32(copy, 7, &single));
    // Exact comparison is right here: the float must come back bit for bit, although 0.1 has no
    // exact binary form.
    EXPECT_EQ(single, 0.1f);
}

TEST(ValueStream, TheLayoutIsTheDocumentedOne)
{
    CValueHolder value;
    // The two octets differ, so the order in the stream shows: 0x34 first, then 0x12.
    ASSERT_TRUE(hvSetU16(value, 0x1234));
    ASSERT_TRUE(hvSetQuality(value, 192));
    ASSERT_TRUE(hvSetTimeStampR64(value, 1.0));
    // The body size of 14 counts what follows the 12-octet header: 12 octets of record header and
    // 2 of value.
    const std::vector<uint8_t> expected = {
        'M', 'R', 'V', 'L', 1, 0, 0, 0, // magic, version 1, flags, reserved
        14, 0, 0, 0,                    // body octets
        4, 192, 0, 0,                   // type U16, quality, reserved
        0, 0, 0, 0, 0, 0, 0xF0, 0x3F,   // timestamp 1.0 (IEEE 754, little-endian)
        0x34, 0x12,                     // the value
    };
    EXPECT_EQ(Serialize(value), expected);
}

TEST(ValueStream, SerializeRefusesASmallBuffer)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetSTR(value, "IO.Ethernet.BackupIP"));
    const uint32_t size = hvGetSerializedSize(value);
    std::vector<uint8_t> octets(size);
    // One octet too few must give 0, not a shortened stream.
    EXPECT_EQ(hvSerialize(value, octets.data(), size - 1), 0u);
    EXPECT_EQ(hvSerialize(value, nullptr, size), 0u);
    EXPECT_EQ(hvSerialize(0, octets.data(), size), 0u);
}

TEST(ValueStream, EveryTruncationOfAValidStreamIsRefused)
{
    CValueHolder original;
    MakeEverything(original);
    const std::vector<uint8_t> octets = Serialize(original);
    CValueHolder target;
    // A value the stream does not contain at the top level, so the type check at the end can tell
    // that no refused stream touched the target.
    ASSERT_TRUE(hvSetU8(target, 3));
    for (size_t size = 0; size < octets.size(); ++size) {
        // A copy of exactly the first size octets, so reading past it would be seen by ASan.
        std::vector<uint8_t> cut(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(size));
        ASSERT_FALSE(hvDeserialize(target, cut.data(), static_cast<uint32_t>(size))) << size;
    }
    EXPECT_EQ(hvGetType(target), uint32_t{MORVEL_TYPE_U8}); // unchanged throughout
}

TEST(ValueStream, MalformedStreamsAreRefused)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_ARRAY_STR, 1));
    ASSERT_TRUE(hvSetAtSTR(value, 0, "ab"));
    // With an all-zero timestamp the NaN case below has to write only its two highest octets.
    ASSERT_TRUE(hvSetTimeStampR64(value, 0.0));
    const std::vector<uint8_t> good = Serialize(value);
    // good: header (12), record header (12), count 1 (4), length 2 (4), "ab"
    ASSERT_EQ(good.size(), 34u);
    // One damage to the good stream: the octet at offset is replaced, and the rest stays valid, so
    // a refusal comes from that octet.
    struct SCase {
        const char* what;
        size_t offset;
        uint8_t octet;
    };
    // The true body size is 34 - 12 = 22, so 23 and 21 miss it by one on either side. Offset 27 is
    // the highest octet of the count, which makes it 0xFF000001 and must be refused although the
    // stream has no room for such an array. Text length 3 reaches one octet past the end.
    const SCase cases[] = {
        {"magic", 0, 'X'},
        {"version 2", 4, 2},
        {"flags", 5, 1},
        {"header reserved", 6, 1},
        {"body size too large", 8, 23},
        {"body size too small", 8, 21},
        {"unknown type 13", 12, 13},
        {"array of lists", 12, 0x8C},
        {"array of null", 12, 0x80},
        {"record reserved", 14, 1},
        {"timestamp NaN", 23, 0x7F},
        {"count 2", 24, 2},
        {"count huge", 27, 0xFF},
        {"text length 3", 28, 3},
        {"text with NUL", 33, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.octet;
        // The timestamp takes octets 16 to 23, lowest first. 0x7F in the last one alone still
        // gives a finite number; with 0xF8 before it the top reads 0x7FF8, a NaN.
        if (std::string(c.what) == "timestamp NaN") {
            bad[22] = 0xF8;
        }
        CValueHolder target;
        EXPECT_FALSE(hvDeserialize(target, bad.data(), static_cast<uint32_t>(bad.size())));
        EXPECT_EQ(hvGetType(target), uint32_t{MORVEL_TYPE_NULL});
    }
    // An extra octet after an intact body is refused too: the stream must end where the header
    // says.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    CValueHolder target;
    EXPECT_FALSE(hvDeserialize(target, longer.data(), static_cast<uint32_t>(longer.size())));
    EXPECT_FALSE(hvDeserialize(target, nullptr, 34));
    // The unchanged stream is accepted, so the refusals above come from the damage and not from
    // the stream they started with.
    EXPECT_TRUE(hvDeserialize(target, good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_FALSE(hvDeserialize(0, good.data(), static_cast<uint32_t>(good.size())));
}

TEST(ValueStream, TimesWithMillisecondsOf1000AndDeepNestingAreRefused)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetTIME(value, TIME{1, 999, 0}));
    std::vector<uint8_t> octets = Serialize(value);
    // Header 12, record header 12, then 6 octets of time: four for the seconds and two for the
    // milliseconds at 28 and 29.
    ASSERT_EQ(octets.size(), 30u);
    // Lowest octet first: 0xE8 and 0x03 make 0x03E8.
    octets[28] = 0xE8; // 1000 milliseconds
    octets[29] = 0x03;
    CValueHolder target;
    EXPECT_FALSE(hvDeserialize(target, octets.data(), static_cast<uint32_t>(octets.size())));

    // MORVEL_MAX_DEPTH + 1 nested HVAL records, built by hand.
    std::vector<uint8_t> deep = {'M', 'R', 'V', 'L', 1, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t levels = MORVEL_MAX_DEPTH + 1;
    for (uint32_t i = 0; i < levels; ++i) {
        // Gives only type and quality; the other ten octets become zero, so the reserved octets
        // and the timestamp are valid. An HVAL record is followed directly by the record it holds,
        // and the last one is a null, which has no contents and ends the chain.
        const uint8_t record[12] = {i + 1 < levels ? uint8_t{MORVEL_TYPE_HVAL} : uint8_t{MORVEL_TYPE_NULL}, 192};
        deep.insert(deep.end(), record, record + 12);
    }
    const uint32_t body = static_cast<uint32_t>(deep.size() - 12);
    // The size can be filled in only now that the records are there. Left at 0, the stream would
    // be refused for its size and the depth limit would not be tested.
    std::memcpy(&deep[8], &body, 4);
    EXPECT_FALSE(hvDeserialize(target, deep.data(), static_cast<uint32_t>(deep.size())));
    // One level less is fine.
    deep.erase(deep.begin() + 12, deep.begin() + 24);
    // Erasing one 12-octet record makes the body shorter, and the header has to agree again.
    const uint32_t shorter = body - 12;
    std::memcpy(&deep[8], &shorter, 4);
    EXPECT_TRUE(hvDeserialize(target, deep.data(), static_cast<uint32_t>(deep.size())));
}

TEST(ValueStream, RandomlyDamagedStreamsNeverCrashAndWhatIsAcceptedRoundTrips)
{
    CValueHolder original;
    MakeEverything(original);
    const std::vector<uint8_t> good = Serialize(original);
    std::mt19937 random(20240331); // fixed seed: the same cases every run
    int accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        std::vector<uint8_t> bad = good;
        // One to four writes per round. A write may hit the same place twice or store the octet
        // already there, so a stream can also stay unchanged.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f) {
            bad[random() % bad.size()] = static_cast<uint8_t>(random());
        }
        // About one round in eight also cuts the stream, to anything from 0 octets to one less
        // than its length.
        if (random() % 8 == 0) {
            bad.resize(random() % bad.size());
        }
        CValueHolder target;
        if (hvDeserialize(target, bad.data(), static_cast<uint32_t>(bad.size()))) {
            ++accepted;
            // Whatever was accepted is a sound value: it streams back to the same octets.
            ASSERT_EQ(Serialize(target), bad) << round;
        }
    }
    // Without an accepted stream the comparison above would never have run, and a reader that
    // refuses everything would pass.
    EXPECT_GT(accepted, 0); // some flips only change numbers or texts
}

} // namespace
