// The class lists of a controlled station: intake under the offline rules, the cap and the shared
// budget; the choice of data for a request and the packing of one ASDU.

#include "iec/CMasterStation.h"

#include "iec/CIEC.h"
#include "iec/EIECProtocol.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "kit/ELogCategory.h"
#include "kit/ValueText.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>

namespace {

// Indexed by the list index (0 or 1), which is the class number minus 1.
constexpr const char* kClassText[2] = {"(class1)", "(class2)"};
constexpr const char* kTextOffline = "Discarding data from offline buffer";
constexpr const char* kTextClassFull = "Discarding data, class buffer full";
constexpr const char* kTextDiscarded = "%s %s: object %u:%u, value = %s\r\n";
constexpr const char* kTextOutOfMemory = "%s (OUT OF MEMORY)\r\n";
constexpr const char* kTextNotEncodable = "%s refused: object %u:%u does not encode as its type\r\n";
constexpr const char* kTextBuildFailed = "ASDU of type %u with %u objects could not be built, objects dropped\r\n";
// In each pair the first number is for a sequence (one address, consecutive objects) and the
// second for a list of separately addressed objects.
constexpr const char* kTextSequence =
    "Sequence of type %u (cot %u):  fit(%d,%d) have(%d,%d) use(%d,%d) count=%u seq=%u\r\n";

constexpr std::uint8_t kTypeEndOfInitialisation = 70; // M_EI_NA_1
// The object count takes seven bits of the VSQ, the eighth being the sequence bit, so 127 is the
// most one ASDU can announce.
constexpr int kMaxObjects = 127;
// Address fields of a data unit identifier besides the cause and the common address: type, VSQ.
constexpr int kTypeAndVsqOctets = 2;
// The 104 APCI: start and length octets, then four control octets.
constexpr int kApciStartOctets = 2;
constexpr int kApciControlOctets = 4;
constexpr int kMax104Apdu = 253;
// FT1.2 variable frame: 68 L L 68 ... CS 16, then the control octet.
constexpr int kFt12FrameOctets = 6;
// The length L is a single octet and counts from the control octet on, so the frame octets around
// it are subtracted from the packet size, not from this limit.
constexpr int kFt12MaxLength = 255;
constexpr int kFt12ControlOctets = 1;

} // namespace

// --- The shared budget of one protocol host ---

class CMasterStation::CSharedBudget {
public:
    // Finds or makes the budget by the address of the host object. The map holds weak pointers
    // only, so a budget lives as long as some station holds it. An expired entry is never handed
    // out, which matters when a later host is created at the address of an earlier one.
    static std::shared_ptr<CSharedBudget> For(const CIEC& host)
    {
        static std::mutex s_lock;
        static std::map<const CIEC*, std::weak_ptr<CSharedBudget>> s_budgets;
        std::lock_guard hold(s_lock);
        for (auto at = s_budgets.begin(); at != s_budgets.end();) {
            at = at->second.expired() ? s_budgets.erase(at) : std::next(at);
        }
        std::weak_ptr<CSharedBudget>& slot = s_budgets[&host];
        std::shared_ptr<CSharedBudget> budget = slot.lock();
        if (!budget) {
            budget = std::make_shared<CSharedBudget>();
            slot = budget;
        }
        return budget;
    }

    // One more item, unless the budget is used up.
    bool TryTake()
    {
        // A failed exchange reloads used, so the loop tests the limit again with the fresh count.
        // Two threads competing for the last place cannot both get it.
        std::size_t used = m_used.load(std::memory_order_acquire);
        const std::size_t limit = m_limit.load(std::memory_order_acquire);
        while (used < limit) {
            if (m_used.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }
    // Items that come back (requeued): always taken.
    void Take(std::size_t count) { m_used.fetch_add(count, std::memory_order_acq_rel); }
    // Stops at zero instead of wrapping round: an unsigned count below zero would become huge and
    // make TryTake refuse from then on.
    void Give()
    {
        std::size_t used = m_used.load(std::memory_order_acquire);
        while (used > 0 && !m_used.compare_exchange_weak(used, used - 1, std::memory_order_acq_rel)) {
        }
    }
    std::size_t InUse() const { return m_used.load(std::memory_order_acquire); }
    // Lowering the limit below the number in use drops nothing. TryTake just refuses until enough
    // items have left.
    void SetLimit(std::size_t limit) { m_limit.store(limit, std::memory_order_release); }

private:
    std::atomic<std::size_t> m_used{0};
    std::atomic<std::size_t> m_limit{kInstanceBudget};
};

// Null outside the scopes below. The pointer refers to a relay inside a scope object on this
// thread's stack, so scopes must end in the reverse order of their start.
thread_local CMasterStation::SRelay* CMasterStation::t_relay = nullptr;

// Holds the deferral of reports for one TakeClassData on this thread.
class CMasterStation::CDeferralScope {
public:
    explicit CDeferralScope(SDeferral& deferral) : m_previous(t_relay)
    {
        // Starts from the outer scope's relay, so a drop counter already set there keeps counting
        // while this scope adds the deferral.
        if (m_previous) m_relay = *m_previous;
        m_relay.deferral = &deferral;
        t_relay = &m_relay;
    }
    ~CDeferralScope() { t_relay = m_previous; }
    // A copy would leave t_relay pointing into the other object and restore the previous relay
    // twice.
    CDeferralScope(const CDeferralScope&) = delete;
    CDeferralScope& operator=(const CDeferralScope&) = delete;

private:
    SRelay* m_previous;
    SRelay m_relay;
};

// Where the items a relay is told of go while it lives: counted against a reason (thread of the trim).
class CMasterStation::CDropCounterScope {
public:
    explicit CDropCounterScope(std::atomic<std::uint64_t>& counter) : m_previous(t_relay)
    {
        // Keeps an outer deferral in force: items trimmed inside such a scope are counted here and
        // still reported later.
        if (m_previous) m_relay = *m_previous;
        m_relay.dropCounter = &counter;
        t_relay = &m_relay;
    }
    ~CDropCounterScope() { t_relay = m_previous; }
    CDropCounterScope(const CDropCounterScope&) = delete;
    CDropCounterScope& operator=(const CDropCounterScope&) = delete;

private:
    SRelay* m_previous;
    SRelay m_relay;
};

// Runs for an item leaving a class list, whether sent, trimmed or dropped for the budget. It gives
// back the budget place first, then lowers the interrogation count, then counts the drop if a trim
// is running, and last reports to the station at once or through the deferral.
void CMasterStation::CListOwner::OnItemSent(CData* item)
{
    m_station.m_budget->Give();
    if (m_index == 1 && item && IsInterrogationItem(*item)) {
        // Lowered with a compare loop that stops at zero, because AppendToClassList adds this
        // count to the class 2 cap and a wrapped value would lift the cap altogether.
        std::size_t held = m_station.m_class2Interrogation.load(std::memory_order_acquire);
        while (held > 0 && !m_station.m_class2Interrogation.compare_exchange_weak(held, held - 1)) {
        }
    }
    SRelay* relay = t_relay;
    if (relay && relay->dropCounter) relay->dropCounter->fetch_add(1, std::memory_order_acq_rel);
    // The relay belongs to the thread, not to a station, so the station is compared before an item
    // is put on the deferral list.
    if (relay && relay->deferral && relay->deferral->station == &m_station) {
        try {
            relay->deferral->items.push_back(item);
            return;
        } catch (const std::bad_alloc&) {
            // No room to defer: reported now, inside the list locks.
        }
    }
    m_station.OnItemSent(item);
}

void CMasterStation::InitBuffers()
{
    // Must run before a class list is used: m_budget is empty until then, and the list owner and
    // AppendToClassList use it without a test.
    m_budget = CSharedBudget::For(GetHost());
}

void CMasterStation::SetBufferLimits(std::size_t cap, std::size_t budget)
{
    // Nothing is trimmed here. The new cap takes effect at the next append to a list, while the
    // budget limit applies at once to the other stations sharing this budget.
    m_cap.store(cap, std::memory_order_release);
    m_budget->SetLimit(budget);
}

std::size_t CMasterStation::GetBudgetInUse() const
{
    return m_budget->InUse();
}

// --- Intake ---

HRESULT CMasterStation::AddClass1Event(const CData& item)
{
    return AddClassEvent(0, item);
}

HRESULT CMasterStation::AddClass2Event(const CData& item)
{
    return AddClassEvent(1, item);
}

// Takes an event through the checks in order of cost and effect: the offline rule, the copy, the
// encoding check, the offline trim, then the cap and budget in AppendToClassList. The caller keeps
// its item; only the copy enters the list.
HRESULT CMasterStation::AddClassEvent(std::uint32_t index, const CData& item)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = GetHost().GetConfig();
    // Read once, so that the refusal and the trim below act on the same link state even if the
    // link changes meanwhile.
    const bool offline = !GetActivation().Has(EActivationFlags::LinkActive);
    if (offline && !(index == 0 ? table.OfflineClass1EnableBuffering.IsSet(config)
                                : table.OfflineClass2EnableBuffering.IsSet(config))) {
        m_offlineRefused[index].fetch_add(1, std::memory_order_acq_rel);
        return 1;
    }
    CData* copy = new (std::nothrow) CData(item);
    if (!copy) return E_OUTOFMEMORY;
    // Refused before anything is trimmed for it.
    if (!Encodes(*copy)) {
        Log(ELogCategory::Driver, kTextNotEncodable, kClassText[index], unsigned{copy->GetObjectType()},
            static_cast<unsigned>(copy->GetIOA()));
        m_encodeRefused.fetch_add(1, std::memory_order_acq_rel);
        delete copy;
        return kIECErrBadValue;
    }
    if (offline) {
        const std::uint32_t size = index == 0 ? table.OfflineClass1BufferSize.GetNumber(config)
                                              : table.OfflineClass2BufferSize.GetNumber(config);
        // Size 0 sets no offline limit below the cap.
        if (size != 0) {
            // Trims to one below the size to leave room for the new item: with a size of 10 the
            // list is cut to 9 and holds 10 after the append. The scope books these drops as
            // offline drops rather than cap drops.
            CDropCounterScope count(m_offlineDropped[index]);
            ClassList(index).TrimTo(*this, size - 1, kClassText[index], kTextOffline);
        }
    }
    if (!AppendToClassList(index, copy, false)) return 1;
    // Wakes the I/O thread only after the item is in the list, so that it finds the item when it
    // looks.
    Wake();
    return 0;
}

bool CMasterStation::Encodes(CData& item)
{
    const std::uint16_t type = item.GetObjectType();
    // Tested before the cast to eight bits, which would turn a type of 300 into 44 and judge the
    // item by the wrong table row.
    if (type >= kIECTypeTableSize) return false;
    const SIECTypeInfo& info = GetHost().GetTypeInfo(static_cast<std::uint8_t>(type));
    if (!info.IsDefined() || !info.Has(EIECTypeFlag::Writable)) return false;
    // A size of 0 stands for an item that cannot be encoded. PackSequence divides by this size and
    // has its own guard for 0.
    return GetHost().GetInfoObjectSize(item) != 0;
}

// Drops one item of this station to free a budget place. The place is given back by the list owner
// when the item leaves the list, not here, so the caller must still call TryTake and may lose the
// place to another station.
bool CMasterStation::FreeOneForBudget(std::uint32_t index)
{
    for (std::uint32_t k = 0; k < 2; ++k) {
        // Tries the list that needs the room first, then the other: index 1 gives the order 1, 0.
        const std::uint32_t from = k == 0 ? index : 1 - index;
        CData* oldest = ClassList(from).RemoveHead();
        if (!oldest) continue;
        m_budgetDropped[from].fetch_add(1, std::memory_order_acq_rel);
        Log(ELogCategory::Driver, kTextDiscarded, kClassText[from], kTextClassFull,
            unsigned{oldest->GetObjectType()}, static_cast<unsigned>(oldest->GetIOA()),
            FormatValue(oldest->GetValue()).c_str());
        delete oldest;
        return true;
    }
    return false;
}

// Takes ownership of the item in every case. A budget place is reserved before the item enters the
// list, because the owner gives one back whenever an item leaves; adding first could give back a
// place not yet taken.
bool CMasterStation::AppendToClassList(std::uint32_t index, CData* item, bool atHead)
{
    // The budget: make room from this station's own lists, oldest first; refuse when the other
    // stations of the host hold it all.
    constexpr int kAttempts = 4;
    bool reserved = m_budget->TryTake();
    // Another station can take the freed place before TryTake runs again. The limit on attempts
    // bounds how many of its own items this station gives up for one new item, at most four.
    for (int attempt = 0; !reserved && attempt < kAttempts; ++attempt) {
        if (!FreeOneForBudget(index)) break;
        reserved = m_budget->TryTake();
    }
    // The item has entered no list and holds no place, so it is reported straight to the station
    // below. Going through the list owner would give back a place that belongs to another item.
    if (!reserved) {
        m_budgetRefused[index].fetch_add(1, std::memory_order_acq_rel);
        Log(ELogCategory::Driver, kTextDiscarded, kClassText[index], kTextClassFull,
            unsigned{item->GetObjectType()}, static_cast<unsigned>(item->GetIOA()),
            FormatValue(item->GetValue()).c_str());
        // A dropped last item of a block ends its block as a sent one does.
        OnItemSent(item);
        delete item;
        return false;
    }
    // Once in the list the item is the I/O thread's, which may send and free it at once.
    const bool interrogation = index == 1 && IsInterrogationItem(*item);
    CDataQueue& list = ClassList(index);
    if (atHead) {
        list.AddHead(item);
    } else {
        list.AddTail(item);
    }
    m_queued[index].fetch_add(1, std::memory_order_acq_rel);
    if (interrogation) m_class2Interrogation.fetch_add(1, std::memory_order_acq_rel);
    // The cap, linked or not: the oldest go. Interrogation answers do not count against it.
    const std::size_t cap =
        m_cap.load(std::memory_order_acquire) + (index == 1 ? m_class2Interrogation.load(std::memory_order_acquire) : 0);
    // For class 2 the limit moves with the interrogation items held: a cap of 65536 with 1000 such
    // items allows 66536 items, so a long answer does not push out ordinary events.
    if (list.GetCount() > cap) {
        CDropCounterScope count(m_capDropped[index]);
        list.TrimTo(*this, cap, kClassText[index], kTextClassFull);
    }
    return true;
}

bool CMasterStation::IsInterrogationItem(const CData& item)
{
    constexpr std::uint8_t kInterrogated = 20;
    constexpr std::uint16_t kInterrogationCommand = 100;
    // The type is tested as well as the cause because the interrogation command itself, such as
    // its confirmation or termination, travels with a cause other than 20.
    return item.DataUnitId().cot == kInterrogated || item.GetObjectType() == kInterrogationCommand;
}

HRESULT CMasterStation::AddInterrogationAnswer(CData* item)
{
    // A null item is answered as a failed allocation, so a caller can pass on the result of a
    // non-throwing new without testing it.
    if (!item) return E_OUTOFMEMORY;
    if (!Encodes(*item)) {
        Log(ELogCategory::Driver, kTextNotEncodable, kClassText[1], unsigned{item->GetObjectType()},
            static_cast<unsigned>(item->GetIOA()));
        m_encodeRefused.fetch_add(1, std::memory_order_acq_rel);
        delete item;
        return kIECErrBadValue;
    }
    // Unlike AddClassEvent, this path applies no offline rule; only the budget can refuse the item
    // here.
    if (!AppendToClassList(1, item, false)) return 1;
    Wake();
    return 0;
}

int CMasterStation::ClassIndexOf(const CDataQueue& list) const
{
    // Compares addresses, so a temporary queue with the same contents counts as another list and
    // gets neither cap nor budget.
    if (&list == &m_class1) return 0;
    if (&list == &m_class2) return 1;
    return -1;
}

bool CMasterStation::AddToList(CDataQueue& list, CData* item, bool atHead)
{
    const int index = ClassIndexOf(list);
    if (index >= 0) return AppendToClassList(static_cast<std::uint32_t>(index), item, atHead);
    // A list that refuses the item does not own it, so it is deleted here. Callers must not touch
    // the item after this call, whatever the result.
    if (atHead ? list.AddHead(item) : list.AddTail(item)) return true;
    delete item;
    return false;
}

void CMasterStation::QueueNewData(CDataQueue& list, std::uint8_t cot, std::uint16_t typeId, std::uint32_t ioa,
                                  std::uint32_t value, bool atHead)
{
    CData* item = new (std::nothrow) CData(*this, GetRecord(), cot, typeId, ioa, value);
    if (!item) return;
    // An item without a value could not be built and is deleted before a list or the budget has
    // seen it.
    if (!item->GetValue()) {
        delete item;
        return;
    }
    item->SetObjectType(typeId);
    AddToList(list, item, atHead);
    Wake();
}

HRESULT CMasterStation::QueueCopyWithCot(const CData& item, CDataQueue& list, std::uint8_t cot, const char* text)
{
    CData* copy = new (std::nothrow) CData(item);
    if (!copy) {
        Log(ELogCategory::Driver, kTextOutOfMemory, text ? text : "");
        return E_OUTOFMEMORY;
    }
    // The cause is set before the copy is added, because AppendToClassList reads it to tell
    // interrogation items: a copy given cause 20 does not count against the class 2 cap.
    copy->DataUnitId().cot = cot;
    // 1: refused by the budget (logged and counted there).
    return AddToList(list, copy, false) ? 0 : 1;
}

void CMasterStation::RequeueAtHead(std::uint32_t classNumber, CDataQueue& items)
{
    if (classNumber != kClass1 && classNumber != kClass2) return;
    const std::uint32_t index = classNumber - 1;
    CDataQueue& list = ClassList(index);
    // Newest first to the head, so the oldest ends first. The items are no new events: neither
    // the cap nor the budget refuses them.
    std::vector<CData*> taken;
    {
        // The pointers are copied out under the lock and removed afterwards, since Remove changes
        // the list that would be walked.
        CDataQueueLock hold(items);
        taken.assign(items.GetList().begin(), items.GetList().end());
    }
    for (CData* item : taken) items.Remove(item);
    // Walks backwards because each item goes in front of the previous one: for A, B, C it adds C,
    // then B, then A, and the list begins A, B, C again.
    for (auto at = taken.rbegin(); at != taken.rend(); ++at) {
        // The place was given back when the item was taken for sending. Take has no limit test, so
        // the count can pass the limit for a while, and TryTake refuses new items until it has
        // fallen again.
        m_budget->Take(1);
        list.AddHead(*at);
    }
    if (!taken.empty()) Wake();
}

// Rewrites the items in place to the type in the first column of their family row. Types without a
// row, already of that type, or whose row has 0 there stay as they are.
void CMasterStation::StripTimeTags(CDataQueue& list)
{
    CDataQueueLock hold(list);
    const SIECTypeFamilyTable& families = GetTypeFamilies();
    for (CData* item : list.GetList()) {
        const SIECTypeFamily* row = families.Find(item->GetObjectType());
        if (!row || item->GetObjectType() == row->typeIds[0] || row->typeIds[0] == 0) continue;
        item->SetObjectType(row->typeIds[0]);
        // Both type fields must change together: PackSequence groups by the data unit's type,
        // while Encodes and the family lookup use the object type.
        item->DataUnitId().typeId = static_cast<std::uint8_t>(row->typeIds[0]);
    }
}

// --- Sending side ---

bool CMasterStation::TakeClassData(CDataQueue& out, std::uint32_t classes, std::uint32_t* takenFrom)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = GetHost().GetConfig();
    const bool class1MayRespond2 = table.Class1MayRespondClass2.IsSet(config);
    const bool class2MayRespond1 = table.Class2MayRespondClass1.IsSet(config);
    std::uint32_t from = 0;
    // Cleared first, so the early return below also leaves 0 with the caller.
    if (takenFrom) *takenFrom = 0;
    if (out.IsBorrowed()) return false;
    SDeferral deferral{this, {}};
    try {
        // One ASDU takes at most 127 items from the list, so with this reserve the owner's
        // push_back allocates nothing while both locks are held.
        deferral.items.reserve(kMaxObjects);
    } catch (const std::bad_alloc&) {
        // The relay reports at once what it cannot defer.
    }
    {
        // Declared before the locks and so destroyed after them: the deferral covers the whole
        // time they are held. Class 1 is locked before class 2, the order the station uses
        // throughout.
        CDeferralScope defer(deferral);
        CDataQueueLock hold1(m_class1);
        CDataQueueLock hold2(m_class2);
        const bool has1 = !m_class1.IsEmpty();
        const bool has2 = !m_class2.IsEmpty();
        const CData* head2 = has2 ? m_class2.GetHead() : nullptr;
        // This holds even for a request for class 1 alone while class 1 has data and the setting
        // for answering with class 2 is off.
        if (head2 && head2->DataUnitId().typeId == kTypeEndOfInitialisation && (classes & kBothClasses) != 0) {
            // The end of initialisation leaves before any other data.
            from = kClass2;
        } else if ((classes & kClass1) != 0) {
            // A request for both classes also comes here, so class 1 goes first. A request for
            // class 1 alone gets class 2 data only when class 1 is empty and the setting allows
            // it.
            if (has1) {
                from = kClass1;
            } else if (has2 && ((classes & kClass2) != 0 || class1MayRespond2)) {
                from = kClass2;
            }
        } else if (classes == kClass2) {
            if (has2) {
                from = kClass2;
            } else if (has1 && class2MayRespond1) {
                from = kClass1;
            }
        }
        if (from != 0) {
            CDataQueue& source = ClassList(from - 1);
            // PackSequence takes over first and may pull further matching items out of the same
            // source list.
            if (CData* first = source.RemoveHead()) PackSequence(first, out, source);
        }
    }
    // Reported after both list locks are left: OnItemSent takes the scan lock.
    for (CData* item : deferral.items) OnItemSent(item);
    // Judged by what reached out, not by the choice made above, so a class is named only when
    // there are items to send.
    if (takenFrom) *takenFrom = out.IsEmpty() ? 0 : from;
    return !out.IsEmpty();
}

// Subtracts the link overhead and then the data unit identifier. For 104 with a packet size of
// 255, two-octet cause and two-octet common address: min(253, 253) - 4 = 249, less 2 + 2 + 2,
// leaves 243. The result can be negative, and PackSequence copes with that.
int CMasterStation::ComputeRoom(std::int32_t protocol, std::int32_t maxPacketSize, const SIECFieldSizes& sizes)
{
    const bool is104 = protocol == static_cast<std::int32_t>(EIECProtocol::Master104) ||
                       protocol == static_cast<std::int32_t>(EIECProtocol::Slave104);
    int room = 0;
    if (is104) {
        room = std::min(maxPacketSize - kApciStartOctets, kMax104Apdu) - kApciControlOctets;
    } else {
        room = std::min(maxPacketSize - kFt12FrameOctets, kFt12MaxLength) - kFt12ControlOctets -
               static_cast<int>(sizes.linkAddressOctets);
    }
    // A negative common address size means that it is as long as the link address.
    const int commonOctets =
        sizes.commonAddressOctets >= 0 ? sizes.commonAddressOctets : static_cast<int>(sizes.linkAddressOctets);
    return room - (kTypeAndVsqOctets + static_cast<int>(sizes.cotOctets) + commonOctets);
}

void CMasterStation::PackSequence(CData* first, CDataQueue& out, CDataQueue& source)
{
    if (!first) return;
    const std::uint8_t type = first->DataUnitId().typeId;
    const SIECTypeInfo& info = GetHost().GetTypeInfo(type);
    const int objectSize = static_cast<int>(GetHost().GetInfoObjectSize(*first));
    // Set before the early returns below, which leave an ASDU of just this one object.
    first->DataUnitId().vsq = 1;
    if (!out.AddTail(first)) {
        delete first;
        return;
    }
    if (source.IsEmpty() || !info.Has(EIECTypeFlag::MultipleObjects) || info.Has(EIECTypeFlag::NoAddress) ||
        objectSize == 0) {
        return;
    }

    const SIECFieldSizes& sizes = GetHost().GetFieldSizes();
    const int maxPacket = static_cast<int>(SIECPropertyTable::Get().MaxPacketSize.GetNumber(GetHost().GetConfig()));
    const int room = ComputeRoom(GetHost().GetProtocol(), maxPacket, sizes);
    const int ioaOctets = static_cast<int>(sizes.ioaOctets);
    // A sequence carries one address for all objects, a list one for each. With room 243, three
    // address octets and objects of 4 octets, a sequence fits (243 - 3) / 4 = 60 and a list 243 /
    // 7 = 34. The lower bound of 1 lets the first item go even when the room is too small.
    const int fitSeq = std::clamp((room - ioaOctets) / objectSize, 1, kMaxObjects);
    const int fitList = std::clamp(room / (ioaOctets + objectSize), 1, kMaxObjects);

    // TakeClassData already holds this lock on the same thread, so the lock must allow being taken
    // again.
    CDataQueueLock hold(source);
    const std::uint8_t cot = first->DataUnitId().cot;
    int have = 1;
    int seq = 1;
    bool runOpen = true;
    for (const CData* item : source.GetList()) {
        // Counting on once both counts exceed what one ASDU holds changes nothing but the time: a
        // long answer of one cause (an interrogation) would be walked whole for every ASDU.
        if (have > fitList && (!runOpen || seq > fitSeq)) break;
        // Another cause ends the search, but another type is only skipped. Items of the same type
        // can therefore overtake items of other types, but not an item with a different cause.
        if (item->DataUnitId().cot != cot) break;
        if (item->DataUnitId().typeId != type) continue;
        ++have;
        // The run needs addresses rising by one from the first item. After 100, the items 101,
        // 102, 200, 103 give seq 3 and have 5: the gap closes the run for good, so 103 counts only
        // for the list.
        if (runOpen && item->GetIOA() == first->GetIOA() + static_cast<std::uint32_t>(seq)) {
            ++seq;
        } else {
            runOpen = false;
        }
    }
    const int useSeq = std::min(seq, fitSeq);
    const int useList = std::min(have, fitList);
    std::uint8_t vsq = 0;
    // The form that moves more items wins, and a tie goes to the sequence. With the fits 60 and
    // 34, a run of 60 goes as a sequence of 60; for a type without the sequence flag, 34 go as a
    // list.
    if (useSeq >= useList && info.Has(EIECTypeFlag::Sequence)) {
        vsq = static_cast<std::uint8_t>(useSeq | SIECDataUnitId::kSequenceBit);
    } else {
        vsq = static_cast<std::uint8_t>(useList);
    }
    Log(ELogCategory::Driver, kTextSequence, unsigned{type}, unsigned{cot}, fitSeq, fitList, seq, have, useSeq,
        useList, unsigned{static_cast<std::uint8_t>(vsq & SIECDataUnitId::kCountMask)},
        unsigned{static_cast<std::uint8_t>(vsq & SIECDataUnitId::kSequenceBit)});
    // Only the first item's VSQ is set; it speaks for the whole ASDU.
    first->DataUnitId().vsq = vsq;

    const std::size_t count = vsq & SIECDataUnitId::kCountMask;
    std::vector<CData*> moving;
    for (CData* item : source.GetList()) {
        // The 1 is the first item, already in out. The same tests as in the count are repeated so
        // that the same items are picked; for a sequence these are the unbroken run from the
        // start.
        if (1 + moving.size() >= count) break;
        if (item->DataUnitId().cot != cot) break;
        if (item->DataUnitId().typeId != type) continue;
        moving.push_back(item);
    }
    // Moved after the walk, because removing an item during it would upset the iteration.
    for (CData* item : moving) {
        if (!source.Remove(item)) continue;
        if (!out.AddTail(item)) delete item;
    }
}

std::uint8_t CMasterStation::GetAcdBit() const
{
    // Looks at the list at the time of the call, so it should be asked after the data for the
    // answer has been taken. Waiting class 2 data does not set the bit.
    return m_class1.IsEmpty() ? 0 : kAcdBit;
}

void CMasterStation::OnBuildFailed(const CDataQueue& items)
{
    // Needs the items still in the queue to name their type; an empty queue is logged as type 0
    // with 0 objects.
    const CData* first = items.GetHead();
    m_buildFailures.fetch_add(1, std::memory_order_acq_rel);
    Log(ELogCategory::Driver, kTextBuildFailed, first ? unsigned{first->DataUnitId().typeId} : 0u,
        static_cast<unsigned>(items.GetCount()));
}

SClassBufferStats CMasterStation::GetClassBufferStats() const
{
    SClassBufferStats stats;
    for (std::uint32_t k = 0; k < 2; ++k) {
        // The counters are read one by one without a common lock, so while other threads queue
        // items the figures may not add up exactly.
        stats.queued[k] = m_queued[k].load(std::memory_order_acquire);
        stats.capDropped[k] = m_capDropped[k].load(std::memory_order_acquire);
        stats.budgetDropped[k] = m_budgetDropped[k].load(std::memory_order_acquire);
        stats.budgetRefused[k] = m_budgetRefused[k].load(std::memory_order_acquire);
        stats.offlineDropped[k] = m_offlineDropped[k].load(std::memory_order_acquire);
        stats.offlineRefused[k] = m_offlineRefused[k].load(std::memory_order_acquire);
    }
    stats.items[0] = m_class1.GetCount();
    stats.items[1] = m_class2.GetCount();
    stats.encodeRefused = m_encodeRefused.load(std::memory_order_acquire);
    stats.buildFailures = m_buildFailures.load(std::memory_order_acquire);
    return stats;
}
