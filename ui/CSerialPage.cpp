/*
 * Translates between the serial settings in the store and what the page shows: list positions,
 * free text and numbers. Loading fills the lists once, reads the store into the members and passes
 * them to the controls; saving runs the same exchange the other way and writes the store only if
 * no field failed. The choice tables keep list order apart from stored values. Separate rules
 * enable the handshaking fields according to the channel type, the RTS choice and the CTS box.
 */
#include "ui/CSerialPage.h"

#include "platform/Text.h"
#include "ui/model/CDataExchange.h"


namespace {

enum : int {
    kPort = 53000,
    kBaudrate = 53001,
    kDataBits = 53002,
    kStopBits = 53003,
    kParity = 53004,
    kRts = 53005,
    kDtr = 53009,
    kDelayBefore = 53010,
    kDelayAfter = 53011,
    kCtsTimeout = 53012,
    kInterbyte = 53013,
    kInterframe = 53014,
    kWaitCts = 53022,
    kHandshaking = 53038,
    kSuppressEcho = 53069,
    // Labels and units the enable rules reach.
    kPortLabel = 60101,
    // The ids count up from 60101, ending with kInterframeUnit at 60117. An entry added in the
    // middle shifts the later ones.
    kBaudLabel,
    kDataBitsLabel,
    kParityLabel,
    kStopBitsLabel,
    kDtrLabel,
    kRtsLabel,
    kCtsLabel,
    kCtsUnit,
    kBeforeLabel,
    kBeforeUnit,
    kAfterLabel,
    kAfterUnit,
    kInterbyteLabel,
    kInterbyteUnit,
    kInterframeLabel,
    kInterframeUnit,
};

struct SChoice {
    const char* text;
    std::uint32_t value;
};

constexpr SChoice kDataBitsChoices[] = {{"7 data bits", 7}, {"8 data bits", 8}};
// List order and stored value differ: "Even" is item 1 but stores 2, and "Odd" is item 2 but
// stores 1. Both directions therefore go through IndexOf and StoreChoice, not through the plain
// index.
constexpr SChoice kParityChoices[] = {{"None", 0}, {"Even", 2}, {"Odd", 1}, {"Mark", 3}, {"Space", 4}};
// The stored value is not the number of stop bits: one stop bit is stored as 0.
constexpr SChoice kStopBitsChoices[] = {{"1 stop bit", 0}, {"1,5 stop bits", 1}, {"2 stop bits", 2}};
// These are only suggestions. The rate is exchanged as text, so a stored 14400 is shown although
// it is not listed.
constexpr const char* kBaudrates[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
// Position of "Toggle" in the RTS list; it has to match the order in which DoDataExchange adds the
// items.
constexpr int kRtsToggle = 2;

template <std::size_t N>
std::int32_t IndexOf(const SChoice (&choices)[N], std::uint32_t value)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (choices[i].value == value) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// An index outside the table, such as -1 for no selection, leaves the stored value as it is.
template <std::size_t N>
void StoreChoice(CConfigData& store, const char* name, const SChoice (&choices)[N], std::int32_t index)
{
    if (index >= 0 && index < static_cast<std::int32_t>(N)) store.SetNumber(name, choices[index].value);
}

template <std::size_t N>
void Fill(CControl* control, const SChoice (&choices)[N])
{
    for (const SChoice& c : choices) control->AddItem(c.text);
}

// The leading decimal digits of text as a number; false when there are none or they overflow.
bool LeadingNumber(std::string_view text, std::uint32_t& out)
{
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Testing after each digit keeps the 64-bit value from overflowing itself. 4294967296
        // fails here with out untouched, while a text without digits sets out to 0 and then
        // returns false; the callers rely on this difference.
        if (value > 0xFFFFFFFFull) return false;
    }
    out = static_cast<std::uint32_t>(value);
    return i > 0;
}

// The number as text, with a prefix; nothing for 0.
std::string NumberText(const char* prefix, std::uint32_t value)
{
    // A port of 0 thus appears as an empty field and not as "COM0".
    return value == 0 ? std::string() : prefix + std::to_string(value);
}

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 50106;
    t.caption = "Serial";
    t.height = 182;
    t.controls = {
        Label(kPortLabel, "Port:", 7, 9, 50),
        Combo(kPort, 60, 7, 60),
        Label(kBaudLabel, "Baud rate:", 7, 25, 50),
        Combo(kBaudrate, 60, 23, 60),
        Label(kDataBitsLabel, "Data bits:", 7, 41, 50),
        List(kDataBits, 60, 39, 60),
        Label(kParityLabel, "Parity:", 7, 57, 50),
        List(kParity, 60, 55, 60),
        Label(kStopBitsLabel, "Stop bits:", 7, 73, 50),
        List(kStopBits, 60, 71, 60),
        Check(kSuppressEcho, "Enable 'ECHO' suppression", 7, 90, 113),
        Group(kHandshaking, "Handshaking", 130, 4, 143, 104),
        Label(kDtrLabel, "DTR control:", 136, 18, 52),
        List(kDtr, 192, 16, 74),
        Label(kRtsLabel, "RTS control:", 136, 34, 52),
        List(kRts, 192, 32, 74),
        Check(kWaitCts, "Wait for CTS before send", 136, 50, 130),
        Label(kCtsLabel, "CTS timeout:", 146, 66, 60),
        Number(kCtsTimeout, 206, 64, 40),
        Label(kCtsUnit, "ms", 250, 66, 16),
        Label(kBeforeLabel, "Delay before send:", 136, 82, 68),
        Number(kDelayBefore, 206, 80, 40),
        Label(kBeforeUnit, "ms", 250, 82, 16),
        Label(kAfterLabel, "Delay after send:", 136, 96, 68),
        Number(kDelayAfter, 206, 94, 40),
        Label(kAfterUnit, "ms", 250, 96, 16),
        Label(kInterbyteLabel, "Inter-byte delay (microseconds):", 7, 120, 130),
        Number(kInterbyte, 140, 118, 50),
        Label(kInterbyteUnit, "\xC2\xB5s", 194, 120, 16),
        Label(kInterframeLabel, "Inter-frame delay (miliseconds):", 7, 138, 130),
        Number(kInterframe, 140, 136, 50),
        Label(kInterframeUnit, "ms", 194, 138, 16),
    };
    return t;
}

} // namespace

// Of the controls on this page, these are the two whose state UpdateControls reads, so a change in
// either has to be reported.
CSerialPage::CSerialPage(CConfigData& store) : CChannelPage(MakeTemplate(), store)
{
    On(kWaitCts, ENotify::Clicked, [this] { OnControlChanged(); });
    On(kRts, ENotify::SelChange, [this] { OnControlChanged(); });
}

void CSerialPage::DoDataExchange(CDataExchange& dx)
{
    if (!dx.IsSaving()) {
        // Loading can happen more than once, and the items must not be added twice. They must also
        // be there before the Index calls below select one by position.
        if (GetControl(kPort)->GetItemCount() == 0) {
            for (const char* port : {"COM1", "COM2", "COM3", "COM4"}) GetControl(kPort)->AddItem(port);
            for (const char* rate : kBaudrates) GetControl(kBaudrate)->AddItem(rate);
            Fill(GetControl(kDataBits), kDataBitsChoices);
            Fill(GetControl(kParity), kParityChoices);
            Fill(GetControl(kStopBits), kStopBitsChoices);
            for (const char* item : {"OFF", "ON"}) GetControl(kDtr)->AddItem(item);
            for (const char* item : {"OFF", "ON", "Toggle"}) GetControl(kRts)->AddItem(item);
        }
        m_port = NumberText("COM", m_store.GetNumber("IO.Serial.Port", 0));
        m_baudrate = NumberText("", m_store.GetNumber("IO.Serial.Baudrate", 0));
        // The default 0xFFFFFFFF is in none of the three tables, so a missing setting gives index
        // -1 and no selection. StoreChoice then skips it, and a save does not invent a value the
        // user never chose.
        m_dataBits = IndexOf(kDataBitsChoices, m_store.GetNumber("IO.Serial.DataBits", 0xFFFFFFFFu));
        m_parity = IndexOf(kParityChoices, m_store.GetNumber("IO.Serial.Parity", 0xFFFFFFFFu));
        m_stopBits = IndexOf(kStopBitsChoices, m_store.GetNumber("IO.Serial.StopBits", 0xFFFFFFFFu));
        m_suppressEcho = m_store.GetBool("IO.Serial.SupressEcho");
        m_dtr = m_store.GetBool("IO.Serial.DTR");
        m_rts = m_store.GetBool("IO.Serial.RTS");
        m_waitCts = m_store.GetBool("IO.Serial.WaitCTS");
        m_ctsTimeout = m_store.GetNumber("IO.Serial.CTSTimeoutMs", 0);
        m_delayBefore = m_store.GetNumber("IO.Serial.DelayBeforeMs", 0);
        m_delayAfter = m_store.GetNumber("IO.Serial.DelayAfterMs", 0);
        m_interbyteDelay = m_store.GetNumber("IO.Serial.InterbyteDelayUs", 0);
        m_interframeDelay = m_store.GetNumber("IO.Serial.InterframeDelayMs", 0);
    }
    dx.Text(kPort, m_port);
    dx.Text(kBaudrate, m_baudrate);
    dx.Index(kDataBits, m_dataBits);
    dx.Index(kParity, m_parity);
    dx.Index(kStopBits, m_stopBits);
    dx.Check(kSuppressEcho, m_suppressEcho);
    dx.Index(kDtr, m_dtr);
    dx.Index(kRts, m_rts);
    dx.Check(kWaitCts, m_waitCts);
    dx.Text(kCtsTimeout, m_ctsTimeout);
    dx.Text(kDelayBefore, m_delayBefore);
    dx.Text(kDelayAfter, m_delayAfter);
    dx.Text(kInterbyte, m_interbyteDelay);
    // Checks the value the line above has just exchanged, so it has to follow it. The limit of
    // 100000 microseconds is 100 ms.
    dx.Range(kInterbyte, m_interbyteDelay, 0u, 100000u);
    dx.Text(kInterframe, m_interframeDelay);
    dx.Range(kInterframe, m_interframeDelay, 0u, 10000u);
    // One failed field stops the whole save, so the store never receives part of the page.
    if (!dx.IsSaving() || dx.Failed()) return;

    // "COM12" stores 12; a text without the "COM" prefix stores nothing.
    std::uint32_t number = 0;
    // The prefix is matched without regard to case, so "com7" stores 7. An empty field has no
    // prefix and keeps the old port.
    if (m_port.size() >= 3 && platform::CompareNoCase(std::string_view(m_port).substr(0, 3), "COM") == 0) {
        // "COM3x" stores 3, and "COM" or "COMx" stores 0 because no digit follows the prefix. When
        // digits do follow but the number exceeds 32 bits, all three conditions are false and the
        // old port stays.
        if (LeadingNumber(std::string_view(m_port).substr(3), number) || m_port.size() == 3 ||
            !(m_port[3] >= '0' && m_port[3] <= '9')) {
            m_store.SetNumber("IO.Serial.Port", number);
        }
    }
    number = 0;
    // The same rule without a prefix: "9600 baud" stores 9600, an empty or non-numeric text stores
    // 0, and a number too large for 32 bits stores nothing.
    if (LeadingNumber(m_baudrate, number) || m_baudrate.empty() || !(m_baudrate[0] >= '0' && m_baudrate[0] <= '9')) {
        m_store.SetNumber("IO.Serial.Baudrate", number);
    }
    StoreChoice(m_store, "IO.Serial.DataBits", kDataBitsChoices, m_dataBits);
    StoreChoice(m_store, "IO.Serial.Parity", kParityChoices, m_parity);
    StoreChoice(m_store, "IO.Serial.StopBits", kStopBitsChoices, m_stopBits);
    m_store.SetBool("IO.Serial.SupressEcho", m_suppressEcho);
    // A list stored as its index stores nothing while nothing is selected.
    if (m_dtr >= 0) m_store.SetBool("IO.Serial.DTR", m_dtr);
    if (m_rts >= 0) m_store.SetBool("IO.Serial.RTS", m_rts);
    m_store.SetBool("IO.Serial.WaitCTS", m_waitCts);
    m_store.SetNumber("IO.Serial.CTSTimeoutMs", m_ctsTimeout);
    m_store.SetNumber("IO.Serial.DelayBeforeMs", m_delayBefore);
    m_store.SetNumber("IO.Serial.DelayAfterMs", m_delayAfter);
    m_store.SetNumber("IO.Serial.InterbyteDelayUs", m_interbyteDelay);
    m_store.SetNumber("IO.Serial.InterframeDelayMs", m_interframeDelay);
}

// Reads the RTS list and the CTS box from the controls, not from the members, so it follows a
// click that has not been exchanged yet.
void CSerialPage::UpdateControls()
{
    const bool serial = IsType("Serial");
    const bool toggle = GetControl(kRts)->GetSelection() == kRtsToggle;
    const bool waitCts = IsChecked(kWaitCts) != 0;
    for (int id : {kPort, kPortLabel, kBaudrate, kBaudLabel, kDataBits, kDataBitsLabel, kParity, kParityLabel, kStopBits,
                   kStopBitsLabel, kHandshaking, kDtr, kDtrLabel, kRts, kRtsLabel}) {
        EnableControl(id, serial);
    }
    // Waiting for CTS can be chosen only with RTS on "Toggle". Then either the CTS timeout or the
    // two delays are enabled, depending on the box, and never both; with RTS on "ON" or "OFF" all
    // of them are disabled.
    EnableControl(kWaitCts, serial && toggle);
    for (int id : {kCtsTimeout, kCtsLabel, kCtsUnit}) EnableControl(id, serial && toggle && waitCts);
    for (int id : {kDelayBefore, kBeforeLabel, kBeforeUnit, kDelayAfter, kAfterLabel, kAfterUnit}) {
        EnableControl(id, serial && toggle && !waitCts);
    }
    // The inter-byte delay is also open for the "Modem" type, while echo suppression and the
    // inter-frame delay below stay enabled for every type.
    for (int id : {kInterbyte, kInterbyteLabel, kInterbyteUnit}) EnableControl(id, serial || IsType("Modem"));
    EnableControl(kSuppressEcho, true);
    for (int id : {kInterframe, kInterframeLabel, kInterframeUnit}) EnableControl(id, true);
}
