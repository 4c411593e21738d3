// Fuzz target of the point-range parser, CDataCacheParser, with its item limit lowered to
// kFuzzMaxItems so that a case stays fast.
//
// Properties, besides "no crash, no sanitizer finding":
// - a refused text leaves the queue empty and gives "ERROR (line N): <fault>" with N from 1 to the
//   number of LFs plus one, and the fault one of the parser's texts;
// - an accepted text gives an empty error and at most kFuzzMaxItems items, each of the object form
//   (a type of the table, VSQ 1, cause 0, common address 0, an address below 65536, a value);
// - the items written back as one entry per item ("NAME:address;"), parsed again, give the same
//   items; a second parse of the same text gives the same result;
// - no item outlives its queue.
#include "iec/app/CData.h"
#include "iec/app/CDataCacheParser.h"
#include "iec/app/CDataQueue.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using fuzz::Check;

constexpr std::uint32_t kFuzzMaxItems = 4096;

// Written from the standard's list of monitoring-direction types, apart from the parser's own table.
constexpr std::pair<std::uint16_t, const char*> kNames[] = {
    {1, "M_SP_NA_1"},  {2, "M_SP_TA_1"},  {3, "M_DP_NA_1"},  {4, "M_DP_TA_1"},  {5, "M_ST_NA_1"},
    {6, "M_ST_TA_1"},  {7, "M_BO_NA_1"},  {8, "M_BO_TA_1"},  {9, "M_ME_NA_1"},  {10, "M_ME_TA_1"},
    {11, "M_ME_NB_1"}, {12, "M_ME_TB_1"}, {13, "M_ME_NC_1"}, {14, "M_ME_TC_1"}, {15, "M_IT_NA_1"},
    {16, "M_IT_TA_1"}, {17, "M_EP_TA_1"}, {18, "M_EP_TB_1"}, {19, "M_EP_TC_1"}, {20, "M_PS_NA_1"},
    {21, "M_ME_ND_1"}, {30, "M_SP_TB_1"}, {31, "M_DP_TB_1"}, {32, "M_ST_TB_1"}, {33, "M_BO_TB_1"},
    {34, "M_ME_TD_1"}, {35, "M_ME_TE_1"}, {36, "M_ME_TF_1"}, {37, "M_IT_TB_1"}, {38, "M_EP_TD_1"},
    {39, "M_EP_TE_1"}, {40, "M_EP_TF_1"},
};

const char* NameOf(std::uint16_t type)
{
    for (const auto& [id, name] : kNames) {
        if (id == type) return name;
    }
    return nullptr;
}

constexpr std::string_view kFaults[] = {
    "invalid syntax, missing ':'",
    "invalid syntax, missing type name before ':'",
    "invalid syntax, missing address range after ':'",
    "invalid syntax, unrecognized type name ('",
    "unexpected end of string after '",
    "unexpected character '",
    "invalid syntax, two consecutive '-'",
    "out of memory",
    "too many objects",
};

struct SItem {
    std::uint16_t type;
    std::uint32_t ioa;
    bool operator==(const SItem&) const = default;
};

std::vector<SItem> Items(CDataQueue& queue)
{
    std::vector<SItem> items;
    CDataQueueLock lock(queue);
    for (const CData* item : queue.GetList()) {
        const SIECDataUnitId& id = item->DataUnitId();
        Check(NameOf(item->GetObjectType()) != nullptr, "an item of a type outside the table");
        Check(id.typeId == item->GetObjectType(), "type identification and object type differ");
        Check(id.vsq == 1 && id.cot == 0 && id.commonAddress == 0, "an item not of the object form");
        Check(item->GetIOA() < 65536, "an address of more than 16 bits");
        Check(item->GetValue() != HVALUE{}, "an item without its empty value");
        items.push_back({item->GetObjectType(), item->GetIOA()});
    }
    return items;
}

void CheckError(std::string_view text, const std::string& error)
{
    constexpr std::string_view kPrefix = "ERROR (line ";
    Check(error.starts_with(kPrefix), "an error without its prefix");
    std::size_t i = kPrefix.size();
    unsigned long line = 0;
    while (i < error.size() && error[i] >= '0' && error[i] <= '9') line = line * 10 + static_cast<unsigned>(error[i++] - '0');
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    Check(line >= 1 && line <= lines, "an error line outside the text");
    const std::string_view rest = std::string_view(error).substr(i);
    Check(rest.starts_with("): "), "an error without its line");
    const std::string_view fault = rest.substr(3);
    bool known = false;
    for (const std::string_view f : kFaults) known = known || fault.starts_with(f);
    Check(known, "an unknown fault text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t liveBefore = CData::GetCreatedCount() - CData::GetDestroyedCount();
    {
        CDataCacheParser parser{TIOApi<CIOGlobals>(static_cast<CIOGlobals*>(nullptr)), kFuzzMaxItems};
        CDataQueue queue;
        std::string error = "stale";
        const bool ok = parser.Parse(queue, text, error);
        const std::vector<SItem> items = Items(queue);

        if (!ok) {
            Check(queue.IsEmpty(), "a refused text left items");
            CheckError(text, error);
        } else {
            Check(error.empty(), "an accepted text with an error");
            Check(items.size() <= kFuzzMaxItems, "more items than the limit");

            std::string written;
            for (const SItem& item : items) {
                written += NameOf(item.type);
                written += ':';
                written += std::to_string(item.ioa);
                written += ';';
            }
            CDataQueue again;
            std::string againError;
            Check(parser.Parse(again, written, againError), "the items written back do not parse");
            Check(Items(again) == items, "the items written back parse to other items");
        }

        CDataQueue second;
        std::string secondError;
        Check(parser.Parse(second, text, secondError) == ok, "a second parse decides otherwise");
        Check(secondError == (ok ? std::string() : error), "a second parse gives another error");
        Check(Items(second) == items, "a second parse gives other items");
    }
    Check(CData::GetCreatedCount() - CData::GetDestroyedCount() == liveBefore, "an item outlived its queue");
    return 0;
}
