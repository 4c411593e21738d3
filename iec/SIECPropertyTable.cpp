/*
 * Defines the settings of the protocol hosts in one shared table: each descriptor ties a display
 * name to a configuration key and a default, and joins Registry as it is constructed. The
 * constructor body then narrows ranges, sets differing initial values and rewords some options.
 * Get builds the table on first use and hands out the same read-only object afterwards. For a new
 * configuration, WriteInitialValues walks the short list from GetInitialValueProperties and lets
 * each descriptor write itself to the store.
 */
#include "iec/SIECPropertyTable.h"

#include "kit/CConfigData.h"

// The function-local static is constructed on the first call, and the language makes concurrent
// first calls wait for it. Callers may keep the reference, and pointers to the descriptors, until
// static objects are destroyed at program end.
const SIECPropertyTable& SIECPropertyTable::Get()
{
    static const SIECPropertyTable table;
    return table;
}

// The descriptors in table order, each registering itself; then the ranges, the initial values that
// differ from the defaults and the texts of option 0 of the handle modes.
SIECPropertyTable::SIECPropertyTable()
    : Registry()
    , Protocol(Registry, "Protocol", "IEC.Protocol", EIECProtocol::Master101)
    , AppTimeout(Registry, "Application Layer Timeout (sec)", "IEC.AppTimeout", 4, 4)
    , OctetsCOT(Registry, "Octets (Cause Of Transmission)", "IEC.Octets.COT", 1, 1)
    , OctetsINFOOBJ(Registry, "Octets (Information Object Address)", "IEC.Octets.INFOOBJ", 2, 2)
    , OctetsSlaveAddress(Registry, "Octets (Station Address)", "IEC.Octets.SlaveAddress", 1, 1)
    , OctetsCommonAddress(Registry, "Octets (Common Address of ASDU)", "IEC.Octets.CommonAddress", -1, -1)
    , MaxPacketSize(Registry, "Maximum Packet Size (default = 261 bytes)", "IEC.MaxPacketSize", 261, 261)
    , ListenMode(Registry, "Start in Listen Mode", "IEC.ListenMode", 0)
    , SlavePollTime(Registry, "Slave Polling Rate (ms)", "IEC.SlavePollTime", 100, 100)
    , SlaveReactivate(Registry, "Slave Reactivate Period (sec)", "IEC.SlaveReactivate", 30, 30)
    , ZivPassword(Registry, "ZIV Password", "IEC.Ziv.Password", 0, 0)
    , WaitEI(Registry, "Wait EI (End Of Initialization)", "IEC.WaitEI", 0, "Don\u00B4t Wait", "Wait")
    , DontSendEI(Registry, "Send EI (End Of Initialization) When Connected", "IEC.DontSendEI", 0, "Send EI", "Don't Send EI")
    , EnableCC1Ack(Registry, "Ack using CC1", "IEC.EnableCC1Ack", 0)
    , DefaultSlaveAddress(Registry, "Default Slave Address", "IEC.DefaultSlaveAddress", 0, 0)
    , LinkRetries(Registry, "Link Layer Retries", "IEC.LinkRetries", 0, 0)
    , RespondAckOrData(Registry, "Respond Using", "IEC.RespondAckOrData", ERespondUsing::Default)
    , EnableCommonAddress(Registry, "Force Common Address", "IEC.EnableCommonAddress", 0)
    , CommonAddress(Registry, "Common Address", "IEC.CommonAddress", 0, 0)
    , IEC104T0(Registry, "T0 (sec)", "IEC.IEC104.T0", 30, 30)
    , IEC104T1(Registry, "T1 (sec)", "IEC.IEC104.T1", 15, 15)
    , IEC104T2(Registry, "T2 (sec)", "IEC.IEC104.T2", 10, 10)
    , IEC104T3(Registry, "T3 (sec)", "IEC.IEC104.T3", 20, 20)
    , IEC104K(Registry, "K", "IEC.IEC104.K", 12, 12)
    , IEC104W(Registry, "W", "IEC.IEC104.W", 8, 8)
    , AnalogSendIntervalMs(Registry, "Analog Values Send Interval (ms)", "IEC.AnalogSendIntervalMs", 0, 0)
    , AnalogDeadband(Registry, "Analog Deadband (% of previous value)", "IEC.AnalogDeadband", 0.0)
    , LinkLayerStartsDisabled(Registry, "Link Layer Starts", "IEC.LinkLayerStartsDisabled", 0, "Enabled", "Disabled")
    , FirstWriteIsCurrentValue(Registry, "Treat First Write As", "IEC.FirstWriteIsCurrentValue", 0, "New Event", "Current Value")
    , Class1MayRespondClass2(Registry, "Poll for Class1 may respond Class2 data", "IEC.Class1MayRespondClass2", 1)
    , Class2MayRespondClass1(Registry, "Poll for Class2 may respond Class1 data", "IEC.Class2MayRespondClass1", 1)
    , InterrogateAutoRun(Registry, "Interrogation Auto-run", "IEC.Interrogate.AutoRun", 0)
    , InterrogateRepeat(Registry, "Interrogation Repeat", "IEC.Interrogate.Repeat", 0)
    , InterrogatePollTime(Registry, "Interrogation Repeat Period (sec)", "IEC.Interrogate.PollTime", 60, 60)
    , InterrogateWaitACTTERM(Registry, "Interrogation Wait ACTTERM", "IEC.Interrogate.WaitACTTERM", 1)
    , InterrogateProcessAtEnd(Registry, "Interrogation Process At End", "IEC.Interrogate.ProcessAtEnd", 0)
    , EnableInterrogationRange(Registry, "Interrogation Enable Range", "IEC.EnableInterrogationRange", 0)
    , InterrogationRemoveTimestamp(Registry, "Remote TimeStamp from data sent on General Interrogation", "IEC.InterrogationRemoveTimestamp", 0)
    , InterrogationRange(Registry, "List of data objects returned by General Interrogation", "IEC.InterrogationRange", "")
    , UseBooleanDCO(Registry, "Convert DCO to Boolean", "IEC.UseBoolean.DCO", 0)
    , UseBooleanDIQ(Registry, "Convert DIQ to Boolean", "IEC.UseBoolean.DIQ", 0)
    , UseBooleanRCO(Registry, "Convert RCO to Boolean", "IEC.UseBoolean.RCO", 0)
    , UseBooleanSEP(Registry, "Convert SEP to Boolean", "IEC.UseBoolean.SEP", 0)
    , ClockSyncAutoRun(Registry, "Clock Sync Auto-run", "IEC.ClockSync.AutoRun", 0)
    , ClockSyncRepeat(Registry, "Clock Sync Repeat", "IEC.ClockSync.Repeat", 0)
    , ClockSyncPollTime(Registry, "Clock Sync Repeat Period (sec)", "IEC.ClockSync.PollTime", 60, 60)
    , TestCommandEnabled(Registry, "Test Command Enabled", "IEC.TestCommand.Enabled", 0)
    , TestCommandIdleTimeSec(Registry, "Test Command Idle Time (sec)", "IEC.TestCommand.IdleTimeSec", 15, 15)
    , CommandHandleModeClockSync(Registry, "Handle Mode for Clock Sync commands", "IEC.CommandHandleMode.ClockSync", ECommandHandleMode::Default)
    , CommandHandleModeSelectExecute(Registry, "Handle Mode for Select/Execute commands", "IEC.CommandHandleMode.SelectExecute", ECommandHandleMode::Default)
    , CommandHandleModeTest(Registry, "Handle Mode for Test commands", "IEC.CommandHandleMode.Test", ECommandHandleMode::Default)
    , CommandExecuteDontWaitACTTERM(Registry, "Don't wait ACTTERM for Execute commands", "IEC.CommandExecute.DontWaitACTTERM", 0)
    , OfflineClass1EnableBuffering(Registry, "Offline Class1 buffering", "IEC.OfflineClass1.EnableBuffering", 0)
    , OfflineClass1BufferSize(Registry, "Offline Class1 buffer size", "IEC.OfflineClass1.BufferSize", 100, 100)
    , OfflineClass2EnableBuffering(Registry, "Offline Class2 buffering", "IEC.OfflineClass2.EnableBuffering", 0)
    , OfflineClass2BufferSize(Registry, "Offline Class2 buffer size", "IEC.OfflineClass2.BufferSize", 100, 100)
    , StationsUseFixedList(Registry, "Use Fixed Station List", "IEC.Stations.UseFixedList", 0)
    , StationsCount(Registry, "Fixed Station Count", "IEC.Stations.Count", 0, 0)
    , InvertDIR(Registry, "DIR (Physical Transmission Direction)", "IEC.InvertDIR", 0, "Normal (Master=A)", "Inverted (Master=B)")
    , EnableCallbacks(Registry, "Enable Callbacks", "IEC.EnableCallbacks", 0)
    , StationsN1B1(Registry, "Station N1/B1", "IEC.Stations(%u).N1B1", 0)
    , StationsName(Registry, "Station Name", "IEC.Stations(%u).Name", "")
    , StationsDataLinkAddress(Registry, "Station Link Address", "IEC.Stations(%u).DataLinkAddress", 0)
    , StationsCommonAddress(Registry, "Station Common Address", "IEC.Stations(%u).CommonAddress", 0)
    , TimestampFormatSP(Registry, "SP Timestamp Format", "IEC.TimestampFormat.SP", ETimestampFormat::Full)
    , TimestampFormatDP(Registry, "DP Timestamp Format", "IEC.TimestampFormat.DP", ETimestampFormat::Full)
    , TimestampFormatBO(Registry, "BO Timestamp Format", "IEC.TimestampFormat.BO", ETimestampFormat::Full)
    , TimestampFormatST(Registry, "ST Timestamp Format", "IEC.TimestampFormat.ST", ETimestampFormat::Full)
    , TimestampFormatMEn(Registry, "MEn Timestamp Format", "IEC.TimestampFormat.MEn", ETimestampFormat::Full)
    , TimestampFormatMEs(Registry, "MEs Timestamp Format", "IEC.TimestampFormat.MEs", ETimestampFormat::Full)
    , TimestampFormatMEf(Registry, "MEf Timestamp Format", "IEC.TimestampFormat.MEf", ETimestampFormat::Full)
    , SendFlagsSP(Registry, "SP Send Priority", "IEC.SendFlags.SP", EIECEventSendFlags::HighPriority)
    , SendFlagsDP(Registry, "DP Send Priority", "IEC.SendFlags.DP", EIECEventSendFlags::HighPriority)
    , SendFlagsBO(Registry, "BO Send Priority", "IEC.SendFlags.BO", EIECEventSendFlags::LowPriority)
    , SendFlagsST(Registry, "ST Send Priority", "IEC.SendFlags.ST", EIECEventSendFlags::LowPriority)
    , SendFlagsMEn(Registry, "MEn Send Priority", "IEC.SendFlags.MEn", EIECEventSendFlags::LowPriority)
    , SendFlagsMEs(Registry, "MEs Send Priority", "IEC.SendFlags.MEs", EIECEventSendFlags::LowPriority)
    , SendFlagsMEf(Registry, "MEf Send Priority", "IEC.SendFlags.MEf", EIECEventSendFlags::LowPriority)
    , CyclidPeriodMs(Registry, "Cyclic Data Transmission (1): Send Period (ms)", "IEC.CyclidPeriodMs", 5000, 5000)
    , CyclicRange(Registry, "Cyclic Data Transmission (1): Object Range", "IEC.CyclicRange", "")
    , CyclicPeriodMs2(Registry, "Cyclic Data Transmission (2): Send Period (ms)", "IEC.CyclicPeriodMs2", 10000, 10000)
    , CyclicRange2(Registry, "Cyclic Data Transmission (2): Object Range", "IEC.CyclicRange2", "")
{
    // All descriptors are constructed before this body runs, so each can be adjusted here. This
    // one gets a lower limit only: a timeout of 0 seconds is below it, and no upper limit is set
    // here.
    AppTimeout.SetMinimum(1);
    // A second octet adds the originator address to the header, so both stations on a line must
    // use the same size.
    OctetsCOT.SetRange(1, 2);
    // The size bounds the object addresses that fit: the default of 2 octets reaches 65535, and 3
    // octets reach 16777215.
    OctetsINFOOBJ.SetRange(1, 3);
    OctetsSlaveAddress.SetRange(1, 2);
    // The range starts at -1 because that is the default and a real setting: it is replaced by the
    // octets of the link address. Raising the minimum to 0 would exclude the default.
    OctetsCommonAddress.SetRange(-1, 2);
    // The upper limit is the longest FT1.2 variable frame, 255 + 6 = 261 octets, the same number
    // as kMaxFrameOctets. It is written out here, so a change to one needs a change to the other.
    MaxPacketSize.SetRange(0, 261);
    // This limit is in milliseconds, from 10 ms to one minute, while the reactivate period below
    // is in seconds, from 1 second to one hour.
    SlavePollTime.SetRange(10, 60000);
    SlaveReactivate.SetRange(1, 3600);
    LinkRetries.SetRange(0, 10);
    // The four timers are in whole seconds and each has its own range. The acknowledge time T2 has
    // to stay below the time-out T1, which the defaults 10 and 15 respect; keep that when changing
    // either.
    IEC104T0.SetRange(1, 255);
    IEC104T1.SetRange(1, 255);
    IEC104T2.SetRange(1, 255);
    IEC104T3.SetRange(1, 255);
    // 32767 is 2^15 - 1, the largest 15-bit number, matching the 15-bit sequence numbers of the
    // APCI. The defaults keep W at two thirds of K: 12 * 2 / 3 = 8.
    IEC104K.SetRange(1, 32767);
    IEC104W.SetRange(1, 32767);

    // Automatic running and repeating of the interrogation have default 0 but initial value 1.
    // Both are in the list of GetInitialValueProperties, so a store filled by WriteInitialValues
    // is given the initial value, and the default is left for a configuration without the key.
    InterrogateAutoRun.SetInitialValue(1);
    InterrogateRepeat.SetInitialValue(1);
    InterrogationRemoveTimestamp.SetInitialValue(1);

    // The three properties share the ECommandHandleMode type and its Default option, but the
    // default means something different for each kind of command, so the text is replaced per
    // property. Change a text together with the behaviour it describes.
    CommandHandleModeClockSync.SetOptionText(0, "default (disabled)");
    CommandHandleModeSelectExecute.SetOptionText(0, "default (pass to application)");
    CommandHandleModeTest.SetOptionText(0, "default (handle automatically)");
}

// The members are destroyed in reverse order, each leaving the registry, which goes last.
SIECPropertyTable::~SIECPropertyTable() = default;

// The returned pointers refer to members of this table, so they are valid only as long as the
// table is. The caller must not delete them.
std::array<const CProp*, kIECInitialValueCount> SIECPropertyTable::GetInitialValueProperties() const
{
    // The number of entries must equal kIECInitialValueCount. Too many do not compile, but too few
    // leave null pointers at the end, which the loop in WriteInitialValues would dereference. The
    // order here is also the order of writing.
    return {&Protocol,      &OctetsSlaveAddress, &OctetsCOT,          &OctetsINFOOBJ,
            &SlavePollTime, &SlaveReactivate,    &AppTimeout,         &InterrogateAutoRun,
            &InterrogateRepeat, &InterrogatePollTime, &ListenMode};
}

// Returns true only if every listed property was written. After a false result the store may hold
// some of the values, since nothing is rolled back.
bool SIECPropertyTable::WriteInitialValues(CConfigData& store) const
{
    bool written = true;
    // The write stands left of && so that it runs even after a failure. If the third property
    // fails, the other eight after it are still written and the result stays false; with the
    // operands swapped, they would be skipped.
    for (const CProp* prop : GetInitialValueProperties()) written = prop->WriteInitialValue(store) && written;
    return written;
}
