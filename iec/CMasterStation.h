#pragma once
// The station object for a remote controlling station: the driver is the controlled station
// (roles 1002 and 1004 through CMaster101, 1005 through CMaster104). What every controlled role
// needs, whatever its link:
//   - the class 1 and class 2 lists, from which the master's requests (or, in the balanced-like
//     roles, the unsolicited sending) take their data;
//   - the analog scan: the newest value of each analog point, released once per scan interval;
//   - the packing of queued items into one ASDU that fits "IEC.MaxPacketSize";
//   - the tag primitives of the controlled side.
// The station is always in service: ALWAYSACTIVE and ACTIVE are set at construction and never
// cleared; the link layer moves LINKACTIVE only.
//
// Bounds: each class list holds at most kClassListCap items (the oldest is dropped past that,
// "Discarding data, class buffer full"), and the class lists of all the controlled stations of
// one protocol host share kInstanceBudget items, so a dead master cannot use up the value library.
// While no master is linked the offline rules apply as well. Every dropped item is logged and
// counted (GetClassBufferStats).
//
// Threads: host threads queue events and captures (the primitives' writes); the I/O thread takes
// data, releases scans and handles the master's requests.
// Locks: scan lock -> class 1 list lock -> class 2 list lock. TakeClassData holds both list locks
// and reports the items it took (OnItemSent, which may take the scan lock) after releasing them;
// FlushAnalogScan, OnActivated and DiscardInterrogationData hold the scan lock while they add to or
// drop from a list. The budget's lock is a leaf.

#include "iec/CStation.h"
#include "iec/SIECFieldSizes.h"
#include "iec/SObjectKey.h"
#include "iec/app/CDataQueue.h"
#include "iec/app/CTagClockSyncSlave.h"
#include "iec/app/CTagCyclicDataSlave.h"
#include "iec/app/CTagGeneralInterrogationSlave.h"
#include "iec/app/CTagResetProcessSlave.h"
#include "iec/app/CTagSECommandSlave.h"
#include "iec/app/CTagSpontaneousDataSlave.h"
#include "iec/app/IDataQueueOwner.h"
#include "kit/CTimer.h"
#include "platform/CCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CData;
class CIECFrame;

// Drops and refusals of a controlled station's class lists since it was made (for the station
// statistics). Index 0 is class 1, index 1 class 2.
struct SClassBufferStats
{
    std::uint64_t queued[2] = {};         // items added to the list
    std::uint64_t capDropped[2] = {};     // oldest items dropped by the per-list cap
    std::uint64_t budgetDropped[2] = {};  // oldest items dropped for the shared budget
    std::uint64_t budgetRefused[2] = {};  // new items refused: other stations hold the budget
    std::uint64_t offlineDropped[2] = {}; // oldest items dropped by the offline buffer size
    std::uint64_t offlineRefused[2] = {}; // events refused while offline without buffering
    std::uint64_t encodeRefused = 0;      // items refused at intake: they would not encode
    std::uint64_t buildFailures = 0;      // ASDUs that failed to build after packing
    std::uint64_t items[2] = {};          // items in the list now
};

class CMasterStation : public CStation, public IDataQueueOwner {
public:
    // The classes of a data request.
    static constexpr std::uint32_t kClass1 = 1;
    static constexpr std::uint32_t kClass2 = 2;
    static constexpr std::uint32_t kBothClasses = 3;
    // The ACD bit of a secondary frame's control field.
    static constexpr std::uint8_t kAcdBit = 0x20;
    // Most items one class list holds, linked or not.
    static constexpr std::size_t kClassListCap = 65536;
    // Most items the class lists of one protocol host hold together.
    static constexpr std::size_t kInstanceBudget = 262144;

    // Sets ALWAYSACTIVE and ACTIVE (logged). The role classes add their own primitives after these.
    CMasterStation(CIEC& host, const SStationDataFields& record);

    // --- Virtual operations of the station ---
    void Poll(std::uint32_t& waitMs) override;
    HRESULT OnUserData(const CIECFrame& frame) override;
    bool Activate() override;
    bool SendUserData(CData* item, std::int32_t function) override;
    void OnActivated() override;
    void Disconnect(bool closeLink) override;
    bool ProcessReplyItems(const CBuffer& userData) override;
    void OnInterfaceDisconnected() override;
    // An item leaves a class list (also IDataQueueOwner's).
    void OnItemSent(CData* item) override;
    bool PollData() override;
    std::uint8_t GetDirBit() override;

    // --- Operations of the controlled roles ---
    // Sends one link frame (as the link layer does it).
    virtual HRESULT SendFrame(const CIECFrame& frame) = 0;
    // Answers a frame with user data from the master.
    virtual HRESULT RespondToUserData(const CIECFrame& frame) = 0;
    // Refuses a request the station cannot take.
    virtual HRESULT SendNack(const CIECFrame& frame) = 0;
    // Confirms a request (a single character when allowed).
    virtual HRESULT SendAck(const CIECFrame& frame, bool allowSingleCharacter) = 0;
    // Sends one ASDU's worth of items on the station's own initiative (balanced-like roles).
    virtual HRESULT SendUnsolicited(CDataQueue& items) = 0;
    // Whether the link may send data now (base: true).
    virtual bool CanSend();

    // --- Event intake (the controlled-side primitives, on host threads or the I/O thread) ---
    // Queues a copy at the tail of the class 1 (class 2) list: 0 queued; 1 not queued (offline
    // without buffering, or the budget is used up by other stations); E_OUTOFMEMORY when the copy
    // fails; kIECErrBadValue when the item would not encode as its type.
    HRESULT AddClass1Event(const CData& item);
    HRESULT AddClass2Event(const CData& item);
    // Keeps a copy as the newest value of its point for the next scan: 1, or E_OUTOFMEMORY.
    HRESULT CaptureAnalogValue(const CData& item, std::uint32_t intervalMs);
    // Builds an item (common address, VSQ 1, cot, type id, IOA, value as a number) and adds it at
    // the head or tail of a class list; wakes the I/O thread. Nothing when it cannot be built.
    void QueueNewData(CDataQueue& list, std::uint8_t cot, std::uint16_t typeId, std::uint32_t ioa,
                      std::uint32_t value, bool atHead);
    // Adds a copy with its cause octet replaced at the tail of list; does not wake the thread.
    // E_OUTOFMEMORY ("%s (OUT OF MEMORY)" with text) when the copy cannot be made, 1 when the
    // shared budget refused it, else 0.
    HRESULT QueueCopyWithCot(const CData& item, CDataQueue& list, std::uint8_t cot, const char* text);
    // Moves one item of an interrogation answer (owned) to the tail of the class 2 list and wakes
    // the I/O thread. An answer is as large as the point store, so it is exempt from the per-list
    // cap (interrogation items queued in class 2 do not count against it), but each item still
    // takes its place in the shared budget. 0 queued; 1 refused by the budget (logged, deleted,
    // a block end it carried reported); kIECErrBadValue when it would not encode (deleted).
    HRESULT AddInterrogationAnswer(CData* item);

    // --- Interrogation support ---
    void ReleaseCapturedValue(const CData& item);
    void DiscardInterrogationData(const char* text);
    void StripTimeTags(CDataQueue& list);
    void BlockAnalogScan(const char* reason);
    void UnblockAnalogScan(const char* reason);

    // --- Sending side (I/O thread) ---
    // Moves one ASDU's worth of items into out; true when out holds items. takenFrom, when given,
    // gets the class the items came from (0 none).
    bool TakeClassData(CDataQueue& out, std::uint32_t classes, std::uint32_t* takenFrom = nullptr);
    // Appends first to out and the items of source that join it in one ASDU; sets the VSQ.
    void PackSequence(CData* first, CDataQueue& out, CDataQueue& source);
    // kAcdBit when the class 1 list holds an item, else 0.
    std::uint8_t GetAcdBit() const;
    void FlushAnalogScan();
    // Puts items taken from a class list but not delivered back at its head, in their order
    // (a lost link or a failed send). Counted in again; the cap still holds.
    void RequeueAtHead(std::uint32_t classNumber, CDataQueue& items);
    // A build of packed items failed: logged with its type and count, counted.
    void OnBuildFailed(const CDataQueue& items);

    // The room for information objects in one ASDU, in octets (may be 0 or negative for tiny
    // packet sizes; the fits are limited to 1 then).
    static int ComputeRoom(std::int32_t protocol, std::int32_t maxPacketSize, const SIECFieldSizes& sizes);

    CDataQueue& GetClass1List() { return m_class1; }
    CDataQueue& GetClass2List() { return m_class2; }
    // Held by the interrogation answer across its whole build (recursive).
    platform::CCriticalSection& GetScanLock() const { return m_scanLock; }
    SClassBufferStats GetClassBufferStats() const;
    // Unfinished blocks (a released scan or an interrogation answer being sent).
    std::int32_t GetBlockCount() const;
    // Points held for the next scan.
    std::size_t GetCapturedCount() const;
    // Items in the class lists of every controlled station of this protocol host.
    std::size_t GetBudgetInUse() const;
    // Whether the item's point is part of cyclic range 1 or 2 (such points send no events).
    bool IsCyclicPoint(const CData& item) const;
    CTagSpontaneousDataSlave& GetSpontaneousDataSlave() { return m_spontaneous; }
    // Cyclic range 1 or 2.
    CTagCyclicDataSlave& GetCyclicRange(std::uint32_t number) { return number == 1 ? m_cyclic1 : m_cyclic2; }

protected:
    // The class (1 or 2) of the items Poll hands to SendUnsolicited, during that call (I/O
    // thread); 0 outside it. The 104 link keeps it with their copies until acknowledged.
    std::uint32_t GetUnsolicitedClass() const { return m_takenClass; }
    // Smaller bounds for tests under sanitizers (the budget's for every station of the host).
    void SetBufferLimits(std::size_t cap, std::size_t budget);
    // Empties both lists ("Discarding data due to station shutdown"), then the map.
    ~CMasterStation() override;

private:
    class CSharedBudget;
    class CDeferralScope;
    class CDropCounterScope;
    // The owner of one class list: counts what leaves, then tells the station.
    class CListOwner final : public IDataQueueOwner {
    public:
        CListOwner(CMasterStation& station, std::uint32_t index) : m_station(station), m_index(index) {}
        void OnItemSent(CData* item) override;

    private:
        CMasterStation& m_station;
        std::uint32_t m_index;
    };

    // Items that leave a class list while TakeClassData holds the list locks, reported after.
    struct SDeferral {
        CMasterStation* station;
        std::vector<CData*> items;
    };

    void InitBuffers();
    HRESULT AddClassEvent(std::uint32_t index, const CData& item);
    // Adds an item (owned) to a class list under the cap and the budget: false when it was
    // refused (and deleted).
    bool AppendToClassList(std::uint32_t index, CData* item, bool atHead);
    // Interrogation items (cause 20 or type 100) in the class 2 list, which the cap leaves out.
    static bool IsInterrogationItem(const CData& item);
    // Drops the oldest item of the list (else of the other list) for the budget: false when both
    // are empty.
    bool FreeOneForBudget(std::uint32_t index);
    // A class list goes through AppendToClassList; another list takes the item as it is. False
    // when the item was refused (and deleted).
    bool AddToList(CDataQueue& list, CData* item, bool atHead);
    // Index of a class list (0 or 1), or -1 for another list.
    int ClassIndexOf(const CDataQueue& list) const;
    CDataQueue& ClassList(std::uint32_t index) { return index == 0 ? m_class1 : m_class2; }
    // Whether the item encodes as its type (intake check).
    bool Encodes(CData& item);
    bool IsBalancedLike() const;
    // The cyclic-data primitives (their due check and collection).
    bool IsCyclicDue();
    void CollectCyclicData(CDataQueue& out);

    // What this thread's reports of leaving items do, each set by its scope: count them against a
    // reason (a trim), and defer them while TakeClassData holds the list locks. One thread-local
    // pointer for both: the library's thread-local storage stays small (a dlclose'd library whose
    // dynamic thread-local block grew past what the leak checker copes with crashes it at exit).
    struct SRelay {
        std::atomic<std::uint64_t>* dropCounter = nullptr;
        SDeferral* deferral = nullptr;
    };
    static thread_local SRelay* t_relay;

    CListOwner m_class1Owner{*this, 0};
    CListOwner m_class2Owner{*this, 1};
    std::shared_ptr<CSharedBudget> m_budget;
    std::atomic<std::size_t> m_cap{kClassListCap};
    std::atomic<std::size_t> m_class2Interrogation{0}; // interrogation items in the class 2 list

    CDataQueue m_class1{&m_class1Owner};
    CDataQueue m_class2{&m_class2Owner};
    mutable platform::CCriticalSection m_scanLock;
    CTimer m_scanTimer;                     // guarded by m_scanLock
    std::map<SObjectKey, CData*> m_scanMap; // owned copies; guarded by m_scanLock
    std::int32_t m_blockCount = 0;          // guarded by m_scanLock
    std::uint32_t m_takenClass = 0;         // I/O thread only
    CTagClockSyncSlave m_clockSync{*this};
    CTagGeneralInterrogationSlave m_interrogation{*this};
    CTagSpontaneousDataSlave m_spontaneous{*this};
    CTagSECommandSlave m_command{*this};
    CTagResetProcessSlave m_resetProcess{*this};
    CTagCyclicDataSlave m_cyclic1{*this, 1}; // "IEC.CyclidPeriodMs", "IEC.CyclicRange"
    CTagCyclicDataSlave m_cyclic2{*this, 2}; // "IEC.CyclicPeriodMs2", "IEC.CyclicRange2"

    // Statistics (atomics: read by the host, written by any thread).
    std::atomic<std::uint64_t> m_queued[2] = {};
    std::atomic<std::uint64_t> m_capDropped[2] = {};
    std::atomic<std::uint64_t> m_budgetDropped[2] = {};
    std::atomic<std::uint64_t> m_budgetRefused[2] = {};
    std::atomic<std::uint64_t> m_offlineDropped[2] = {};
    std::atomic<std::uint64_t> m_offlineRefused[2] = {};
    std::atomic<std::uint64_t> m_encodeRefused{0};
    std::atomic<std::uint64_t> m_buildFailures{0};
};
