#pragma once
// "Edit Property" (dialog 139): edits one protocol setting with the editor its descriptor's kind
// asks for, and writes it into the store on OK.
//
// - text kinds: a single-line text field that keeps any line breaks the text already has;
// - the real kind: a number field read and shown with '.' whatever the process locale ("2.5");
//   infinities and NaN are refused ("Enter a number.");
// - the option kinds: a drop-down list of the option texts (no selection on OK writes nothing);
// - the numeric kinds: digits (a leading minus for the signed kind), checked against the
//   descriptor's range with the range message. A secret ("IEC.Ziv.Password") is typed into a
//   password field.

#include "kit/CConfigData.h"
#include "ui/model/CDialog.h"

#include <cstdint>
#include <string>

class CProp;

class CEditPropDialog : public CDialog {
public:
    enum class EMode { Options, Number, Real, Text };

    CEditPropDialog(const CProp& prop, CConfigData& store);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnOK() override;

    EMode GetMode() const { return m_mode; }

private:
    bool IsSigned() const;

    const CProp& m_prop;
    CConfigData& m_store;
    EMode m_mode = EMode::Options;
    std::uint32_t m_number = 0;
    std::int32_t m_signedNumber = 0;
    double m_real = 0;
    std::string m_text;
};
