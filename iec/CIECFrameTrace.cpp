/*
 * Writes frames to the log as readable text, working from the raw octets and not from a parsed
 * CIECFrame. TraceFrame sends the 104 roles to TraceApci and otherwise prints the start, address
 * and control field itself; both pass any ASDU on to TraceAsdu. There the codec reads the
 * identifier and object addresses while the element codec formats the values, all advancing one
 * shared reader. Whatever remains unread at the end is printed as hex, or masked for secret types.
 * The pieces of a line come from separate log calls, so their order is the order of the text.
 */
#include "iec/CIECFrameTrace.h"

#include "iec/CIECAsduCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/IIECElementCodec.h"
#include "iec/SIECDataUnitId.h"
#include "kit/CBuffer.h"
#include "kit/CIOLoggerHold.h"
#include "platform/Format.h"

#include <cstdarg>

namespace {

constexpr const char kSeparator[] = "\r\n-----------------------------------------------------------------------\r\n";
constexpr const char kBlank[] = "   ";

constexpr std::uint8_t kStartFixed = 0x10;
constexpr std::uint8_t kStartVariable = 0x68;
constexpr std::uint8_t kSingleAck = 0xE5;
constexpr std::uint8_t kSingleNack = 0xA2;
constexpr std::uint8_t kPrm = 0x40;

constexpr std::int32_t kProtocol102 = 102;
constexpr std::int32_t kProtocol102Ziv = 1001;

// Expects the cause without its test and negative bits. The 102 roles need their own list because
// the same number can mean something else: 13 is a missing data record there and "file" in the
// other roles.
const char* CauseName(std::uint8_t cause, bool is102)
{
    if (is102) {
        switch (cause) {
        case 3: return "spont";
        case 4: return "init";
        case 5: return "requested";
        case 6: return "act";
        case 7: return "actcon";
        case 8: return "deact";
        case 9: return "deactcon";
        case 10: return "actterm";
        case 13: return "req_data_record_not_available";
        case 14: return "req_asdu_type_not_available";
        case 15: return "record_number_not_known";
        case 16: return "address_specification_not_known";
        case 17: return "information_object_not_available";
        case 18: return "integration_period_not_available";
        case 53: return "no_activados";
        case 54: return "ajustes_admitidos";
        case 55: return "ajustes_no_existentes_o_incorrectos";
        case 56: return "ajustes_fuera_de_rango";
        case 60: return "falta_permiso_de_programacion";
        default: return "unknown";
        }
    }
    static const char* const kInterrogationGroups[16] = {"inro1",  "inro2",  "inro3",  "inro4",  "inro5",  "inro6",
                                                         "inro7",  "inro8",  "inro9",  "inro10", "inro11", "inro12",
                                                         "inro13", "inro14", "inro15", "inro16"};
    static const char* const kCounterGroups[4] = {"reqco1", "reqco2", "reqco3", "reqco4"};
    // The range check also protects the array index: 21 gives inro1 and 36 gives inro16.
    if (cause >= 21 && cause <= 36) return kInterrogationGroups[cause - 21];
    if (cause >= 38 && cause <= 41) return kCounterGroups[cause - 38];
    switch (cause) {
    case 1: return "per/cyc";
    case 2: return "back";
    case 3: return "spont";
    case 4: return "init";
    case 5: return "req";
    case 6: return "act";
    case 7: return "actcon";
    case 8: return "deact";
    case 9: return "deactcon";
    case 10: return "actterm";
    case 11: return "retrem";
    case 12: return "retloc";
    case 13: return "file";
    case 20: return "inrogen";
    case 37: return "reqcogen";
    case 44: return "unktype";
    case 45: return "unkcot";
    case 46: return "unkcommonaddr";
    case 47: return "unkobjaddr";
    default: return "unknown";
    }
}

}  // namespace

// The PRM bit picks the list, because the same code means different things in each direction: 0x49
// is REQUEST_STATUS, while 0x0B, without PRM, is RESPOND_STATUS.
const char* GetLinkFunctionName(std::uint8_t control)
{
    const std::uint8_t function = control & 0x0F;
    if (control & kPrm) {
        switch (function) {
        case 0: return "RESET_LINK    ";
        case 1: return "RESET_PROC    ";
        case 2: return "TEST_LINK     ";
        case 3: return "SEND/CONFIRM  ";
        case 4: return "SEND/NOREPLY  ";
        case 8: return "REQUEST_ACCESS";
        case 9: return "REQUEST_STATUS";
        case 10: return "REQUEST_CLASS1";
        case 11: return "REQUEST_CLASS2";
        default: return "?function?";
        }
    }
    switch (function) {
    case 0: return "CONFIRM_ACK   ";
    case 1: return "CONFIRM_NACK  ";
    case 8: return "RESPOND       ";
    case 9: return "RESPOND_NACK  ";
    case 11: return "RESPOND_STATUS";
    default: return "?function?";
    }
}

void FormatCauseOfTransmission(std::string& out, std::uint8_t cot, std::int32_t protocol)
{
    const bool is102 = protocol == kProtocol102 || protocol == kProtocol102Ziv;
    out.clear();
    // The number shown is the whole octet, flags included, while the name uses bits 0-5 alone:
    // 0x47 becomes "71(negative actcon)".
    platform::AppendFormat(out, "%u(%s%s%s)", unsigned{cot}, (cot & 0x80) ? "test " : "", (cot & 0x40) ? "negative " : "",
                           CauseName(cot & 0x3F, is102));
}

CIECFrameTrace::CIECFrameTrace(const TIOApi<CIOGlobals>& log, const SIECFieldSizes& sizes,
                               const SIECTypeInfo (&table)[kIECTypeTableSize], IIECElementCodec& elements)
    : m_log(log), m_sizes(sizes), m_table(table), m_elements(elements)
{
}

// TraceFrame, the one user of this test, has already sent 104 and 1005 to TraceApci, so there it
// separates 1003 and 1004 from the rest.
bool CIECFrameTrace::IsBalancedLike() const
{
    return m_sizes.protocol == 104 || m_sizes.protocol == 1003 || m_sizes.protocol == 1004 || m_sizes.protocol == 1005;
}

bool CIECFrameTrace::Is104() const { return m_sizes.protocol == 104 || m_sizes.protocol == 1005; }

bool CIECFrameTrace::Is102() const
{
    return m_sizes.protocol == kProtocol102 || m_sizes.protocol == kProtocol102Ziv;
}

void CIECFrameTrace::Write(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    m_log.LogV(ELogCategory::Frames, format, args);
    va_end(args);
}

void CIECFrameTrace::TraceFrame(const CBuffer& frame, const char* prefix, std::uint32_t linkOctetsPlusOne)
{
    if (Is104()) {
        TraceApci(frame, prefix);
        return;
    }
    // Taken after the 104 branch, as TraceApci takes a hold of its own. It lasts until the
    // function returns, whichever path is taken.
    const CIOLoggerHold hold(m_log.GetGlobals());
    if (!prefix) prefix = "";
    const CIECBufferReader octets(frame);
    const std::uint32_t length = frame.GetLength();
    // An empty frame yields 0, which matches no start octet and so ends in the unknown-format
    // branch.
    const std::uint8_t start = length > 0 ? octets.PeekAt(0) : 0;
    std::uint32_t controlAt = 0;
    switch (length > 0 ? start : 0) {
    case kStartFixed:
        Write("%sFIX:", prefix);
        controlAt = 1;
        break;
    case kStartVariable:
        Write("%s%03u:", prefix, unsigned{octets.PeekAt(1)});
        // In a variable frame the control octet follows two start octets and two length octets; in
        // a fixed frame it follows the single start octet.
        controlAt = 4;
        break;
    case kSingleAck:
        // A single character has no control field to decode, so the line ends here. In the
        // balanced roles it also closes the exchange with a separator.
        Write("%sCC1%s", prefix, IsBalancedLike() ? kSeparator : "\r\n");
        return;
    case kSingleNack:
        Write("%sCC2\r\n", prefix);
        return;
    default:
        Write("%s??? unknown packet format", prefix);
        return;
    }
    // Guards against 0, which would wrap to a huge count in unsigned arithmetic.
    const std::uint32_t linkOctets = linkOctetsPlusOne > 0 ? linkOctetsPlusOne - 1 : 0;
    const std::uint8_t control = octets.PeekAt(controlAt);
    std::uint32_t address = 0;
    // The address comes low octet first: 03 01 gives 3 + 256 = 259. Stopping at four octets keeps
    // the shift below the 32 bits of the result.
    for (std::uint32_t i = 0; i < linkOctets && i < 4; ++i) {
        address |= static_cast<std::uint32_t>(octets.PeekAt(controlAt + 1 + i)) << (8 * i);
    }
    const bool prm = (control & kPrm) != 0;
    const char* function = GetLinkFunctionName(control);
    // Bits 5 and 4 are named by direction: FCB and FCV from a primary station, ACD and DFC from a
    // secondary one. Control 0x7B prints PRM, REQUEST_CLASS2, FCB and FCV. Blanks of equal width
    // stand in for cleared bits, which keeps the columns aligned.
    if (!IsBalancedLike()) {
        if (prm) {
            Write("  [%u:PRM,%s,%s,%s]", address, function, (control & 0x20) ? "FCB" : kBlank, (control & 0x10) ? "FCV" : kBlank);
        } else {
            Write("  [%u:   ,%s,%s,%s]", address, function, (control & 0x20) ? "ACD" : kBlank, (control & 0x10) ? "DFC" : kBlank);
        }
    } else {
        // Bit 7 is shown in the balanced roles only, where a secondary frame's bit 5 is also
        // labelled RES instead of ACD.
        const char* dir = (control & 0x80) ? "DIR" : kBlank;
        if (prm) {
            Write("  [%u:%s,PRM,%s,%s,%s]", address, dir, function, (control & 0x20) ? "FCB" : kBlank,
                  (control & 0x10) ? "FCV" : kBlank);
        } else {
            Write("  [%u:%s,   ,%s,%s,%s]", address, dir, function, (control & 0x20) ? "RES" : kBlank,
                  (control & 0x10) ? "DFC" : kBlank);
        }
    }
    if (start == kStartVariable) {
        const std::uint32_t l = octets.PeekAt(1);
        // l also counts the control octet and the address, so a frame with nothing beyond them has
        // no ASDU to trace.
        if (l > linkOctetsPlusOne) {
            // The ASDU runs from after the address up to the checksum.
            const std::uint32_t asduStart = controlAt + linkOctetsPlusOne;
            // The l counted octets start at offset 4, which puts the checksum at l + 4, the end
            // given to the reader. With l = 12 and n = 1 the ASDU takes offsets 6 to 15 and the
            // checksum is at 16.
            CIECBufferReader asdu(frame, static_cast<std::int32_t>(asduStart), l + 4);
            TraceAsdu(asdu);
        }
    }
    // In the balanced roles the separator follows the secondary station's answer, so a request and
    // its reply stay in one block.
    Write("%s", IsBalancedLike() && !prm ? kSeparator : "\r\n");
}

void CIECFrameTrace::TraceApci(const CBuffer& frame, const char* prefix)
{
    const CIOLoggerHold hold(m_log.GetGlobals());
    if (!prefix) prefix = "";
    const CIECBufferReader octets(frame);
    const unsigned c1 = octets.PeekAt(2), c2 = octets.PeekAt(3), c3 = octets.PeekAt(4), c4 = octets.PeekAt(5);
    // Drops the format bit of the low octet and puts the high octet above the seven bits left: 02
    // 01 gives 1 + 128 = 129.
    const unsigned receive = (c3 >> 1) + (c4 << 7);
    // S- and U-frames end here because they carry no ASDU; any other first octet is taken as an
    // I-frame.
    switch (c1) {
    case 0x01: Write("%sSFRAME (RSeq=%u)", prefix, receive); return;
    case 0x07: Write("%sSTARTDT ACT", prefix); return;
    case 0x0B: Write("%sSTARTDT CON", prefix); return;
    case 0x13: Write("%sSTOPDT ACT", prefix); return;
    case 0x23: Write("%sSTOPDT CON", prefix); return;
    case 0x43: Write("%sTESTDT ACT", prefix); return;
    case 0x83: Write("%sTESTDT CON", prefix); return;
    default: break;
    }
    Write("%sIFRAME[%u] (SSeq=%u,RSeq=%u)", prefix, unsigned{octets.PeekAt(1)}, (c1 >> 1) + (c2 << 7), receive);
    // The ASDU begins after the start octet, the length octet and the four control octets.
    CIECBufferReader asdu(frame, 6, frame.GetLength());
    TraceAsdu(asdu);
}

void CIECFrameTrace::TraceAsdu(CIECBufferReader& reader)
{
    CIECAsduCodec codec(m_log, m_sizes, m_table, m_elements);
    // Kept so that the reader can be rewound if the identifier cannot be read, and so that the
    // type octet can be looked at again further down.
    const std::int32_t start = reader.GetPosition();
    SIECDataUnitId id;
    if (codec.ReadDataUnitId(reader, id)) {
        const SIECTypeInfo& info = codec.TypeInfo(id.typeId);
        // A type missing from the table is logged with an empty name; its number still identifies
        // it.
        const char* name = info.IsDefined() ? info.name : "";
        std::string cause;
        FormatCauseOfTransmission(cause, id.cot, m_sizes.protocol);
        if (Is102()) {
            Write(" [%s=%d,%scnt=%d,cot=%s,addr=%d,rec=%u]", name, int{id.typeId}, id.IsSequence() ? "SEQ," : "",
                  int{id.Count()}, cause.c_str(), int{id.commonAddress}, unsigned{id.recordAddress});
        } else {
            Write(" [%s=%d,%scnt=%d,cot=%s,addr=%d]", name, int{id.typeId}, id.IsSequence() ? "SEQ," : "",
                  int{id.Count()}, cause.c_str(), int{id.commonAddress});
        }
        const bool addressed = info.HasAddress();
        std::uint32_t ioa = 0;
        // A sequence carries one address, ahead of its first object. The later ones are counted up
        // in the loop: three objects from 100 are formatted as 100, 101 and 102, though just the
        // first address is printed.
        if (addressed && id.IsSequence() && codec.ReadInfoObjectAddress(reader, ioa)) Write(" ADDR=%u", ioa);
        // The count comes from the frame itself, so the loop also stops when the octets run out
        // before that many objects were read.
        for (std::uint32_t k = 0; k < id.Count() && !reader.AtEnd(); ++k) {
            if (addressed && !id.IsSequence()) {
                if (codec.ReadInfoObjectAddress(reader, ioa)) {
                    Write(" ADDR=%u", ioa);
                } else {
                    // Without this the elements would be formatted under the address of the
                    // previous object.
                    ioa = 0;
                }
            } else if (addressed && k > 0) {
                ++ioa;
            }
            for (unsigned i = 0; i < kIECMaxElements; ++i) {
                // An empty slot is skipped and does not end the list, so elements in later slots
                // are still decoded.
                if (info.elements[i] == 0) continue;
                if (reader.AtEnd()) break;
                std::string text;
                m_elements.FormatElement(info.elements[i], reader, ioa, text);
                if (!text.empty()) Write("%s", text.c_str());
            }
        }
        // Read once, after all the objects, and formatted with the address of the last one.
        if (info.trailingElement != 0) {
            std::string text;
            m_elements.FormatElement(info.trailingElement, reader, ioa, text);
            if (!text.empty()) Write("%s", text.c_str());
        }
    } else {
        // Puts back the octets the failed attempt consumed, so the dump below shows the ASDU from
        // its first octet.
        reader.SetPosition(start);
    }
    // The rest of a type whose objects carry a secret shows no octet of it.
    const bool secret = m_table[reader.PeekAt(static_cast<std::uint32_t>(start))].secret;
    std::string rest;
    std::uint8_t b = 0;
    // Drains the reader to its end. An ASDU that was decoded completely leaves nothing here, and
    // no dump is written.
    while (Succeeded(reader.ReadByte(b))) {
        if (secret) {
            // One mark for each octet, so the length of the hidden part can still be read from the
            // log.
            rest += " **";
        } else {
            platform::AppendFormat(rest, " %02X", unsigned{b});
        }
    }
    if (!rest.empty()) Write("%s", rest.c_str());
}
