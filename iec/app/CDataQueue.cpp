/*
 * Holds CData pointers in a list guarded by m_lock, either owning them or, when built around a
 * single borrowed item, merely presenting it. An owning queue deletes what it still holds, while
 * an item taken out singly passes to the caller. Bulk removal unlinks the items into a local list
 * under the lock and hands that list to DiscardTaken. Notifying the owner, logging and deleting
 * therefore happen after the method has let go of m_lock.
 */
#include "iec/app/CDataQueue.h"

#include "iec/app/CData.h"
#include "iec/app/IDataQueueOwner.h"
#include "kit/ValueText.h"
#include "platform/CCriticalSectionLock.h"

#include <algorithm>

using platform::CCriticalSectionLock;

namespace {

constexpr std::uint8_t kCauseInterrogated = 20;
constexpr std::uint8_t kTypeInterrogationCommand = 100; // C_IC_NA_1
constexpr char kLogDiscarded[] = "%s %s: object %u:%u, value = %s\r\n";

}  // namespace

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
    // A false result leaves the item with the caller. A borrowed queue refuses additions because
    // it deletes nothing, so an added item would have no owner.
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
    // The item is already unlinked but goes to the caller next, so OnItemSent must not delete it.
    if (m_owner) m_owner->OnItemSent(item);
    return item;
}

bool CDataQueue::Remove(CData* item)
{
    {
        CCriticalSectionLock lock(m_lock);
        if (m_borrowed || !item) return false;
        // Matches by pointer, not by content: an equal copy of the item is not found.
        const auto at = std::find(m_items.begin(), m_items.end(), item);
        if (at == m_items.end()) return false;
        m_items.erase(at);
    }
    if (m_owner) m_owner->OnItemSent(item);
    return true;
}

CData* CDataQueue::GetHead() const
{
    CCriticalSectionLock lock(m_lock);
    return m_items.empty() ? nullptr : m_items.front();
}

// The item stays in the queue, so the pointer is good only until someone removes it.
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
    // Borrowed items are just forgotten: they are neither deleted nor reported to the owner.
    if (borrowed) return;
    DiscardTaken(taken, nullptr, nullptr, nullptr);
}

// Drops from the head, oldest first: with a maximum of 3 and five items queued, the first two go
// and three stay. A maximum of 0 empties the queue.
void CDataQueue::TrimTo(const TIOApi<CIOGlobals>& logger, std::size_t maximum, const char* text1, const char* text2)
{
    List taken;
    {
        CCriticalSectionLock lock(m_lock);
        if (m_borrowed) return;
        while (m_items.size() > maximum) taken.splice(taken.end(), m_items, m_items.begin());
    }
    DiscardTaken(taken, &logger, text1, text2);
}

void CDataQueue::DropInterrogated(const TIOApi<CIOGlobals>& logger, const char* text1, const char* text2)
{
    List taken;
    {
        CCriticalSectionLock lock(m_lock);
        if (m_borrowed) return;
        for (auto at = m_items.begin(); at != m_items.end();) {
            const SIECDataUnitId& id = (*at)->DataUnitId();
            // Taken before the splice, because afterwards the iterator belongs to taken and
            // stepping it would leave m_items.
            const auto next = std::next(at);
            // The cause must be exactly 20; items with causes 21 to 36 stay unless their type id
            // is 100.
            if (id.cot == kCauseInterrogated || id.typeId == kTypeInterrogationCommand) {
                taken.splice(taken.end(), m_items, at);
            }
            at = next;
        }
    }
    DiscardTaken(taken, &logger, text1, text2);
}

void CDataQueue::DiscardTaken(List& taken, const TIOApi<CIOGlobals>* logger, const char* text1, const char* text2)
{
    for (CData* item : taken) {
        if (logger) {
            logger->Log(ELogCategory::Driver, kLogDiscarded, text1 ? text1 : "", text2 ? text2 : "",
                        static_cast<unsigned>(item->GetObjectType()), static_cast<unsigned>(item->GetIOA()),
                        FormatValue(item->GetValue()).c_str());
        }
        // Called before the delete, so the owner can still read the item.
        if (m_owner) m_owner->OnItemSent(item);
        delete item;
    }
    taken.clear();
}
