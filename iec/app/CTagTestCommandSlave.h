#pragma once
// The test command of a controlled station (T: CMaster101 or CMaster104, a CMasterStation), answered
// here whatever "IEC.CommandHandleMode.Test" says:
//   C_TS_NA_1 (104), cause 6, IOA 0, pattern 0x55AA: answered with cause 7 and the pattern;
//   C_TS_TA_1 (107), cause 6: echoed with cause 7, the same counter and time tag;
//   cause 7 (the master's confirmation of our own test): acknowledged.
// A C_TS_NA_1 with another IOA or pattern gets the mirrored negative answer 0x47, one with another
// cause 0x6D (unknown cause, negative); the frame itself is answered in every case, so that a
// repetition of the master gets this answer and not an older one. A C_TS_TA_1 with another cause is
// not taken (the station refuses it).
//
// Threads: OnIndication runs on the station's I/O thread.

#include "iec/app/CData.h"
#include "iec/app/CTagTestCommandBase.h"
#include "kit/ELogCategory.h"

#include <cstdint>

template <class T>
class CTagTestCommandSlave : public CTagTestCommandBase<T> {
    using Base = CTagTestCommandBase<T>;

public:
    explicit CTagTestCommandSlave(T& station) : Base(station) {}
    ~CTagTestCommandSlave() override = default;

    HRESULT OnIndication(const CIECFrame& frame, CData& item) override
    {
        const std::uint16_t type = item.GetObjectType();
        if (type != Base::kTypeTest && type != Base::kTypeTestWithTime) return CTagPrimitive::kNotMine;
        std::uint32_t value = 0;
        if (!item.GetValue() || !hvGetU32(item.GetValue(), &value)) return Remember(kIECErrBadValue);
        T& station = this->GetOwner();
        const std::uint8_t cot = item.DataUnitId().cot;

        if (type == Base::kTypeTestWithTime) {
            if (cot == kCauseActivation) {
                if (station.QueueCopyWithCot(item, station.GetClass2List(), kCauseActivationCon, kEchoFailedText) >= 0) {
                    station.Wake();
                }
                return Remember(station.RespondToUserData(frame));
            }
            if (cot == kCauseActivationCon) return Remember(station.SendAck(frame, true));
            return CTagPrimitive::kNotMine;
        }

        if (item.GetIOA() != 0) {
            this->Log(ELogCategory::Driver, "TestCommand: failed, invalid info object address (%u), expected 0\r\n",
                      item.GetIOA());
            return Refuse(frame, item, kNegativeActivationCon);
        }
        if (value != Base::kFixedTestPattern) {
            this->Log(ELogCategory::Driver,
                      "TestCommand: failed, invalid value for the fixed test pattern (%04Xh), expected %04Xh\r\n", value,
                      Base::kFixedTestPattern);
            return Refuse(frame, item, kNegativeActivationCon);
        }
        if (cot == kCauseActivation) {
            station.QueueNewData(station.GetClass2List(), kCauseActivationCon, Base::kTypeTest, 0,
                                 Base::kFixedTestPattern, false);
            return Remember(station.RespondToUserData(frame));
        }
        if (cot == kCauseActivationCon) return Remember(station.SendAck(frame, true));
        this->Log(ELogCategory::Driver,
                  "TestCommand: failed, invalid cause-of-transmission received %s, expected %s or %s\r\n",
                  this->CotText(cot).c_str(), this->CotText(kCauseActivation).c_str(),
                  this->CotText(kCauseActivationCon).c_str());
        return Refuse(frame, item, kNegativeUnknownCause);
    }

    // The primitive's own result for the last test command (0 before the first).
    HRESULT GetLastResult() const { return m_lastResult; }

private:
    static constexpr std::uint8_t kCauseActivation = 6;
    static constexpr std::uint8_t kCauseActivationCon = 7;
    static constexpr std::uint8_t kNegativeActivationCon = 0x47;
    static constexpr std::uint8_t kNegativeUnknownCause = 0x6D; // 45 with the negative bit
    static constexpr const char* kEchoFailedText = "TestCommand:  failed to send activation confirmation to master";
    static constexpr const char* kNegativeFailedText = "TestCommand:  failed to return negative indication to master";

    HRESULT Remember(HRESULT result)
    {
        m_lastResult = result;
        return result;
    }

    // The mirrored negative answer, then the frame's own answer; the primitive's result stays the
    // wrong-cause code unless the answer failed.
    HRESULT Refuse(const CIECFrame& frame, const CData& item, std::uint8_t cause)
    {
        T& station = this->GetOwner();
        if (station.QueueCopyWithCot(item, station.GetClass2List(), cause, kNegativeFailedText) >= 0) station.Wake();
        const HRESULT answered = station.RespondToUserData(frame);
        return Remember(answered < 0 ? answered : kIECErrWrongCause);
    }

    HRESULT m_lastResult = 0; // the I/O thread's only
};
