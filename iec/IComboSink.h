#pragma once
// A drop-down list as the settings descriptors fill it (CProp::FillCombo). The setup pages adapt
// their own list control to it, so the configuration model needs no user-interface toolkit.

#include <cstdint>
#include <string_view>

class IComboSink {
public:
    virtual ~IComboSink() = default;

    // Removes every item.
    virtual void Clear() = 0;
    // Appends an item with its text (UTF-8) and its item data; returns the new item's position.
    virtual int AddItem(std::string_view text, std::int32_t itemData) = 0;
    // Selects the item at position (as AddItem returned it).
    virtual void Select(int position) = 0;
};
