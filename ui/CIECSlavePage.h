#pragma once
// The protocol page's "Slave" tab (dialog 140), shown for the controlled roles: how received
// commands are handled, event buffering while no master is connected, the pre-defined list of
// general-interrogation objects with its syntax check ("Check!"), and the 101 acknowledgement
// options.
//
// - Every keystroke in the list text stores the whole page. A text the user edited is stored with
//   CR LF between its lines (as existing configurations hold it); one he did not touch is stored
//   as it was loaded.
// - "Check!" checks the text in the edit: the page is stored first, and when that fails (a bad
//   buffer size) the store's message is all the user gets.
// - The combos are stored as their item index; a stored value that matches no item shows no
//   selection and is left as it is.
// - The Test combo shows "IEC.CommandHandleMode.Test", disabled, and is never written.

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TIOApi.h"
#include "ui/model/CPropertyPage.h"

#include <cstdint>
#include <string>

class CIECSlavePage : public CPropertyPage {
public:
    // Keeps a reference to the driver's globals (kit): the syntax check's parser needs them.
    CIECSlavePage(const TIOApi<CIOGlobals>& kit, CConfigData& store);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    void DoDataExchange(CDataExchange& dx) override;
    // A click on a check box others depend on, or a change of the list text: store, enable rules.
    void OnControlChanged();
    void OnRangeChanged();
    // "Check!": parses the list text and shows "No errors found!" or the parser's error.
    void OnCheckRange();
    void UpdateControls();

    // Line ends as an edited list text is stored: CR LF between lines (a lone CR or LF becomes CR LF).
    static std::string ToStoredLineEnds(const std::string& text);

private:
    TIOApi<CIOGlobals> m_kit;
    CConfigData& m_store;
    std::int32_t m_class1Buffering = 0;
    std::int32_t m_class2Buffering = 0;
    std::uint32_t m_class1BufferSize = 0;
    std::uint32_t m_class2BufferSize = 0;
    std::int32_t m_enableRange = 0;
    std::string m_range;
    bool m_rangeEdited = false;
    std::int32_t m_removeTimestamp = 0;
    std::int32_t m_cc1Ack = 0;
    std::int32_t m_respondUsing = -1;
    std::int32_t m_clockSyncMode = -1;
    std::int32_t m_selectExecuteMode = -1;
    std::int32_t m_testMode = -1;
};
