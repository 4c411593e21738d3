#include "ui/model/CDataExchange.h"

#include "platform/Numbers.h"
#include "ui/model/CControl.h"
#include "ui/model/CDialog.h"

#include <limits>

namespace {

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

} // namespace

std::string RangeMessage(long long low, long long high)
{
    return ReplaceAll(ReplaceAll(kMsgRange, "%1", std::to_string(low)), "%2", std::to_string(high));
}

void CDataExchange::Fail(int id, const std::string& message)
{
    if (m_failed) return;
    m_failed = true;
    m_dialog.MessageBox(message, pelorin_ui::kMbOk | pelorin_ui::kMbIconExclamation);
    m_dialog.FocusAndSelectAll(id);
}

void CDataExchange::Text(int id, std::uint8_t& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(std::to_string(value));
        return;
    }
    std::int64_t parsed = 0;
    if (!platform::ParseInt64(platform::TrimAscii(control->GetText()), parsed) || parsed < 0 || parsed > 255) {
        Fail(id, kMsgOctet);
        return;
    }
    value = static_cast<std::uint8_t>(parsed);
}

void CDataExchange::Octet(int id, std::uint32_t& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(std::to_string(value));
        return;
    }
    std::int64_t parsed = 0;
    if (!platform::ParseInt64(platform::TrimAscii(control->GetText()), parsed) || parsed < 0 || parsed > 255) {
        Fail(id, kMsgOctet);
        return;
    }
    value = static_cast<std::uint32_t>(parsed);
}

void CDataExchange::Text(int id, std::uint32_t& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(std::to_string(value));
        return;
    }
    const std::string shown = control->GetText();
    const std::string_view text = platform::TrimAscii(shown);
    std::uint32_t parsed = 0;
    if (text.empty() || text.front() == '-' || !platform::ParseUInt32(text, parsed)) {
        Fail(id, kMsgPositiveInteger);
        return;
    }
    value = parsed;
}

void CDataExchange::Text(int id, std::int32_t& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(std::to_string(value));
        return;
    }
    std::int32_t parsed = 0;
    if (!platform::ParseInt32(platform::TrimAscii(control->GetText()), parsed)) {
        Fail(id, kMsgInteger);
        return;
    }
    value = parsed;
}

void CDataExchange::Text(int id, double& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(platform::FormatDouble(value));
        return;
    }
    double parsed = 0;
    if (!platform::ParseDouble(platform::TrimAscii(control->GetText()), parsed)) {
        Fail(id, kMsgNumber);
        return;
    }
    value = parsed;
}

void CDataExchange::Text(int id, std::string& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetText(value);
    } else {
        value = control->GetText();
    }
}

void CDataExchange::Check(int id, std::int32_t& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetCheck(value);
    } else {
        value = control->GetCheck();
    }
}

void CDataExchange::Index(int id, std::int32_t& value)
{
    if (m_failed) return;
    CControl* control = m_dialog.GetControl(id);
    if (!control) return;
    if (!m_save) {
        control->SetSelection(value);
    } else {
        value = control->GetSelection();
    }
}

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
