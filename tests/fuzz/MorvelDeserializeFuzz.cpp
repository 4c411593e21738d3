// Fuzz target of the value library's stream reader, hvDeserialize.
//
// Properties, besides "no crash, no sanitizer finding":
// - a stream that fails leaves the target exactly as it was (type, contents, quality, timestamp);
// - a stream that reads re-serialises to a stream of the same size (every field has a fixed width),
//   which reads again and serialises to the very same octets (the round trip is stable), and a deep
//   copy of the value serialises to them too;
// - no value outlives the case (the library's count of values alive is back where it started).
#include "morvel/morvel.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using fuzz::Check;

constexpr int32_t kSentinelNumber = -1234567;
constexpr uint8_t kSentinelQuality = 0x2A;
constexpr double kSentinelTimeStamp = 1000.5;

uint32_t AliveValues()
{
    uint32_t counters[MORVEL_STAT_COUNT] = {};
    Check(hvGetStatistics(counters, MORVEL_STAT_COUNT) == MORVEL_STAT_COUNT, "hvGetStatistics writes every counter");
    return counters[MORVEL_STAT_ALIVE];
}

std::vector<uint8_t> Serialize(HVALUE value)
{
    const uint32_t size = hvGetSerializedSize(value);
    Check(size != 0, "a value that was read from a stream has a stream size");
    std::vector<uint8_t> octets(size);
    Check(hvSerialize(value, octets.data(), size) == size, "hvSerialize writes the size hvGetSerializedSize gave");
    Check(hvSerialize(value, octets.data(), size - 1) == 0, "hvSerialize refuses a buffer one octet short");
    return octets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) return 0;
    const uint32_t aliveBefore = AliveValues();

    HVALUE target = hvCreate();
    Check(target != 0, "hvCreate gives a value");
    Check(hvSetI32(target, kSentinelNumber) && hvSetQuality(target, kSentinelQuality) &&
              hvSetTimeStampR64(target, kSentinelTimeStamp),
          "the sentinel value can be set");

    if (!hvDeserialize(target, data, static_cast<uint32_t>(size))) {
        int32_t number = 0;
        Check(hvGetType(target) == MORVEL_TYPE_I32 && hvGetI32(target, &number) && number == kSentinelNumber,
              "a refused stream leaves the target's type and contents");
        Check(hvGetQuality(target) == kSentinelQuality, "a refused stream leaves the target's quality");
        Check(hvGetTimeStamp(target) == kSentinelTimeStamp, "a refused stream leaves the target's timestamp");
    } else {
        const std::vector<uint8_t> first = Serialize(target);
        Check(first.size() == size, "a value that was read re-serialises to a stream of the input's size");

        HVALUE again = hvCreate();
        Check(again != 0, "hvCreate gives a value");
        Check(hvDeserialize(again, first.data(), static_cast<uint32_t>(first.size())),
              "a serialised value reads back");
        Check(Serialize(again) == first, "the round trip gives the same stream");
        Check(hvGetType(again) == hvGetType(target) && hvGetQuality(again) == hvGetQuality(target) &&
                  hvGetCount(again) == hvGetCount(target),
              "the round trip keeps type, quality and count");

        HVALUE clone = hvCloneOf(target);
        Check(clone != 0, "a value that was read can be copied");
        Check(Serialize(clone) == first, "a deep copy serialises to the same stream");

        Check(hvRelease(clone), "the copy is released");
        Check(hvRelease(again), "the second value is released");
    }
    Check(hvRelease(target), "the target is released");
    Check(AliveValues() == aliveBefore, "no value outlives the case");
    return 0;
}
