#pragma once
// Typed data exchange between a dialog's members and its controls, both ways. Loading writes the
// member's text into the control; saving parses the control's text, independent of the process
// locale and never wrapping. A text that does not parse fails the exchange with the class
// library's message: the control gets the focus with its text selected, and every exchange after
// it does nothing, so a page that checks Failed() writes none of its settings.

#include <cstdint>
#include <string>

class CControl;
class CDialog;

inline constexpr char kMsgPositiveInteger[] = "Enter a positive integer.";
inline constexpr char kMsgInteger[] = "Enter an integer.";
inline constexpr char kMsgNumber[] = "Enter a number.";
inline constexpr char kMsgOctet[] = "Enter an integer between 0 and 255.";
inline constexpr char kMsgRange[] = "Enter an integer between %1 and %2.";

class CDataExchange {
public:
    CDataExchange(CDialog& dialog, bool save) : m_dialog(dialog), m_save(save) {}

    bool IsSaving() const { return m_save; }
    bool Failed() const { return m_failed; }
    // Fails the exchange on control id: the message, then the focus with the text selected.
    void Fail(int id, const std::string& message);

    void Text(int id, std::uint8_t& value);
    // An octet (0..255) held in a wider member, so a stored value above 255 is shown as it is and
    // never wraps.
    void Octet(int id, std::uint32_t& value);
    // Fails without a message: a part of the dialog (a child page) has shown its own.
    void FailQuietly() { m_failed = true; }
    void Text(int id, std::uint32_t& value);
    void Text(int id, std::int32_t& value);
    void Text(int id, double& value);
    void Text(int id, std::string& value);
    void Check(int id, std::int32_t& value);
    // Combo box, list or tab: the selected index, -1 none.
    void Index(int id, std::int32_t& value);
    // Range checks, after the control's Text when saving.
    void Range(int id, std::uint32_t value, std::uint32_t low, std::uint32_t high);
    void Range(int id, std::int32_t value, std::int32_t low, std::int32_t high);

private:
    // The control id, none once the exchange has failed.
    CControl* Control(int id);
    // A number field: loading shows `shown`; saving parses the trimmed text with parse(text, parsed)
    // and fails with message when it does not parse, leaving value as it was.
    template <typename T, typename Parse>
    void Field(int id, T& value, const std::string& shown, const char* message, Parse parse);

    CDialog& m_dialog;
    bool m_save;
    bool m_failed = false;
};

// "Enter an integer between 1 and 3." from kMsgRange.
std::string RangeMessage(long long low, long long high);
