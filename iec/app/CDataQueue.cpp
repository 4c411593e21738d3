#include "iec/app/CDataQueue.h"

#include "iec/app/CData.h"
#include "iec/app/IDataQueueOwner.h"
#include "platform/CCriticalSectionLock.h"

using platform::CCriticalSectionLock;

CDataQueue::CDataQueue(CData* borrowed) : m_borrowed(true)
{
    if (borrowed) m_items.push_back(borrowed);
}

CDataQueue::~CDataQueue() { RemoveAll(); }

bool CDataQueue::IsEmpty() const
{
    CCriticalSectionLock lock(m_lock);
    return m_items.empty();
}

std::size_t CDataQueue::GetCount() const
{
    CCriticalSectionLock lock(m_lock);
    return m_items.size();
}

bool CDataQueue::AddTail(CData* item)
{
    if (!item) return false;
    CCriticalSectionLock lock(m_lock);
    if (m_borrowed) return false;
    m_items.push_back(item);
    return true;
}

bool CDataQueue::AddHead(CData* item)
{
    if (!item) return false;
    CCriticalSectionLock lock(m_lock);
    if (m_borrowed) return false;
    m_items.push_front(item);
    return true;
}

CData* CDataQueue::RemoveHead()
{
    CData* item = nullptr;
    {
        CCriticalSectionLock lock(m_lock);
        if (m_items.empty()) return nullptr;
        item = m_items.front();
        m_items.pop_front();
    }
    if (m_owner) m_owner->OnItemSent(item);
    return item;
}

CData* CDataQueue::GetHead() const
{
    CCriticalSectionLock lock(m_lock);
    return m_items.empty() ? nullptr : m_items.front();
}

CData* CDataQueue::GetTail() const
{
    CCriticalSectionLock lock(m_lock);
    return m_items.empty() ? nullptr : m_items.back();
}

void CDataQueue::RemoveAll()
{
    List taken;
    bool borrowed = false;
    {
        CCriticalSectionLock lock(m_lock);
        taken.swap(m_items);
        borrowed = m_borrowed;
    }
    if (borrowed) return;
    for (CData* item : taken) {
        if (m_owner) m_owner->OnItemSent(item);
        delete item;
    }
}
