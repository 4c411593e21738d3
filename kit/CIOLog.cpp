#include "kit/CIOLog.h"

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/CIOLoggerHold.h"
#include "kit/CTextWriter.h"
#include "kit/EIOOperation.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <cstring>
#include <string>

namespace {

constexpr char kReadErrorFormat[] = "<== (%.3f) %s = ERROR (hr=%08X)";
constexpr char kErrorStatusFormat[] = "==> (%.3f) %s = ERROR (hr=%08X) (status = %s)";
constexpr char kErrorFormat[] = "==> (%.3f) %s = ERROR (hr=%08X)";
constexpr char kReadFormat[] = "<== (%.3f) %s = %s";
constexpr char kReadListOneFormat[] = "<== (%.3f) %s = list(1) %s";
constexpr char kReadListFormat[] = "<== (%.3f) %s = list(%u)";
constexpr char kReadListItemFormat[] = "    - list[%u] %s";
constexpr char kSuccessStatusFormat[] = "==> (%.3f) %s = SUCCESS (status = %s)";
constexpr char kSuccessFormat[] = "==> (%.3f) %s = SUCCESS";

// The text of a traced value: "<hidden>" for the tag of a secret setting, and in an array of names and
// values (the special tag for a set of settings) in place of a secret's value.
SValueText TracedText(HVALUE value, bool hidden)
{
    if (!hidden) return FormatValue(value, kTextHideSecretValues);
    SValueText text;
    std::memcpy(text.text, kHiddenValueText, sizeof kHiddenValueText);
    return text;
}

} // namespace

CIOLog::CIOLog(const TIOApi<CIOGlobals>& owner, const SIORequest& request, const HVALUE* value, const HRESULT* result,
               bool secretRequest)
    : CSafeHVALUE(owner), m_request(request), m_value(value), m_result(result), m_secretRequest(secretRequest),
      m_start(platform::PerformanceCounter())
{
    m_text[0] = '\0';
    try {
        BuildCallText();
    } catch (...) {
        // Texts never fail a call: without memory for the item texts the trace keeps what it has.
        m_valueTextAt = sizeof m_text - 1;
    }
}

void CIOLog::BuildCallText()
{
    CTextWriter writer(m_text, sizeof m_text);
    const std::uint16_t operation = m_request.m_operation;
    const char* name = DriverServiceName(operation);
    if (writer.Append("Tag(") && WriteTagReference(writer, m_request) && writer.Append(").")) {
        if (name) {
            writer.Append(name);
        } else {
            writer.AppendFormat("<unknown driver service(%u,%04X)>", unsigned{operation}, unsigned{operation});
        }
    }
    m_valueTextAt = writer.Length();
    if ((operation & kIOOpWrite) && writer.HasRoom()) {
        BuildValueText();
    } else {
        writer.Finish();
    }
}

CIOLog::~CIOLog()
{
    // Nothing may escape a destructor that runs on the way out of drvIO.
    try {
        LogOutcome();
    } catch (...) {
    }
}

bool CIOLog::UsesRequestValue() const
{
    // The special tags N4 = 2 to 5 (channel state, set parameters, online, one parameter) read and
    // write the value inside the request, not the drvIO value argument.
    return m_request.m_n1 == -1 && m_request.m_n2 == 0 && m_request.m_n3 == 0 && m_request.m_n4 >= 2 &&
           m_request.m_n4 <= 5;
}

bool CIOLog::IsSecretTag() const
{
    if (m_secretRequest) return true;
    if (!m_request.m_itemText) return false;
    return IsSecretSetting(platform::ToUtf8(m_request.m_itemText).c_str());
}

HVALUE CIOLog::TracedValue() const
{
    if (UsesRequestValue()) return m_request.m_value;
    return m_value ? *m_value : HVALUE{};
}

void CIOLog::BuildValueText()
{
    m_valueFromRequest = UsesRequestValue();
    m_valueHidden = IsSecretTag();
    CTextWriter writer(m_text + m_valueTextAt, sizeof m_text - m_valueTextAt, kTextHideSecretValues);
    if (writer.Append(" ")) {
        if (m_valueHidden) {
            writer.Append(kHiddenValueText);
        } else {
            WriteValueText(writer, TracedValue());
        }
    }
    writer.Finish();
    // The value's part ends where the call's text ends: a full text is marked even when the part
    // itself was too short for the mark.
    if (!writer.HasRoom()) std::memcpy(m_text + sizeof m_text - 4, "...", 3);
}

void CIOLog::LogOutcome()
{
    const HRESULT hr = m_result ? *m_result : E_POINTER;
    const std::uint16_t operation = m_request.m_operation;
    const double seconds =
        static_cast<double>(platform::PerformanceCounter() - m_start) / static_cast<double>(platform::PerformanceFrequency());
    const auto code = static_cast<unsigned>(hr);

    // Validation may have turned an item text into a special tag: the write's value text then
    // comes from the value that tag really took.
    if ((operation & kIOOpWrite) && m_valueTextAt < sizeof m_text - 1 &&
        (UsesRequestValue() != m_valueFromRequest || IsSecretTag() != m_valueHidden)) {
        BuildValueText();
    }

    SValueText status;
    status.text[0] = '\0';
    const bool hasStatus = (operation & kIOOpWrite) && m_request.m_errorText &&
                           hvGetType(m_request.m_errorText) != MORVEL_TYPE_NULL;
    if (hasStatus) status = FormatValue(m_request.m_errorText);

    if (Failed(hr)) {
        if (operation & kIOOpRead) {
            Log(ELogCategory::Tag, kReadErrorFormat, seconds, m_text, code);
        } else if (hasStatus) {
            Log(ELogCategory::Tag, kErrorStatusFormat, seconds, m_text, code, status.c_str());
        } else {
            Log(ELogCategory::Tag, kErrorFormat, seconds, m_text, code);
        }
        return;
    }
    if (!(operation & kIOOpRead)) {
        if (hasStatus) {
            Log(ELogCategory::Tag, kSuccessStatusFormat, seconds, m_text, status.c_str());
        } else {
            Log(ELogCategory::Tag, kSuccessFormat, seconds, m_text);
        }
        return;
    }

    const HVALUE value = TracedValue();
    const bool hidden = IsSecretTag();
    if (hvGetType(value) != MORVEL_TYPE_LIST) {
        // Hosts poll the special tags all the time: only slow reads of them are worth a line.
        if (m_request.m_n1 == -1 && seconds < kSpecialTagTraceSeconds) return;
        Log(ELogCategory::Tag, kReadFormat, seconds, m_text, TracedText(value, hidden).c_str());
        return;
    }
    const std::uint32_t count = hvGetListCount(value);
    if (count == 0) return;
    HVPOSITION position = 0;
    if (count == 1) {
        const HVALUE item = hvGetListFirst(value, &position);
        Log(ELogCategory::Tag, kReadListOneFormat, seconds, m_text, TracedText(item, hidden).c_str());
        if (item) hvRelease(item);
        return;
    }
    CIOLoggerHold together(GetGlobals());
    Log(ELogCategory::Tag, kReadListFormat, seconds, m_text, count);
    std::uint32_t index = 0;
    for (HVALUE item = hvGetListFirst(value, &position); item; item = hvGetListNext(value, &position)) {
        Log(ELogCategory::Tag, kReadListItemFormat, index++, TracedText(item, hidden).c_str());
        hvRelease(item);
    }
}
