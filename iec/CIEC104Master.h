/*
 * A CIEC101 host with role 104 that is no slave and chooses its own station objects.
 */
#pragma once
// The IEC 60870-5-104 controlling station (role 104).

#include "iec/CIEC101.h"

class CIEC104Master : public CIEC101 {
public:
    explicit CIEC104Master(CIOFactory& owner) : CIEC101(owner, 104) {}

    bool IsSlave() const override { return false; }
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    // Protected, so outside code cannot delete a host directly.
    ~CIEC104Master() override = default;
};
