#pragma once
// The protocol page's "Properties" tab (dialog 138): the "IEC." settings that apply to the chosen
// protocol role, each a row of caption and value, edited one at a time in "Edit Property". The
// rows are rebuilt on every activation, so they follow a protocol changed above them. The page
// itself stores nothing: the editor writes each change.

#include "kit/CConfigData.h"
#include "ui/CPropList.h"
#include "ui/model/CPropertyPage.h"

#include <cstdint>
#include <vector>

class CProp;

class CProtocolPage : public CPropertyPage {
public:
    explicit CProtocolPage(CConfigData& store);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    void RebuildList();

    // The protocol's bit in the rows' group masks (101 0x01 ... 1005 0x80), 0 for any other code.
    static std::uint32_t ProtocolGroupBit(std::uint32_t protocol);
    // The rows shown for a protocol, in list order.
    static std::vector<const CProp*> RowsFor(std::uint32_t protocol);

    CPropList& GetList() { return m_list; }

private:
    CConfigData& m_store;
    CPropList m_list;
};
