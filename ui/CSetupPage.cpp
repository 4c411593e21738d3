/*
 * Edits the channel type, connection handling and logging options, and asks for confirmation
 * before the driver is set to start offline. Values travel between store, members and controls in
 * one exchange routine that serves both loading and saving. The enable rules work on the members,
 * so they reflect the last exchange. The offline question depends on this too: it saves the page
 * first and, if the answer is not yes, corrects the store and loads the page again.
 */
#include "ui/CSetupPage.h"

#include "platform/Text.h"
#include "ui/model/CDataExchange.h"

#include <cstdlib>

namespace {

enum : int {
    kType = 51063,
    kTimeout = 53008,
    kStartOffline = 53062,
    kGroupConnection = 53063,
    kMode = 53018,
    kRecoverEnable = 53021,
    kRecoverPeriod = 53020,
    kGiveUpEnable = 53022,
    kGiveUpTries = 53023,
    kInactivityEnable = 53066,
    kInactivityPeriod = 53024,
    kLogEnable = 51021,
    kLogFile = 51023,
    kDebug = 53032,
    // Labels the enable rules reach.
    kRecoverSeconds = 60001,
    kGiveUpLabel = 60002,
    kInactivitySeconds = 60003,
};

// The position is the list index held in m_type, and the text is what "IO.Type" stores. The
// literal 5 in the load and save code is the length of this array and has to change with it.
constexpr const char* kTypes[] = {"None", "Serial", "Ethernet", "Modem", "RAS"};
constexpr char kModeAutomatic[] = "Automatic (managed by the driver)";
constexpr char kModeManual[] = "Manual (managed by the application)";

constexpr char kOfflineEnglish[] =
    "You configured the driver to start OFFLINE. This means the driver will not perform any I/O unless you "
    "explicitly set it ONLINE (write 1 to tag N1=-1; N2=0; N3=0; N4=4).\n\n"
    "Are you sure you want the driver to start OFFLINE?";
constexpr char kOfflinePortuguese[] =
    "Você configurou o driver para iniciar OFFLINE (desligado). Isto significa que o driver não fará nenhuma "
    "comunicação ou tentativa de conexão até que você ligue o driver explicitamente (escrevendo 1 no tag N1=-1; "
    "N2=0; N3=0; N4=4).\n\n"
    "Você tem certeza que deseja deixar o driver desligado (OFFLINE)?";

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 50107;
    t.caption = "Setup";
    t.controls = {
        Label(kStaticId, "Physical Layer:", 7, 9, 60),
        List(kType, 70, 7, 90),
        Label(kStaticId, "Timeout:", 170, 9, 32),
        Number(kTimeout, 204, 7, 40),
        Label(kStaticId, "ms", 248, 9, 14),
        Check(kStartOffline, "Start driver OFFLINE", 7, 24, 120),
        Group(kGroupConnection, "Connection management", 7, 38, 266, 76),
        Label(kStaticId, "Mode:", 14, 52, 30),
        List(kMode, 50, 50, 150),
        Check(kRecoverEnable, "Retry failed connection every", 14, 67, 120),
        Number(kRecoverPeriod, 140, 65, 40),
        Label(kRecoverSeconds, "seconds", 184, 67, 40),
        Check(kGiveUpEnable, "Give up after", 24, 82, 70),
        Number(kGiveUpTries, 140, 80, 40),
        Label(kGiveUpLabel, "failed retries", 184, 82, 60),
        Check(kInactivityEnable, "Disconnect if non-responsive for", 14, 97, 124),
        Number(kInactivityPeriod, 140, 95, 40),
        Label(kInactivitySeconds, "seconds", 184, 97, 40),
        Group(kStaticId, "Logging Options", 7, 120, 266, 34),
        Check(kLogEnable, "Log to File:", 14, 136, 60),
        Edit(kLogFile, 76, 134, 190),
        Hidden(Check(kDebug, "Debug!", 7, 160, 40)),
    };
    return t;
}

} // namespace

// The four boxes and the mode list decide which other fields are enabled, so a change in them is
// reported at once. The offline box has its own handler because it may ask a question.
CSetupPage::CSetupPage(CConfigData& store) : CChannelPage(MakeTemplate(), store)
{
    for (int id : {kLogEnable, kRecoverEnable, kGiveUpEnable, kInactivityEnable}) {
        On(id, ENotify::Clicked, [this] { OnControlChanged(); });
    }
    On(kMode, ENotify::SelChange, [this] { OnControlChanged(); });
    On(kStartOffline, ENotify::Clicked, [this] { OnStartOffline(); });
}

// The first variable that is set and not empty decides, even if a later one names another
// language. With LC_ALL empty, LC_MESSAGES unset and LANG "pt_BR.UTF-8" the text is Portuguese;
// with LC_ALL "en_US" the same LANG is not looked at.
std::string CSetupPage::OfflineQuestion()
{
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // The second character is read only after the first matched, so a one-letter value ends at its
    // terminator. Any language other than "pt", or no locale at all, gets the English text.
    const bool portuguese = locale && locale[0] == 'p' && locale[1] == 't';
    return portuguese ? kOfflinePortuguese : kOfflineEnglish;
}

void CSetupPage::DoDataExchange(CDataExchange& dx)
{
    if (!dx.IsSaving()) {
        const std::string type = m_store.GetString("IO.Type");
        // A missing or unknown type stays at 0 and is shown as "None". Case does not matter, so
        // "serial" selects item 1.
        m_type = 0;
        for (int i = 0; i < 5; ++i) {
            if (platform::CompareNoCase(type, kTypes[i]) == 0) m_type = i;
        }
        m_timeout = m_store.GetNumber("IO.TimeoutMs", 0);
        m_startOffline = m_store.GetBool("IO.StartOffline");
        // The channel manages the connection itself only for 0; any other value is manual.
        m_storedMode = m_store.GetNumber("IO.ConnectionMode", 0);
        // The list has only two items, so a stored 3 shows as manual, and m_storedMode remembers
        // the 3 for the save.
        m_mode = m_storedMode == 0 ? 0 : 1;
        m_recoverEnable = m_store.GetBool("IO.RecoverEnable");
        m_recoverPeriod = m_store.GetNumber("IO.RecoverPeriodSec", 60);
        m_giveUpEnable = m_store.GetBool("IO.GiveUpEnable");
        m_giveUpTries = m_store.GetNumber("IO.GiveUpTries", 1);
        m_inactivityEnable = m_store.GetBool("IO.InactivityEnable");
        m_inactivityPeriod = m_store.GetNumber("IO.InactivityPeriodSec", 0);
        m_logEnable = m_store.GetBool("IO.Log.Enable");
        m_store.GetString("IO.Log.Filename", m_logFile, "");
        m_debug = m_store.GetBool("IO.Debug");

        CControl* types = GetControl(kType);
        // The lists are filled on the first load only, and before the Index calls below, which
        // need the items to select from.
        if (types->GetItemCount() == 0) {
            for (const char* item : kTypes) types->AddItem(item);
            GetControl(kMode)->AddItem(kModeAutomatic);
            GetControl(kMode)->AddItem(kModeManual);
        }
    }
    dx.Index(kType, m_type);
    dx.Text(kTimeout, m_timeout);
    dx.Check(kStartOffline, m_startOffline);
    dx.Index(kMode, m_mode);
    dx.Check(kRecoverEnable, m_recoverEnable);
    dx.Text(kRecoverPeriod, m_recoverPeriod);
    dx.Check(kGiveUpEnable, m_giveUpEnable);
    dx.Text(kGiveUpTries, m_giveUpTries);
    dx.Check(kInactivityEnable, m_inactivityEnable);
    dx.Text(kInactivityPeriod, m_inactivityPeriod);
    dx.Check(kLogEnable, m_logEnable);
    dx.Text(kLogFile, m_logFile);
    // This box is hidden but still takes part in the exchange, so a save writes back the setting
    // that was loaded.
    dx.Check(kDebug, m_debug);
    // Nothing is stored when any field failed.
    if (!dx.IsSaving() || dx.Failed()) return;

    // An index outside the list, as with no selection, stores "None".
    m_store.SetString("IO.Type", m_type >= 0 && m_type < 5 ? kTypes[m_type] : "None");
    m_store.SetNumber("IO.TimeoutMs", m_timeout);
    m_store.SetBool("IO.StartOffline", m_startOffline);
    // Manual keeps a stored manual value as it was.
    m_store.SetNumber("IO.ConnectionMode", m_mode == 0 ? 0u : (m_storedMode != 0 ? m_storedMode : 1u));
    m_store.SetBool("IO.RecoverEnable", m_recoverEnable);
    m_store.SetNumber("IO.RecoverPeriodSec", m_recoverPeriod);
    m_store.SetBool("IO.GiveUpEnable", m_giveUpEnable);
    m_store.SetNumber("IO.GiveUpTries", m_giveUpTries);
    m_store.SetBool("IO.InactivityEnable", m_inactivityEnable);
    m_store.SetNumber("IO.InactivityPeriodSec", m_inactivityPeriod);
    m_store.SetBool("IO.Log.Enable", m_logEnable);
    m_store.SetString("IO.Log.Filename", m_logFile.c_str());
    m_store.SetBool("IO.Debug", m_debug);
    // Read again so that the next save starts from the new value. After a stored 3 is changed to
    // automatic this becomes 0, and going back to manual then stores 1 and not the earlier 3.
    m_storedMode = m_store.GetNumber("IO.ConnectionMode", 0);
}

// The retry settings form a chain: automatic mode opens the retry box, that box opens its period
// and the give-up box, and the give-up box opens the number of tries. A link that is off disables
// everything after it, whatever is ticked there.
void CSetupPage::UpdateControls()
{
    const bool automatic = m_mode == 0;
    EnableControl(kRecoverEnable, automatic);
    const bool recover = automatic && m_recoverEnable;
    EnableControl(kRecoverPeriod, recover);
    EnableControl(kRecoverSeconds, recover);
    EnableControl(kGiveUpEnable, recover);
    const bool giveUp = recover && m_giveUpEnable;
    EnableControl(kGiveUpTries, giveUp);
    EnableControl(kGiveUpLabel, giveUp);
    EnableControl(kLogFile, m_logEnable != 0);
    // The inactivity settings do not depend on the mode and stay available in manual mode as well.
    EnableControl(kInactivityEnable, true);
    EnableControl(kInactivityPeriod, m_inactivityEnable != 0);
    EnableControl(kInactivitySeconds, m_inactivityEnable != 0);
}

void CSetupPage::OnStartOffline()
{
    // Saves the whole page first, because the reload below reads every field from the store and
    // would otherwise drop other edits not yet saved.
    UpdateData(true);
    // Only switching the option on needs a confirmation.
    if (!IsChecked(kStartOffline)) return;
    if (MessageBox(OfflineQuestion(), pelorin_ui::kMbYesNo) != pelorin_ui::kIdYes) {
        // The store is corrected before the reload, since UpdateData(false) takes the box's state
        // from there; in the other order the tick would come back.
        m_store.SetBool("IO.StartOffline", 0);
        UpdateData(false);
    }
}
