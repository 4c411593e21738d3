// The station-list descriptors: the key of each entry, and their use from several threads at once.

#include "iec/CIndexedProp.h"

#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

const SIECPropertyTable& Table()
{
    return SIECPropertyTable::Get();
}

TEST(CIndexedPropTest, EachEntryHasItsOwnKey)
{
    EXPECT_EQ(Table().StationsName.FormatKey(0), "IEC.Stations(0).Name");
    // The largest 32-bit index is printed unsigned; a signed format would put -1 into the key.
    EXPECT_EQ(Table().StationsN1B1.FormatKey(4294967295u), "IEC.Stations(4294967295).N1B1");
    EXPECT_EQ(FormatIndexedKey("IEC.Plain", 3), "IEC.Plain");
    // Only the first placeholder takes the index; a later one stays in the key as plain text.
    EXPECT_EQ(FormatIndexedKey("IEC.A(%u).B(%u)", 3), "IEC.A(3).B(%u)");

    CConfigData store(nullptr);
    EXPECT_TRUE(Table().StationsDataLinkAddress.SetNumber(store, 2, 40));
    EXPECT_TRUE(Table().StationsName.SetString(store, 2, "two"));
    // Null text is refused and stores nothing, which the count at the end of the test confirms.
    EXPECT_FALSE(Table().StationsName.SetString(store, 3, nullptr));
    EXPECT_EQ(store.GetNumber("IEC.Stations(2).DataLinkAddress", 0), 40u);
    EXPECT_EQ(Table().StationsDataLinkAddress.GetNumber(store, 2), 40u);
    // Entry 1 was never written, so it reads as 0 and not as its neighbour's 40.
    EXPECT_EQ(Table().StationsDataLinkAddress.GetNumber(store, 1), 0u);
    EXPECT_EQ(Table().StationsName.GetString(store, 2), "two");
    EXPECT_TRUE(Table().StationsName.Has(store, 2));
    EXPECT_TRUE(Table().StationsName.Erase(store, 2));
    EXPECT_FALSE(Table().StationsName.Has(store, 2));
    EXPECT_FALSE(Table().StationsName.Erase(store, 2));
    // Nothing of a single key is written or read.
    EXPECT_FALSE(Table().StationsN1B1.WriteInitialValue(store));
    // Entry 2 had an address and a name. The name is erased again, so the address is the one value
    // left.
    EXPECT_EQ(store.GetCount(), 1u);
}

// Two protocol hosts (or a host and the setup) use the same descriptors at once, each on its own
// store and its own entries. Every value must land under its own entry's key.
TEST(CIndexedPropTest, TwoThreadsUseTheSameDescriptorsAtOnce)
{
    constexpr std::uint32_t kEntries = 200;
    std::atomic<int> mismatches{0};
    // A start gate: each thread adds one and spins until it sees 2, so neither can run through its
    // loops before the other has started.
    std::atomic<int> ready{0};
    const auto work = [&](std::uint32_t offset) {
        // Each thread has its own store, so apart from the two counters the descriptors are what
        // the threads share.
        CConfigData store(nullptr);
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (std::uint32_t round = 0; round < 5; ++round) {
            for (std::uint32_t i = 0; i < kEntries; ++i) {
                const std::int32_t index = static_cast<std::int32_t>(i + offset);
                CValueHolder number;
                // The number depends on the entry and on the thread: entry 5 gets 15, entry 1005
                // gets 1015. A value filed under the other thread's key therefore cannot pass.
                hvSetU32(number, i * 3 + offset);
                CValueHolder text;
                hvSetSTR(text, ("station " + std::to_string(index)).c_str());
                if (Table().StationsDataLinkAddress.SetValue(store, number, index) != S_OK) mismatches.fetch_add(1);
                if (Table().StationsName.SetValue(store, text, index) != S_OK) mismatches.fetch_add(1);
                CValueHolder back;
                if (Table().StationsDataLinkAddress.GetValue(store, back, index) != S_OK ||
                    back.I32() != static_cast<std::int32_t>(i * 3 + offset)) {
                    mismatches.fetch_add(1);
                }
                CValueHolder name;
                if (Table().StationsName.GetValue(store, name, index) != S_OK ||
                    name.Text() != "station " + std::to_string(index)) {
                    mismatches.fetch_add(1);
                }
                if (Table().StationsName.Text(store) != "") mismatches.fetch_add(1);
            }
        }
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            // The key is built here without the descriptor. A wrong key on which SetValue and
            // GetValue agree would pass the loop above, but not this check.
            const std::string key = "IEC.Stations(" + std::to_string(i + offset) + ").DataLinkAddress";
            // The highest expected value is 199 * 3 + 1000 = 1597, so the default can only mean a
            // missing key.
            if (store.GetNumber(key.c_str(), 0xFFFFFFFFu) != i * 3 + offset) mismatches.fetch_add(1);
        }
        // The five rounds overwrite the same 400 keys; a higher count would mean that a value
        // landed under a stray key.
        if (store.GetCount() != 2 * kEntries) mismatches.fetch_add(1);
    };
    std::thread first(work, 0u);
    std::thread second(work, 1000u);
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
