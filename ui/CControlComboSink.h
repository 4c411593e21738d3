#pragma once
// A list control of the setup pages as the settings descriptors fill it (IComboSink).

#include "iec/IComboSink.h"
#include "ui/model/CControl.h"

#include <cstdint>
#include <string_view>

class CControlComboSink : public IComboSink {
public:
    explicit CControlComboSink(CControl& combo);

    void Clear() override;
    int AddItem(std::string_view text, std::int32_t itemData) override;
    void Select(int position) override;

private:
    CControl& m_combo;
};
