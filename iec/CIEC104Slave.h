/*
 * A CIEC101 host with role 1005 that reports itself as slave and creates its own station objects.
 */
#pragma once
// The IEC 60870-5-104 controlled station (role 1005).

#include "iec/CIEC101.h"

class CIEC104Slave : public CIEC101 {
public:
    explicit CIEC104Slave(CIOFactory& owner) : CIEC101(owner, 1005) {}

    bool IsSlave() const override { return true; }
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    ~CIEC104Slave() override = default;
};
