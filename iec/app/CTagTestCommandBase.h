#pragma once
// The base of the test-command primitives of both roles: the owning station, typed as its station
// class T (CSlave101, CSlave104 controlling; CMaster101, CMaster104 controlled). Its destructor only
// takes the primitive out of its station's list (the primitive base does that).

#include "iec/app/CTagPrimitive.h"

#include <cstdint>

template <class T>
class CTagTestCommandBase : public CTagPrimitive {
public:
    // C_TS_NA_1 with its fixed test bit pattern, and C_TS_TA_1 with a test sequence counter.
    static constexpr std::uint16_t kTypeTest = 104;
    static constexpr std::uint16_t kTypeTestWithTime = 107;
    static constexpr std::uint32_t kFixedTestPattern = 0x55AA;

    explicit CTagTestCommandBase(T& station) : CTagPrimitive(station), m_owner(station) {}
    ~CTagTestCommandBase() override = default;

    T& GetOwner() const { return m_owner; }

protected:
    T& m_owner;
};
