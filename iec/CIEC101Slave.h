/*
 * Gives the CIEC101 base its role number and answers as the slave side; its stations come from
 * MakeStationOrLog alone.
 */
#pragma once
// The IEC 60870-5-101 controlled station, unbalanced transmission (role 1002).

#include "iec/CIEC101.h"

class CIEC101Slave : public CIEC101 {
public:
    explicit CIEC101Slave(CIOFactory& owner) : CIEC101(owner, 1002) {}

    bool IsSlave() const override { return true; }
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    ~CIEC101Slave() override = default;
};
