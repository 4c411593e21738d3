/*
 * Differs from the unbalanced controlling host in the role number it gives the CIEC101 base; it
 * too is not a slave and has CSlave101 as its default station.
 */
#pragma once
// The IEC 60870-5-101 controlling station, balanced transmission (role 1003).

#include "iec/CIEC101.h"

class CIEC101MasterBalanced : public CIEC101 {
public:
    explicit CIEC101MasterBalanced(CIOFactory& owner) : CIEC101(owner, 1003) {}

    bool IsSlave() const override { return false; }
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    ~CIEC101MasterBalanced() override = default;
};
