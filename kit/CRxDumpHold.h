#pragma once
// While one lives, the channels' RX dumps of the calling thread are held back: a protocol host that
// reads a frame octet by octet holds them, then dumps the frame it read itself (TIOApi::DumpBuffer),
// with its secret octets masked. Holds nest.

class CRxDumpHold {
public:
    CRxDumpHold();
    ~CRxDumpHold();
    CRxDumpHold(const CRxDumpHold&) = delete;
    CRxDumpHold& operator=(const CRxDumpHold&) = delete;

    // True while the calling thread holds its RX dumps.
    static bool IsHeld();
};
