#pragma once
// The categories of the log file. Every log call names one first; the logger's table gives each
// its name, the prefix written after the tab, and whether a message may continue the line before.

#include <cstdint>

enum class ELogCategory : std::int32_t {
    Driver = 0,      // "DRIVER"
    Frames = 1,      // "FRAMES": the frame log; continues the line of the same thread
    Talvik = 2,      // "TALVIK": connection changes of a channel
    Serial = 3,      // "SERIAL"
    Tapi = 4,        // "TAPI"
    Socket = 5,      // "SOCKET"
    Ras = 6,         // "RAS"
    IoTx = 7,        // "IO" with the prefix "TX: ": octets sent on the line
    IoRx = 8,        // "IO" with the prefix "RX: ": octets received
    Cache = 9,       // "CACHE"
    Tag = 10,        // "TAG": the drvIO service trace and the host-callback trace
    SuperBlock = 11, // "SUPERBLOCK"
    Debug = 12,      // "DEBUG"
    Queue = 13,      // "QUEUE"
};

// Number of categories; a category at or beyond it (or a negative one) writes nothing.
constexpr std::int32_t kLogCategoryCount = 14;

// The word every caller passes as the second argument of Log, LogV and Dump; the logger ignores it.
constexpr std::uint32_t kLogReservedWord = 14;
