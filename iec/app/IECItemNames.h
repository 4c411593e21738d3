#pragma once
// The names that item texts use for the enumerations of tag addresses, in matching order: a name
// matches when the whole name is a prefix of the rest of the item (without regard to ASCII case),
// and the rows are tried in this order, so "SCt" is tried before "SC".

#include "iec/EIECEventSendFlags.h"
#include "iec/app/CMatchPair.h"
#include "iec/app/EIECCommandAction.h"
#include "iec/app/EIECCommandQualifier.h"
#include "iec/app/EIECCommandType.h"
#include "iec/app/IECTypeCode.h"

#include <array>

inline constexpr std::array<SMatchName<EIECObjectType>, 7> kIECObjectTypeNames = {{
    {u"BO", EIECObjectType::BO},
    {u"DP", EIECObjectType::DP},
    {u"MEn", EIECObjectType::MEn},
    {u"MEs", EIECObjectType::MEs},
    {u"MEf", EIECObjectType::MEf},
    {u"SP", EIECObjectType::SP},
    {u"ST", EIECObjectType::ST},
}};

inline constexpr std::array<SMatchName<EIECCommandType>, 14> kIECCommandTypeNames = {{
    {u"CBOt", EIECCommandType::CBOt},
    {u"CBO", EIECCommandType::CBO},
    {u"DCt", EIECCommandType::DCt},
    {u"DC", EIECCommandType::DC},
    {u"RCt", EIECCommandType::RCt},
    {u"RC", EIECCommandType::RC},
    {u"SCt", EIECCommandType::SCt},
    {u"SC", EIECCommandType::SC},
    {u"SEnt", EIECCommandType::SEnt},
    {u"SEn", EIECCommandType::SEn},
    {u"SEst", EIECCommandType::SEst},
    {u"SEs", EIECCommandType::SEs},
    {u"SEft", EIECCommandType::SEft},
    {u"SEf", EIECCommandType::SEf},
}};

inline constexpr std::array<SMatchName<EIECEventSendFlags>, 3> kIECSendFlagNames = {{
    {u"!", EIECEventSendFlags::HighPriority},
    {u"<", EIECEventSendFlags::InterrogationOnly},
    {u"=", EIECEventSendFlags::LowPriority},
}};

inline constexpr std::array<SMatchName<EIECCommandAction>, 3> kIECCommandActionNames = {{
    {u"Deactivate", EIECCommandAction::Deactivate},
    {u"Execute", EIECCommandAction::Execute},
    {u"Select", EIECCommandAction::Select},
}};

inline constexpr std::array<SMatchName<EIECCommandQualifier>, 3> kIECCommandQualifierNames = {{
    {u"LongPulse", EIECCommandQualifier::LongPulse},
    {u"PersistentOutput", EIECCommandQualifier::PersistentOutput},
    {u"ShortPulse", EIECCommandQualifier::ShortPulse},
}};
