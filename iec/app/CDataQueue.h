#pragma once
// A locked list of CData items, with an optional owner station that is told of every item taken
// out. A queue owns its items, except the borrowed view of one item, which refuses further items
// and never deletes the one it was made around.
//
// Every operation takes the queue's lock for its own duration; the lock is recursive, so a caller
// may hold it (Lock/Unlock, CDataQueueLock) across several operations, as App_AppendData does
// while it walks the queue. The owner is told after the lock was left.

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
    // The first or last item, left in place; null when empty.
    CData* GetHead() const;
    CData* GetTail() const;
    // Unless borrowed: tells the owner of each item and deletes it, first to last. Always empties
    // the list.
    void RemoveAll();

    // Holds the queue's lock across several operations; GetList is valid only while it is held.
    void Lock() const { m_lock.Enter(); }
    void Unlock() const { m_lock.Leave(); }
    const List& GetList() const { return m_items; }

private:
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
