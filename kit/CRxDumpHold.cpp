/*
 * Counts holds per thread, so a hold must end on the thread that began it.
 */
#include "kit/CRxDumpHold.h"

namespace {

thread_local unsigned t_holds = 0;

}  // namespace

CRxDumpHold::CRxDumpHold()
{
    ++t_holds;
}

CRxDumpHold::~CRxDumpHold()
{
    --t_holds;
}

bool CRxDumpHold::IsHeld()
{
    return t_holds != 0;
}
