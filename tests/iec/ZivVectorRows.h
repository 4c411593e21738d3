#pragma once
// The byte vectors of the meter records, written from the records' layouts: the codec tests and
// the peer cross tests share them, with the meter host's codec over a recording logger. Times
// are local.

#include "iec/CIEC102ZivElementCodec.h"
#include "iec/CIECFrameTrace.h"
#include "iec/SIECTypeInfo.h"
#include "tests/iec/IECCodecTestSupport.h"

#include <string>
#include <vector>

namespace iec_test {

// Tuesday 2026-03-10 10:20:01.000 as a 102 CP56; 2026-03-10 10:20 as a meter time.
#define ZIV_CP56 "00 04 14 0A 4A 03 1A"
#define ZIV_TIME "14 0A 0A 03 1A"
#define ZIV_T " t=2026-03-10 10:20:01.000"

// ZIV205: the CP56, eleven (single k + 0.5, signed -(k + 1)), 2.5, -1, 0x123456, 1, 2, 3, three
// CP56, -7 and the unused octet.
inline const char* const kZiv205 =
    ZIV_CP56 " 00 00 00 3F FF FF 00 00 C0 3F FE FF 00 00 20 40 FD FF 00 00 60 40 FC FF 00 00 90 40 FB FF"
    " 00 00 B0 40 FA FF 00 00 D0 40 F9 FF 00 00 F0 40 F8 FF 00 00 08 41 F7 FF 00 00 18 41 F6 FF 00 00 28 41"
    " F5 FF 00 00 20 40 00 00 80 BF 56 34 12 01 00 02 00 03 00 " ZIV_CP56 " " ZIV_CP56 " " ZIV_CP56 " F9 FF 00";
// ZIVCFG without its 184 unused octets: 1, 0x0203, 4, 0x05060708, 9, 2026-12-25 12:30 (day octet
// with its ignored bits 5-7 set), 10 to 13, the text "Mí" + "ter" in Latin-1, 14 to 17, the four
// tenths 12345, 100, 0, 4294967295, 18 to 21.
inline const char* const kZivCfgHead =
    "01 03 02 04 08 07 06 05 09 1E 0C F9 0C 1A 0A 0B 0C 0D 4D ED 74 65 72 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 0E 0F 10 11 39 30 00 00 64 00 00 00 00 00 00 00 FF FF FF FF 12 13 14 15";
// BLOCK10: (1000, -), (-5, AL IV), (0, INT), (7, MP), (8, VH), (9, CY CA), the meter time.
inline const char* const kBlock10 =
    "E8 03 00 00 00 FB FF FF FF 82 00 00 00 00 04 07 00 00 00 08 08 00 00 00 10 09 00 00 00 60 " ZIV_TIME;
inline const char* const kBlock9 = "01 00 00 00 00 02 00 00 00 00 03 00 00 00 00 04 00 00 00 00 05 00 00 00 00"
                            " 06 00 00 00 00 07 00 00 00 00 08 00 00 00 00 " ZIV_TIME;
inline const char* const kBlock11 = "FF FF FF FF 80 02 00 00 00 00 03 00 00 00 02 " ZIV_TIME;
// VTCD: 230.5, 231, 229.25 before; 150 ms; 0x0102, 0x0304, 0x0506; 220, 221.5, 0 after; the CP56.
inline const char* const kVtcd = "00 80 66 43 00 00 67 43 00 40 65 43 96 00 00 00 02 01 04 03 06 05"
                          " 00 00 5C 43 00 80 5D 43 00 00 00 00 " ZIV_CP56;
// SECUENCIA: the singles 1 to 6.
inline const char* const kSequence = "00 00 80 3F 00 00 00 40 00 00 40 40 00 00 80 40 00 00 A0 40 00 00 C0 40";
// AJUSTES 20, 5, 4 and the IDMAE text "Mí" + "ter 1" in Latin-1.
inline const char* const kIdmae = "14 05 04 4D ED 74 65 72 20 31 00 00 00 00 00 00 00 00 00 00 00 00 00";
// AJUSTES 12, 9, 2 and the VTCD parameters 12345, 200, 0 (hundredths).
inline const char* const kVtcdParameters = "0C 09 02 39 30 00 00 C8 00 00 00 00 00 00 00";
// The test password 0x5A17C3E9.
inline const char* const kPassword = "E9 C3 17 5A";

inline std::string ZivCfg()
{
    std::string text = kZivCfgHead;
    for (int i = 0; i < 184; ++i) text += " 00";
    return text;
}

// One ASDU of one object: type, VSQ 1, the cause, common address 0x0107, the record address, the
// IOA (addressed types), the elements.
inline std::vector<std::uint8_t> ZivAsdu(const SIECTypeInfo& info, std::uint8_t cause, std::uint8_t record, std::uint8_t ioa,
                               const std::string& elements)
{
    std::vector<std::uint8_t> out{info.typeId, 0x01, cause, 0x07, 0x01, record};
    if (info.HasAddress()) out.push_back(ioa);
    const auto octets = Hex(elements);
    out.insert(out.end(), octets.begin(), octets.end());
    return out;
}

// The meter host's codec over a recording logger: the 102 table with the meter's rows.
class CZivBench {
public:
    CZivBench() : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger()))
    {
        EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_owner = std::make_unique<CConfigData>(m_globals.Get());
        m_sizes.commonAddressOctets = 2;
        m_sizes.ioaOctets = 1;
        m_sizes.protocol = 102;
        ClearIECTypeTable(m_table);
        FillIEC102TypeTable(m_table);
        FillIEC102ZivTypeTable(m_table);
        m_elements = std::make_unique<CIEC102ZivElementCodec>(*m_owner);
        m_codec = std::make_unique<CIECAsduCodec>(*m_owner, m_sizes, m_table, *m_elements);
    }

    CIECAsduCodec& Codec() { return *m_codec; }
    CIEC102ZivElementCodec& Elements() { return *m_elements; }
    const SIECTypeInfo& Info(std::uint8_t type) const { return m_table[type]; }
    CData* NewItem(std::uint16_t type, std::uint32_t ioa) { return new CData(*m_owner, type, ioa); }
    CRecordingLogger& Logger() { return *m_logger; }
    std::string DriverText()
    {
        std::string out;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Driver) out += line.text;
        }
        return out;
    }
    bool Logged(const std::string& start)
    {
        for (const auto& line : m_logger->Lines()) {
            if (line.text.rfind(start, 0) == 0) return true;
        }
        return false;
    }
    std::string Trace(const char* octets)
    {
        CBuffer frame;
        Fill(frame, Hex(octets));
        CIECFrameTrace(*m_owner, m_sizes, m_table, *m_elements).TraceFrame(frame, "  << ", 2);
        std::string out;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Frames) out += line.text;
        }
        return out;
    }

private:
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_owner;
    SIECFieldSizes m_sizes;
    SIECTypeInfo m_table[kIECTypeTableSize];
    std::unique_ptr<CIEC102ZivElementCodec> m_elements;
    std::unique_ptr<CIECAsduCodec> m_codec;
};

}  // namespace iec_test
