#pragma once
// The table of the protocol's settings: one descriptor for every "IEC." setting, with its key,
// caption, default, initial value, range and option texts. Built once, when the library is loaded
// (the first step of the module's load-time initialiser), before any driver object or thread exists,
// and destroyed at unload; read-only in between, so every thread may use it.
//
//     const SIECPropertyTable& table = SIECPropertyTable::Get();
//     const std::uint32_t period = table.SlavePollTime.GetNumber(store);   // the default when absent
//     store.GetNumber(table.AppTimeout.GetKey(), table.AppTimeout.GetDefault());  // the same, by hand
//     const CProp* prop = table.Registry.FindProperty("iec.protocol");     // by name, any case
//
// The members follow the settings' keys ("IEC.Octets.COT" is OctetsCOT, "IEC.IEC104.T1" IEC104T1);
// "IEC.CyclidPeriodMs" keeps its spelling.

#include "iec/CBoolProp.h"
#include "iec/CDoubleProp.h"
#include "iec/CIndexedProp.h"
#include "iec/CNumericProp.h"
#include "iec/COptionProp.h"
#include "iec/CPropRegistry.h"
#include "iec/CStringProp.h"

#include <array>
#include <cstddef>
#include <cstdint>

class CConfigData;

// The kinds of the table by width. The 32-bit unsigned kind is std::uint32_t (unsigned long has 64
// bits here).
using CULongProp = CNumericProp<std::uint32_t>;
using CIntProp = CNumericProp<int>;
using CUShortProp = CNumericProp<unsigned short>;
using CUCharProp = CNumericProp<unsigned char>;
using CIndexedULongProp = CIndexedProp<CNumericProp<std::uint32_t>>;
using CIndexedStringProp = CIndexedProp<CStringProp>;

// Number of descriptors in the table.
inline constexpr std::size_t kIECPropertyCount = 82;
// Number of settings a new configuration gets (WriteInitialValues).
inline constexpr std::size_t kIECInitialValueCount = 11;

struct SIECPropertyTable {
    // The one table of the library (built on first use; the module builds it at load).
    static const SIECPropertyTable& Get();

    SIECPropertyTable();
    SIECPropertyTable(const SIECPropertyTable&) = delete;
    SIECPropertyTable& operator=(const SIECPropertyTable&) = delete;
    ~SIECPropertyTable();

    // The descriptors whose initial values a new configuration gets, in the order they are written:
    // "IEC.Protocol", "IEC.Octets.SlaveAddress", "IEC.Octets.COT", "IEC.Octets.INFOOBJ",
    // "IEC.SlavePollTime", "IEC.SlaveReactivate", "IEC.AppTimeout", "IEC.Interrogate.AutoRun",
    // "IEC.Interrogate.Repeat", "IEC.Interrogate.PollTime", "IEC.ListenMode".
    std::array<const CProp*, kIECInitialValueCount> GetInitialValueProperties() const;
    // Writes those eleven initial values into store (the protocol's part of an empty configuration,
    // after the channel's settings). Every other setting stays absent and reads as its default.
    // False when a value could not be stored (the others are still written).
    bool WriteInitialValues(CConfigData& store) const;

    // First member: every descriptor below registers itself here.
    CPropRegistry Registry;

    COptionProp<EIECProtocol> Protocol; // 1 "IEC.Protocol"
    CULongProp AppTimeout; // 2 "IEC.AppTimeout"
    CUCharProp OctetsCOT; // 3 "IEC.Octets.COT"
    CUCharProp OctetsINFOOBJ; // 4 "IEC.Octets.INFOOBJ"
    CUCharProp OctetsSlaveAddress; // 5 "IEC.Octets.SlaveAddress"
    CIntProp OctetsCommonAddress; // 6 "IEC.Octets.CommonAddress"
    CUShortProp MaxPacketSize; // 7 "IEC.MaxPacketSize"
    CBoolProp ListenMode; // 8 "IEC.ListenMode"
    CULongProp SlavePollTime; // 9 "IEC.SlavePollTime"
    CULongProp SlaveReactivate; // 10 "IEC.SlaveReactivate"
    CULongProp ZivPassword; // 11 "IEC.Ziv.Password"
    CBoolProp WaitEI; // 12 "IEC.WaitEI"
    CBoolProp DontSendEI; // 13 "IEC.DontSendEI"
    CBoolProp EnableCC1Ack; // 14 "IEC.EnableCC1Ack"
    CULongProp DefaultSlaveAddress; // 15 "IEC.DefaultSlaveAddress"
    CULongProp LinkRetries; // 16 "IEC.LinkRetries"
    COptionProp<ERespondUsing> RespondAckOrData; // 17 "IEC.RespondAckOrData"
    CBoolProp EnableCommonAddress; // 18 "IEC.EnableCommonAddress"
    CULongProp CommonAddress; // 19 "IEC.CommonAddress"
    CULongProp IEC104T0; // 20 "IEC.IEC104.T0"
    CULongProp IEC104T1; // 21 "IEC.IEC104.T1"
    CULongProp IEC104T2; // 22 "IEC.IEC104.T2"
    CULongProp IEC104T3; // 23 "IEC.IEC104.T3"
    CUShortProp IEC104K; // 24 "IEC.IEC104.K"
    CUShortProp IEC104W; // 25 "IEC.IEC104.W"
    CULongProp AnalogSendIntervalMs; // 26 "IEC.AnalogSendIntervalMs"
    CDoubleProp AnalogDeadband; // 27 "IEC.AnalogDeadband"
    CBoolProp LinkLayerStartsDisabled; // 28 "IEC.LinkLayerStartsDisabled"
    CBoolProp FirstWriteIsCurrentValue; // 29 "IEC.FirstWriteIsCurrentValue"
    CBoolProp Class1MayRespondClass2; // 30 "IEC.Class1MayRespondClass2"
    CBoolProp Class2MayRespondClass1; // 31 "IEC.Class2MayRespondClass1"
    CBoolProp InterrogateAutoRun; // 32 "IEC.Interrogate.AutoRun"
    CBoolProp InterrogateRepeat; // 33 "IEC.Interrogate.Repeat"
    CULongProp InterrogatePollTime; // 34 "IEC.Interrogate.PollTime"
    CBoolProp InterrogateWaitACTTERM; // 35 "IEC.Interrogate.WaitACTTERM"
    CBoolProp InterrogateProcessAtEnd; // 36 "IEC.Interrogate.ProcessAtEnd"
    CBoolProp EnableInterrogationRange; // 37 "IEC.EnableInterrogationRange"
    CBoolProp InterrogationRemoveTimestamp; // 38 "IEC.InterrogationRemoveTimestamp"
    CStringProp InterrogationRange; // 39 "IEC.InterrogationRange"
    CBoolProp UseBooleanDCO; // 40 "IEC.UseBoolean.DCO"
    CBoolProp UseBooleanDIQ; // 41 "IEC.UseBoolean.DIQ"
    CBoolProp UseBooleanRCO; // 42 "IEC.UseBoolean.RCO"
    CBoolProp UseBooleanSEP; // 43 "IEC.UseBoolean.SEP"
    CBoolProp ClockSyncAutoRun; // 44 "IEC.ClockSync.AutoRun"
    CBoolProp ClockSyncRepeat; // 45 "IEC.ClockSync.Repeat"
    CULongProp ClockSyncPollTime; // 46 "IEC.ClockSync.PollTime"
    CBoolProp TestCommandEnabled; // 47 "IEC.TestCommand.Enabled"
    CULongProp TestCommandIdleTimeSec; // 48 "IEC.TestCommand.IdleTimeSec"
    COptionProp<ECommandHandleMode> CommandHandleModeClockSync; // 49 "IEC.CommandHandleMode.ClockSync"
    COptionProp<ECommandHandleMode> CommandHandleModeSelectExecute; // 50 "IEC.CommandHandleMode.SelectExecute"
    COptionProp<ECommandHandleMode> CommandHandleModeTest; // 51 "IEC.CommandHandleMode.Test"
    CBoolProp CommandExecuteDontWaitACTTERM; // 52 "IEC.CommandExecute.DontWaitACTTERM"
    CBoolProp OfflineClass1EnableBuffering; // 53 "IEC.OfflineClass1.EnableBuffering"
    CULongProp OfflineClass1BufferSize; // 54 "IEC.OfflineClass1.BufferSize"
    CBoolProp OfflineClass2EnableBuffering; // 55 "IEC.OfflineClass2.EnableBuffering"
    CULongProp OfflineClass2BufferSize; // 56 "IEC.OfflineClass2.BufferSize"
    CBoolProp StationsUseFixedList; // 57 "IEC.Stations.UseFixedList"
    CULongProp StationsCount; // 58 "IEC.Stations.Count"
    CBoolProp InvertDIR; // 59 "IEC.InvertDIR"
    CBoolProp EnableCallbacks; // 60 "IEC.EnableCallbacks"
    CIndexedULongProp StationsN1B1; // 61 "IEC.Stations(%u).N1B1"
    CIndexedStringProp StationsName; // 62 "IEC.Stations(%u).Name"
    CIndexedULongProp StationsDataLinkAddress; // 63 "IEC.Stations(%u).DataLinkAddress"
    CIndexedULongProp StationsCommonAddress; // 64 "IEC.Stations(%u).CommonAddress"
    COptionProp<ETimestampFormat> TimestampFormatSP; // 65 "IEC.TimestampFormat.SP"
    COptionProp<ETimestampFormat> TimestampFormatDP; // 66 "IEC.TimestampFormat.DP"
    COptionProp<ETimestampFormat> TimestampFormatBO; // 67 "IEC.TimestampFormat.BO"
    COptionProp<ETimestampFormat> TimestampFormatST; // 68 "IEC.TimestampFormat.ST"
    COptionProp<ETimestampFormat> TimestampFormatMEn; // 69 "IEC.TimestampFormat.MEn"
    COptionProp<ETimestampFormat> TimestampFormatMEs; // 70 "IEC.TimestampFormat.MEs"
    COptionProp<ETimestampFormat> TimestampFormatMEf; // 71 "IEC.TimestampFormat.MEf"
    COptionProp<EIECEventSendFlags> SendFlagsSP; // 72 "IEC.SendFlags.SP"
    COptionProp<EIECEventSendFlags> SendFlagsDP; // 73 "IEC.SendFlags.DP"
    COptionProp<EIECEventSendFlags> SendFlagsBO; // 74 "IEC.SendFlags.BO"
    COptionProp<EIECEventSendFlags> SendFlagsST; // 75 "IEC.SendFlags.ST"
    COptionProp<EIECEventSendFlags> SendFlagsMEn; // 76 "IEC.SendFlags.MEn"
    COptionProp<EIECEventSendFlags> SendFlagsMEs; // 77 "IEC.SendFlags.MEs"
    COptionProp<EIECEventSendFlags> SendFlagsMEf; // 78 "IEC.SendFlags.MEf"
    CULongProp CyclidPeriodMs; // 79 "IEC.CyclidPeriodMs"
    CStringProp CyclicRange; // 80 "IEC.CyclicRange"
    CULongProp CyclicPeriodMs2; // 81 "IEC.CyclicPeriodMs2"
    CStringProp CyclicRange2; // 82 "IEC.CyclicRange2"
};
