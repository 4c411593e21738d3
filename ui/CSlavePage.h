#pragma once
// The protocol page's "Stations" tab (dialog 108): the fixed station list. A check box switches
// the list on ("IEC.Stations.UseFixedList"); the list shows one row per entry (station id, name,
// data link address, common address) with "Add", "Delete" and "Properties...", which work straight
// on the settings store.
//
// - Entry i is kept as "IEC.Stations(i).N1B1", ".Name", ".DataLinkAddress" and ".CommonAddress",
//   i from 0 to "IEC.Stations.Count" - 1. The keys are built per call, so editing the list shares
//   nothing with a protocol host reading the same descriptors on another thread.
// - A count above the entries present (a damaged file, even 4294967295) is bounded by the highest
//   entry index present plus one, with a log line; listing, Add and Delete walk no further.
// - Delete asks nothing; the later entries move down one place.

#include "iec/SStationDataFields.h"
#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

#include <cstdint>
#include <optional>
#include <string>

class CSlavePage : public CPropertyPage {
public:
    explicit CSlavePage(CConfigData& store);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnUseFixedList();
    void OnAdd();
    void OnDelete();
    void OnProperties();
    void UpdateControls();

    void RefreshRows();
    void FillRow(std::uint32_t index);
    void DeleteStation(std::int32_t index);

    // The entries the page works with: "IEC.Stations.Count", at most the highest entry index
    // present plus one (logged once per count when that is smaller).
    std::uint32_t EntryCount();
    bool IsStationIdInUse(std::uint32_t id);
    bool IsLinkAddressInUse(std::uint32_t address);
    // Compared with ASCII case folding.
    bool IsNameInUse(const std::string& name);

    // Entry index of the store: its four settings written, or removed (each removal logged).
    static void SaveEntry(CConfigData& store, const SStationDataFields& record, std::uint32_t index);
    static void EraseEntry(CConfigData& store, std::uint32_t index);

    CConfigData& GetStore() { return m_store; }

private:
    CConfigData& m_store;
    std::int32_t m_useFixedList = 0;
    std::optional<std::uint32_t> m_loggedCount;
};
