/*
 * Locks the logger found at construction and later unlocks that same one; it takes no reference,
 * so the logger must outlive the hold.
 */
#include "kit/CIOLoggerHold.h"

#include "kit/CIOGlobals.h"
#include "kit/IIOLogger.h"

CIOLoggerHold::CIOLoggerHold(const CIOGlobals* globals) : m_logger(globals ? globals->GetLogger() : nullptr)
{
    if (m_logger) m_logger->Lock();
}

CIOLoggerHold::~CIOLoggerHold()
{
    if (m_logger) m_logger->Unlock();
}
