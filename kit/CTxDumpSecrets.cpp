/*
 * Each scope saves the thread's current frame pointer and puts it back when destroyed, so scopes
 * must end in reverse order on their own thread.
 */
#include "kit/CTxDumpSecrets.h"

namespace {

thread_local const CBuffer* t_frame = nullptr;

}  // namespace

CTxDumpSecrets::CTxDumpSecrets(const CBuffer& frame) : m_previous(t_frame)
{
    t_frame = &frame;
}

CTxDumpSecrets::~CTxDumpSecrets()
{
    t_frame = m_previous;
}

const CBuffer* CTxDumpSecrets::Current()
{
    return t_frame;
}
