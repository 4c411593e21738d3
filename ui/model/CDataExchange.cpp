/*
 * Moves values between a dialog's controls and a page's variables, in the direction given by
 * m_save. The number overloads share Field, which formats on load and parses on save. The first
 * failure shows a message and sets m_failed, after which the remaining steps do nothing, so a page
 * can list its fields in a row and test Failed() once at the end.
 */
#include "ui/model/CDataExchange.h"

#include "platform/Numbers.h"
#include "ui/model/CControl.h"
#include "ui/model/CDialog.h"

#include <limits>
#include <string_view>

namespace {

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// 0..255 into a member of type T.
template <typename T>
bool ParseOctet(std::string_view text, T& out)
{
    // Parsing into 64 bits lets the range test see the real number: 300 is refused, where a direct
    // cast to eight bits would give 44.
    std::int64_t parsed = 0;
    if (!platform::ParseInt64(text, parsed) || parsed < 0 || parsed > 255) return false;
    out = static_cast<T>(parsed);
    return true;
}

} // namespace

std::string RangeMessage(long long low, long long high)
{
    return ReplaceAll(ReplaceAll(kMsgRange, "%1", std::to_string(low)), "%2", std::to_string(high));
}

void CDataExchange::Fail(int id, const std::string& message)
{
    // One save shows at most one message, and the focus stays on the first bad field.
    if (m_failed) return;
    m_failed = true;
    m_dialog.MessageBox(message, pelorin_ui::kMbOk | pelorin_ui::kMbIconExclamation);
    m_dialog.FocusAndSelectAll(id);
}

CControl* CDataExchange::Control(int id)
{
    return m_failed ? nullptr : m_dialog.GetControl(id);
}

template <typename T, typename Parse>
void CDataExchange::Field(int id, T& value, const std::string& shown, const char* message, Parse parse)
{
    CControl* control = Control(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(shown);
        return;
    }
    const std::string text = control->GetText();
    T parsed{};
    // Blanks around the number are accepted. The caller's value changes only after a successful
    // parse.
    if (!parse(platform::TrimAscii(text), parsed)) {
        Fail(id, message);
        return;
    }
    value = parsed;
}

void CDataExchange::Text(int id, std::uint8_t& value)
{
    // std::to_string promotes the octet to int, so 65 is shown as "65" and not as a letter.
    Field(id, value, std::to_string(value), kMsgOctet, ParseOctet<std::uint8_t>);
}

void CDataExchange::Octet(int id, std::uint32_t& value)
{
    Field(id, value, std::to_string(value), kMsgOctet, ParseOctet<std::uint32_t>);
}

void CDataExchange::Text(int id, std::uint32_t& value)
{
    Field(id, value, std::to_string(value), kMsgPositiveInteger, [](std::string_view text, std::uint32_t& out) {
        // Empty text and a leading minus are turned away before the parser sees them.
        return !text.empty() && text.front() != '-' && platform::ParseUInt32(text, out);
    });
}

void CDataExchange::Text(int id, std::int32_t& value)
{
    Field(id, value, std::to_string(value), kMsgInteger,
          [](std::string_view text, std::int32_t& out) { return platform::ParseInt32(text, out); });
}

void CDataExchange::Text(int id, double& value)
{
    Field(id, value, platform::FormatDouble(value), kMsgNumber,
          [](std::string_view text, double& out) { return platform::ParseDouble(text, out); });
}

// Strings are taken as typed, without trimming, and cannot fail.
void CDataExchange::Text(int id, std::string& value)
{
    CControl* control = Control(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(value);
    } else {
        value = control->GetText();
    }
}

void CDataExchange::Check(int id, std::int32_t& value)
{
    CControl* control = Control(id);
    if (!control) return;
    if (!m_save) {
        control->SetCheck(value);
    } else {
        // Saves 0 or 1, so a loaded value of 5 comes back as 1.
        value = control->GetCheck();
    }
}

void CDataExchange::Index(int id, std::int32_t& value)
{
    CControl* control = Control(id);
    if (!control) return;
    if (!m_save) {
        control->SetSelection(value);
    } else {
        // -1 stands for no selection. A loaded index outside the items also comes back as -1.
        value = control->GetSelection();
    }
}

// Call it after the field's own exchange, because it tests the variable and not the control. On
// failure the variable already holds the refused number, so check Failed() before using it.
void CDataExchange::Range(int id, std::uint32_t value, std::uint32_t low, std::uint32_t high)
{
    if (m_failed || !m_save) return;
    if (value < low || value > high) Fail(id, RangeMessage(low, high));
}

void CDataExchange::Range(int id, std::int32_t value, std::int32_t low, std::int32_t high)
{
    if (m_failed || !m_save) return;
    if (value < low || value > high) Fail(id, RangeMessage(low, high));
}
