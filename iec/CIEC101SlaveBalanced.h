/*
 * Gives the CIEC101 base its role number and answers as the slave side; without a station maker
 * its stations are CMaster101 objects, the opposite side of the link.
 */
#pragma once
// The IEC 60870-5-101 controlled station, balanced transmission (role 1004).

#include "iec/CIEC101.h"

class CIEC101SlaveBalanced : public CIEC101 {
public:
    explicit CIEC101SlaveBalanced(CIOFactory& owner) : CIEC101(owner, 1004) {}

    bool IsSlave() const override { return true; }
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    ~CIEC101SlaveBalanced() override = default;
};
