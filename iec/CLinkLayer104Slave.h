#pragma once
// The 104 link layer of the controlled role (protocol code 1005): the driver answers STARTDT act
// (linked; an end of initialisation is queued at every one, unless "IEC.DontSendEI") and STOPDT act
// (unlinked). A STARTDT con or STOPDT con from the peer (another slave) drops the link.
//
// The I-frames of this role carry events of the station's lists: each keeps copies of its items,
// and which list they came from, until it is acknowledged. Reset (at both connection edges) hands
// the items of every unacknowledged and parked frame back to the head of their lists, in the order
// they were sent, so they leave again after the next end of initialisation. An acknowledged event
// is never sent again; one that was sent but not acknowledged may reach the master twice.
//
// Needs of T, besides those of CLinkLayer104:
//   - void QueueEndOfInitialisation(): M_EI_NA_1 at the head of the class 2 list (and a wake);
//     called after the link layer has left its lock;
//   - void ReturnItemsToHead(CDataQueue& list, std::vector<std::unique_ptr<CData>>& items): puts
//     the items (oldest first) back at the head of the list, items[0] first; what it leaves in
//     items is deleted. Called once per list after the link layer has left its lock (a station
//     that holds the link lock itself around Reset, for its log line, still holds it then).

#include "iec/CLinkLayer104.h"

#include <memory>
#include <utility>
#include <vector>

namespace LinkLayer104 {
constexpr const char* kStartConFromSlave = "Slave104 received STARTcon from another slave, closing connection";
constexpr const char* kStopConFromSlave = "Slave104 received STOPcon from another slave, closing connection";
constexpr const char* kItemsReturned = "LinkLayer104: %u unacknowledged item(s) go back to their list\r\n";
}  // namespace LinkLayer104

template <class T>
class CLinkLayer104Slave : public CLinkLayer104<T> {
    using Base = CLinkLayer104<T>;

public:
    explicit CLinkLayer104Slave(T& station) : Base(station) {}
    ~CLinkLayer104Slave() override = default;

    // Every received frame of the connection.
    HRESULT OnReceive(const CIECFrame& frame)
    {
        typename Base::SAfterLock after;
        HRESULT hr = E_FAIL;
        {
            platform::CCriticalSectionLock lock(this->m_lock);
            hr = OnReceiveLocked(frame, after);
        }
        RunAfterLock(after);
        return hr;
    }

    // As the base's Reset, and the items of the frames not acknowledged go back to their lists
    // (this hides the base's Reset: the controlled role never drops unacknowledged events).
    void Reset()
    {
        typename Base::RecordList unacknowledged;
        typename Base::RecordList pending;
        {
            platform::CCriticalSectionLock lock(this->m_lock);
            this->TakeFramesLocked(unacknowledged, pending);
        }
        ReturnItems(unacknowledged, pending);
    }

private:
    HRESULT OnReceiveLocked(const CIECFrame& frame, typename Base::SAfterLock& after)
    {
        this->m_t3.Start(this->T3Ms());
        if (frame.GetKind() == EIECFrameKind::Apci) {
            switch (frame.GetApciFormat()) {
            case EIECApciFormat::StartDtAct: {
                const HRESULT hr = this->SendControlFrame(EIECApciFormat::StartDtCon);
                if (!Failed(hr)) {
                    after.activated = this->m_station.SetLinkActive();
                    after.endOfInitialisation = !SIECPropertyTable::Get().DontSendEI.GetNumber(this->Config());
                }
                return hr;
            }
            case EIECApciFormat::StartDtCon:
                this->Log(ELogCategory::Driver, "%s", LinkLayer104::kStartConFromSlave);
                after.disconnect = true;
                return E_FAIL;
            case EIECApciFormat::StopDtAct: {
                const HRESULT hr = this->SendControlFrame(EIECApciFormat::StopDtCon);
                if (!Failed(hr)) this->m_station.ClearLinkActive();
                return hr;
            }
            case EIECApciFormat::StopDtCon:
                this->Log(ELogCategory::Driver, "%s", LinkLayer104::kStopConFromSlave);
                after.disconnect = true;
                return E_FAIL;
            default:
                break;
            }
        }
        return this->OnFrameLocked(frame, after);
    }

    void RunAfterLock(const typename Base::SAfterLock& after)
    {
        Base::RunAfterLock(after);
        if (after.endOfInitialisation) this->m_station.QueueEndOfInitialisation();
    }

    // Per list, in the order of first appearance: the items of the unacknowledged frames, oldest
    // first, then those of the parked frames.
    void ReturnItems(typename Base::RecordList& unacknowledged, typename Base::RecordList& pending)
    {
        std::vector<std::pair<CDataQueue*, std::vector<std::unique_ptr<CData>>>> lists;
        std::size_t count = 0;
        auto gather = [&](typename Base::RecordList& records) {
            for (auto& record : records) {
                if (!record.list || record.items.empty()) continue;
                auto it = lists.begin();
                while (it != lists.end() && it->first != record.list) ++it;
                if (it == lists.end()) {
                    lists.emplace_back(record.list, std::vector<std::unique_ptr<CData>>{});
                    it = lists.end() - 1;
                }
                for (auto& item : record.items) {
                    it->second.push_back(std::move(item));
                    ++count;
                }
            }
        };
        gather(unacknowledged);
        gather(pending);
        unacknowledged.clear();
        pending.clear();
        if (count == 0) return;
        this->Log(ELogCategory::Driver, LinkLayer104::kItemsReturned, static_cast<unsigned>(count));
        for (auto& [list, items] : lists) this->m_station.ReturnItemsToHead(*list, items);
    }
};
