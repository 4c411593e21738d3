#pragma once
// A script that opens every row of the property list of one protocol role in its editor: a value
// outside the descriptor's range (or one that does not parse) is refused with its message first,
// then a valid value is stored and the row is expected to show it. It also gives what each edited
// setting then holds: its text in the list and its line in a settings file.

#include "iec/CNumericProp.h"
#include "iec/COptionProp.h"
#include "iec/SIECPropertyTable.h"
#include "ui/CProtocolPage.h"
#include "ui/model/CDataExchange.h"

#include <cstdint>
#include <string>
#include <vector>

// The value given to the secret: it must appear in the settings file only.
inline constexpr char kSecretValue[] = "271828";

struct SPropertyListEdits {
    struct SValue {
        std::string key;
        std::string storedText; // the descriptor's text of the new value
        std::string confValue;  // the value as a settings file writes it
    };
    std::string script;
    std::vector<SValue> values;
};

namespace property_script {

using COptionList = std::vector<std::pair<std::string, std::int32_t>>;

template <class T>
bool AddOptions(const CProp& prop, COptionList& out)
{
    const auto* options = dynamic_cast<const COptionProp<T>*>(&prop);
    if (!options) return false;
    for (const auto& [value, text] : options->GetOptions()) out.emplace_back(text, value);
    return true;
}

// The option texts of an option kind (false for the other kinds).
inline bool OptionsOf(const CProp& prop, COptionList& out)
{
    return AddOptions<EIECProtocol>(prop, out) || AddOptions<ETimestampFormat>(prop, out) ||
           AddOptions<ECommandHandleMode>(prop, out) || AddOptions<EIECEventSendFlags>(prop, out) ||
           AddOptions<ERespondUsing>(prop, out) || AddOptions<int>(prop, out);
}

inline std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace property_script

inline SPropertyListEdits MakePropertyListEdits(std::uint32_t protocol)
{
    using namespace property_script;
    SPropertyListEdits edits;
    const std::vector<const CProp*> rows = CProtocolPage::RowsFor(protocol);
    std::string& s = edits.script;
    s += "choose #1122 Properties\n";
    int row = 0;
    for (const CProp* prop : rows) {
        const std::string caption = prop->GetCaption();
        const std::string field = Quoted(caption + ":");
        // F2 on the chosen row, or a double-click, by turns.
        s += "choose #1116 " + Quoted(caption) + "\n";
        s += (row % 2 == 0) ? "key #1116 F2\n" : "double-click #1116 " + std::to_string(row) + "\n";
        s += "expect title \"Edit Property\"\n";
        auto refuse = [&](const std::string& bad, const std::string& message) {
            s += "set " + field + " " + bad + "\nok\nanswer ok\nexpect message " + Quoted(message) +
                 "\nexpect title \"Edit Property\"\n";
        };
        std::string shown;
        std::string stored;
        std::string conf;
        COptionList options;
        if (prop->IsString()) {
            shown = stored = "M_SP_NA_1:1-3";
            conf = Quoted(shown);
            s += "set " + field + " " + shown + "\n";
        } else if (prop->IsDouble()) {
            refuse("abc", kMsgNumber);
            shown = stored = conf = "2.5";
            s += "set " + field + " 2.5\n";
        } else if (OptionsOf(*prop, options)) {
            // The last option: its text in the list, its value in the file.
            shown = stored = options.back().first;
            conf = std::to_string(options.back().second);
            s += "choose " + field + " " + Quoted(shown) + "\n";
        } else {
            std::int64_t minimum = 0;
            std::int64_t maximum = 0;
            prop->GetRange(minimum, maximum);
            if (minimum > 0) {
                refuse(std::to_string(minimum - 1), RangeMessage(minimum, maximum));
            } else if (maximum < 0xFFFFFFFFll) {
                refuse(std::to_string(maximum + 1), RangeMessage(minimum, maximum));
            } else {
                refuse("4294967296", kMsgPositiveInteger);
            }
            std::int64_t good = minimum + 1 <= maximum ? minimum + 1 : minimum;
            if (minimum < 0) good = minimum;
            stored = conf = std::to_string(good);
            shown = stored;
            if (prop->IsSecret()) {
                s += "expect value " + field + " <hidden>\n";
                stored = conf = kSecretValue;
                shown = "<hidden>";
            }
            s += "set " + field + " " + stored + "\n";
        }
        s += "ok\nexpect value #1116 " + Quoted(caption + " | " + shown) + "\n";
        edits.values.push_back({prop->GetKey(), stored, conf});
        ++row;
    }
    return edits;
}
