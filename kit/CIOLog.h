#pragma once
// The drvIO service trace. The driver instance makes one around each drvIO call; when it goes (the
// call returns) it logs the outcome under category TAG:
//     <== (0.012) Tag(1.0.2.5).ReadValue = (17:03:22.125) 42
//     ==> (0.003) Tag('IO.Log.Enable').WriteValue (10:00:00) 1 = SUCCESS
// Lines of reads begin with "<==", all others with "==>". Successful reads of the driver's special
// tags (N1 = -1) are traced only when they took 0.1 s or longer. The special tags N4 = 2 to 5 carry
// their value in the request itself, so for them the trace shows the request's value; every other
// tag shows the drvIO value argument. Secret settings show "<hidden>".

#include "kit/CSafeHVALUE.h"
#include "kit/SIORequest.h"
#include "kit/ValueText.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>

class CIOLog : public CSafeHVALUE {
public:
    // Size of the call's text (at most 1,023 characters).
    static constexpr std::size_t kCallTextSize = 1024;
    // Successful reads of special tags faster than this are not traced.
    static constexpr double kSpecialTagTraceSeconds = 0.1;

    // Notes the start time and the call's text. request, value (the drvIO value argument) and result
    // are borrowed and must outlive the trace; the destructor reads them as the call left them.
    // A secret request shows its value as "<hidden>" whatever its tag.
    CIOLog(const TIOApi<CIOGlobals>& owner, const SIORequest& request, const HVALUE* value, const HRESULT* result,
           bool secretRequest = false);
    CIOLog(const CIOLog&) = delete;
    CIOLog& operator=(const CIOLog&) = delete;
    // Logs the outcome.
    ~CIOLog() override;

    // The call's text so far ("Tag(...).Operation value").
    const char* GetCallText() const { return m_text; }

private:
    void BuildCallText();
    bool UsesRequestValue() const;
    bool IsSecretTag() const;
    HVALUE TracedValue() const;
    void BuildValueText();
    void LogOutcome();

    const SIORequest& m_request;
    const HVALUE* m_value;
    const HRESULT* m_result;
    char m_text[kCallTextSize];
    std::size_t m_valueTextAt = 0;
    bool m_valueFromRequest = false;
    bool m_valueHidden = false;
    const bool m_secretRequest;
    std::uint64_t m_start;
};
