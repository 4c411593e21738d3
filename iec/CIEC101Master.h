/*
 * Gives the shared CIEC101 base its role number, answers that it is not the slave side and chooses
 * the class of its stations.
 */
#pragma once
// The IEC 60870-5-101 controlling station, unbalanced transmission (role 101).

#include "iec/CIEC101.h"

class CIEC101Master : public CIEC101 {
public:
    explicit CIEC101Master(CIOFactory& owner) : CIEC101(owner, 101) {}

    bool IsSlave() const override { return false; }
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    ~CIEC101Master() override = default;
};
