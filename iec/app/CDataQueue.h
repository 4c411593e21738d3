#pragma once
// A locked list of CData items, with an optional owner station that is told of every item taken
// out. A queue owns its items, except the borrowed view of one item, which refuses further items
// and never deletes the one it was made around.
//
// Every operation takes the queue's lock for its own duration; the lock is recursive, so a caller
// may hold it (Lock/Unlock, CDataQueueLock, LockedDataQueue) across several operations, as
// App_AppendData does while it walks the queue.
//
// The owner is told after the operation has left the lock: the items are taken out under it, the
// lock is released, then the owner is told of each and the item is deleted (or handed over). An
// owner may therefore take its own locks in OnItemSent (a station takes its scan lock there)
// without an order against the queue's lock. A caller that holds the lock itself across an
// operation keeps holding it while the owner is told.

#include "kit/TIOApi.h"
#include "platform/CCriticalSection.h"

#include <cstddef>
#include <cstdint>
#include <list>

class CData;
class IDataQueueOwner;

class CDataQueue {
public:
    using List = std::list<CData*>;

    // Without owner.
    CDataQueue() = default;
    // Owned by a station (may be null: no owner).
    explicit CDataQueue(IDataQueueOwner* owner) : m_owner(owner) {}
    // The borrowed view of one existing item.
    explicit CDataQueue(CData* borrowed);
    CDataQueue(const CDataQueue&) = delete;
    CDataQueue& operator=(const CDataQueue&) = delete;
    // Empties the queue as RemoveAll does.
    ~CDataQueue();

    bool IsEmpty() const;
    std::size_t GetCount() const;
    bool IsBorrowed() const { return m_borrowed; }

    // Appends or prepends item; refused (false, nothing added) when the queue is borrowed or the
    // item is null.
    bool AddTail(CData* item);
    bool AddHead(CData* item);
    // The first item taken out (the caller owns it), the owner told; null when empty.
    CData* RemoveHead();
    // Takes item out wherever it is queued (the caller owns it), the owner told; false (nothing
    // told) when it is not in the queue.
    bool Remove(CData* item);
    // The first or last item, left in place; null when empty.
    CData* GetHead() const;
    CData* GetTail() const;
    // Unless borrowed: tells the owner of each item and deletes it, first to last. Always empties
    // the list.
    void RemoveAll();

    // While more than maximum items are queued: the oldest is taken out, logged under DRIVER as
    // "<text1> <text2>: object <type>:<IOA>, value = <value text>", the owner told, the item
    // deleted. A borrowed queue is left as it is.
    void TrimTo(const TIOApi<CIOGlobals>& logger, std::size_t maximum, const char* text1, const char* text2);
    // Removes every item whose cause octet is exactly 20 (interrogated by station, positive, no
    // test bit) or whose type identification is 100 (the interrogation command), logged as by
    // TrimTo, the owner told, deleted; the others keep their order. A borrowed queue is left as it
    // is.
    void DropInterrogated(const TIOApi<CIOGlobals>& logger, const char* text1, const char* text2);

    // Holds the queue's lock across several operations; GetList is valid only while it is held.
    void Lock() const { m_lock.Enter(); }
    void Unlock() const { m_lock.Leave(); }
    const List& GetList() const { return m_items; }

private:
    // Logs, tells the owner of and deletes items taken out (called with the lock left).
    void DiscardTaken(List& taken, const TIOApi<CIOGlobals>* logger, const char* text1, const char* text2);

    IDataQueueOwner* m_owner = nullptr;
    mutable platform::CCriticalSection m_lock;
    List m_items;
    bool m_borrowed = false;
};

// Holds a queue's lock for a scope.
class CDataQueueLock {
public:
    explicit CDataQueueLock(const CDataQueue& queue) : m_queue(queue) { m_queue.Lock(); }
    ~CDataQueueLock() { m_queue.Unlock(); }
    CDataQueueLock(const CDataQueueLock&) = delete;
    CDataQueueLock& operator=(const CDataQueueLock&) = delete;

private:
    const CDataQueue& m_queue;
};

// A queue without owner whose lock is held from construction to destruction: a scratch list that
// one thread fills and reads while no other thread sees it half-built.
class LockedDataQueue : public CDataQueue {
public:
    LockedDataQueue() { Lock(); }
    ~LockedDataQueue() { Unlock(); }
    LockedDataQueue(const LockedDataQueue&) = delete;
    LockedDataQueue& operator=(const LockedDataQueue&) = delete;
};
