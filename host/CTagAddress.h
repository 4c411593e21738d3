#pragma once
// A tag as the host program's commands name it, in the notation of the driver's log:
//
//     -1.0.0.2                  numbers N1.N2.N3.N4 (N1 and N2 may be negative; 65535 is -1)
//     IO.PhysicalLayerStatus    an item text (anything that is not four numbers)
//     'M_ME_NC 100'             an item text in quotes (may hold blanks and dots)
//     {Station 1}'M_SP_NA 7'    a device text and an item text
//     {Station 1}'X'1.0.0.0     texts and numbers together
//     -1.0.0.1[4]               a block of 4 elements
//     1.0.2.5[10].3             element 3 of a block of 10 elements

#include <cstdint>
#include <string>
#include <string_view>

class CTagAddress {
public:
    static bool Parse(std::string_view text, CTagAddress& out, std::string& error);
    // A tag by its numbers.
    static CTagAddress Numbers(std::int16_t n1, std::int16_t n2, std::uint16_t n3, std::uint16_t n4);

    // The tag in the notation above.
    std::string Text() const;
    bool HasTexts() const { return !m_device.empty() || !m_item.empty(); }

    std::string m_device;
    std::string m_item;
    std::int16_t m_n1 = 0;
    std::int16_t m_n2 = 0;
    std::uint16_t m_n3 = 0;
    std::uint16_t m_n4 = 0;
    bool m_block = false;        // [n] given
    std::uint16_t m_blockSize = 0;
    bool m_element = false;      // [n].e given
    std::uint16_t m_elementIndex = 0;
};
