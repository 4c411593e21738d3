#pragma once
// The operation codes of drvIO. Each code is built from bits: 1 read, 2 write, 4 single value,
// 8 block, 16 block element, 32 masked. The names are also the texts of the service trace.

#include <cstdint>

enum class EIOOperation : std::uint16_t {
    ReadValue = 5,
    WriteValue = 6,
    ReadBlock = 9,
    WriteBlock = 10,
    ReadBlockElement = 25,
    WriteBlockElement = 26,
    MaskWriteValue = 38,
    MaskWriteBlockElement = 58,
};

constexpr std::uint16_t kIOOpRead = 1;
constexpr std::uint16_t kIOOpWrite = 2;
constexpr std::uint16_t kIOOpValue = 4;
constexpr std::uint16_t kIOOpBlock = 8;
constexpr std::uint16_t kIOOpBlockElement = 16;
constexpr std::uint16_t kIOOpMasked = 32;

// The trace name of an operation code ("ReadValue" ...); null for a code that is none of the eight.
constexpr const char* IOOperationName(std::uint16_t operation)
{
    switch (static_cast<EIOOperation>(operation)) {
    case EIOOperation::ReadValue: return "ReadValue";
    case EIOOperation::WriteValue: return "WriteValue";
    case EIOOperation::ReadBlock: return "ReadBlock";
    case EIOOperation::WriteBlock: return "WriteBlock";
    case EIOOperation::ReadBlockElement: return "ReadBlockElement";
    case EIOOperation::WriteBlockElement: return "WriteBlockElement";
    case EIOOperation::MaskWriteValue: return "MaskWriteValue";
    case EIOOperation::MaskWriteBlockElement: return "MaskWriteBlockElement";
    }
    return nullptr;
}
