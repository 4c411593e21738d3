#pragma once
// The owner of a CDataQueue (a station): told of every item taken out of the queue.

class CData;

class IDataQueueOwner {
public:
    // item leaves the queue: it is about to be handed to the caller or deleted. Runs after the
    // queue's lock was left; the owner must not keep the pointer.
    virtual void OnItemSent(CData* item) = 0;

protected:
    ~IDataQueueOwner() = default;
};
