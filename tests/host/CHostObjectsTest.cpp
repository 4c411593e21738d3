// The host's small objects: the host object with its registry, the import recorder and the
// callback sink.
#include "host/CCacheSink.h"
#include "host/CHostObject.h"
#include "host/CImportRecorder.h"

#include "kit/CInterfaceImpl.h"
#include "kit/IIOThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A stand-in for an object the driver registers: counts its references.
class CCountedObject final : public CInterfaceImpl<IUnknown> {
public:
    static std::atomic<int> s_alive;
    CCountedObject() { ++s_alive; }

private:
    // Private, so that a test can neither delete an object nor place one on the stack. s_alive
    // falls only when the last Release destroys the object through the virtual destructor, which
    // makes the counter a check for leaked references.
    ~CCountedObject() override { --s_alive; }
};
std::atomic<int> CCountedObject::s_alive{0};

TEST(CHostObjectTest, OffersTheRegistryOnlyWhenAsked)
{
    for (bool offer : {true, false}) {
        SCOPED_TRACE(offer);
        TComPtr<CHostObject> host = CHostObject::Create(offer);
        ASSERT_TRUE(host);
        IIOServiceProvider* provider = nullptr;
        const HRESULT hr = host->AsUnknown()->QueryInterface(IID_IIOServiceProvider, reinterpret_cast<void**>(&provider));
        // Without the registry the host answers as if it did not know the interface, and the
        // pointer stays null.
        EXPECT_EQ(hr, offer ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(provider != nullptr, offer);
        // A successful QueryInterface adds a reference that belongs to the caller.
        if (provider) provider->Release();
        IUnknown* unknown = nullptr;
        EXPECT_EQ(host->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        unknown->Release();
        EXPECT_EQ(host->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }
}

TEST(CHostObjectTest, RegistryKeepsOneReferenceAndReleasesIt)
{
    TComPtr<CHostObject> host = CHostObject::Create(true);
    {
        // Attach takes over the reference the new object starts with and adds none. At the end of
        // the block that reference is gone, so an object still alive is held by the registry.
        auto object = TComPtr<CCountedObject>::Attach(new CCountedObject);
        EXPECT_EQ(host->RegisterService(SID_IIOThreadPool, object.Get()), S_OK);
        // A null object is refused and leaves the registration under this id as it was, as the two
        // checks after the block show.
        EXPECT_EQ(host->RegisterService(SID_IIOThreadPool, nullptr), E_POINTER);
    }
    EXPECT_EQ(CCountedObject::s_alive, 1); // the registry holds it
    EXPECT_TRUE(host->HasService(SID_IIOThreadPool));

    IUnknown* found = nullptr;
    EXPECT_EQ(host->QueryService(SID_IIOThreadPool, IID_IUnknown, reinterpret_cast<void**>(&found)), S_OK);
    ASSERT_NE(found, nullptr);
    found->Release();
    // An id that was not registered gives E_FAIL, unlike E_NOINTERFACE for a registered object
    // without the interface. found still has the pointer released above, so the null check after
    // this proves that QueryService clears it.
    EXPECT_EQ(host->QueryService(IID_IIOServiceProvider, IID_IUnknown, reinterpret_cast<void**>(&found)), E_FAIL);
    EXPECT_EQ(found, nullptr);
    // Asking the registered object for an interface it lacks gives its own answer.
    EXPECT_EQ(host->QueryService(SID_IIOThreadPool, IID_IIOThreadPool, reinterpret_cast<void**>(&found)),
              E_NOINTERFACE);

    // A second registration under the same id replaces and releases the first.
    {
        auto second = TComPtr<CCountedObject>::Attach(new CCountedObject);
        EXPECT_EQ(host->RegisterService(SID_IIOThreadPool, second.Get()), S_OK);
    }
    // Two objects were made. A count of 1 means that the first was released when the second took
    // its place.
    EXPECT_EQ(CCountedObject::s_alive, 1);
    EXPECT_EQ(host->RevokeService(SID_IIOThreadPool), S_OK);
    EXPECT_EQ(host->RevokeService(SID_IIOThreadPool), S_FALSE);
    EXPECT_EQ(CCountedObject::s_alive, 0);
    // The refused null registration is not counted, nor is the second revocation, which found
    // nothing and gave S_FALSE.
    EXPECT_EQ(host->RegisterCount(), 2u);
    EXPECT_EQ(host->RevokeCount(), 1u);

    auto third = TComPtr<CCountedObject>::Attach(new CCountedObject);
    host->RegisterService(SID_IIOThreadPool, third.Get());
    // Gives up the test's own reference first, so that the registry has the last one and RevokeAll
    // has to destroy the object.
    third.Reset();
    host->RevokeAll();
    EXPECT_EQ(CCountedObject::s_alive, 0);
    EXPECT_EQ(host->ServiceCount(), 0u);
}

// Starts from a blank record of the kind, so tests set just the fields they are about. The null
// defaults let a test leave a text out, which the recorder has to accept.
SIOImportItem Item(EIOImportKind kind, const char* name, const char* text = nullptr, const char* itemText = nullptr)
{
    SIOImportItem item = SIOImportItem::Blank(kind);
    item.m_name = name;
    item.m_text = text;
    item.m_itemText = itemText;
    return item;
}

TEST(CImportRecorderTest, RecordsATreeAndCountsChildTargets)
{
    TComPtr<CImportRecorder> root = CImportRecorder::Create();
    ASSERT_TRUE(root);
    IIOImportTarget* folder = nullptr;
    SIOImportItem talvik = Item(EIOImportKind::Folder, "Talvik", "Talvik specific tags");
    // For a folder or a block tag AddItem hands out a child target with a reference for the
    // caller; the items added to that target become the children of the entry.
    ASSERT_EQ(root->AddItem(&talvik, &folder, 0), S_OK);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(root->LiveChildTargets(), 1);

    IIOImportTarget* block = nullptr;
    SIOImportItem events = Item(EIOImportKind::BlockTag, "IO.TalvikEvent", "", "IO.TalvikEvent");
    events.m_elementCount = 4;
    events.m_access = kImportAccessNotWritable;
    ASSERT_EQ(folder->AddItem(&events, &block, 0), S_OK);
    ASSERT_NE(block, nullptr);
    SIOImportItem element = Item(EIOImportKind::BlockElement, "EventType");
    element.m_elementCount = 0;
    // Starts from a pointer that is not null, so that an output left unwritten would show. The
    // address is only compared, never called through.
    IIOImportTarget* none = reinterpret_cast<IIOImportTarget*>(&element); // must be cleared
    ASSERT_EQ(block->AddItem(&element, &none, 0), S_OK);
    EXPECT_EQ(none, nullptr);
    SIOImportItem tag = Item(EIOImportKind::Tag, "IO.WorkOnline", nullptr, "IO.WorkOnline");
    ASSERT_EQ(folder->AddItem(&tag, nullptr, 0), S_OK);

    // Refused: no record, a record of another size, an unknown kind.
    EXPECT_EQ(folder->AddItem(nullptr, nullptr, 0), E_POINTER);
    // A copy of the accepted tag with one field changed, so nothing else can be the reason for the
    // refusal.
    SIOImportItem wrongSize = tag;
    wrongSize.m_size = 68 + 1;
    EXPECT_EQ(folder->AddItem(&wrongSize, nullptr, 0), E_INVALIDARG);
    SIOImportItem wrongKind = tag;
    wrongKind.m_kind = 2;
    EXPECT_EQ(folder->AddItem(&wrongKind, nullptr, 0), E_INVALIDARG);
    // The items were refused by the folder, yet the root has the count, so it covers the whole
    // tree. The null record is not in it: three refusals, two counted.
    EXPECT_EQ(root->RefusedItems(), 2u);

    block->Release();
    folder->Release();
    EXPECT_EQ(root->LiveChildTargets(), 0);

    // Read after both child targets are gone: what they recorded belongs to the root's tree and
    // outlives them.
    const std::vector<SImportEntry> entries = root->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Talvik");
    EXPECT_EQ(entries[0].text, "Talvik specific tags");
    ASSERT_EQ(entries[0].children.size(), 2u);
    const SImportEntry& e = entries[0].children[0];
    EXPECT_EQ(e.kind, EIOImportKind::BlockTag);
    EXPECT_EQ(e.itemText, "IO.TalvikEvent");
    EXPECT_EQ(e.elementCount, 4);
    EXPECT_EQ(e.access, kImportAccessNotWritable);
    ASSERT_EQ(e.children.size(), 1u);
    EXPECT_EQ(e.children[0].name, "EventType");
    EXPECT_EQ(entries[0].children[1].text, ""); // a null text is recorded as empty
}

TEST(CCacheSinkTest, QueuesCopiesInOrderAndDropsTheOldestWhenFull)
{
    // With room for 3, the values 100 to 104 and the empty one make 6 received. 100, 101 and 102
    // are dropped, which leaves 103, 104 and the empty value in that order.
    TComPtr<CCacheSink> sink = CCacheSink::Create(3);
    ASSERT_TRUE(sink);
    for (std::uint32_t i = 0; i < 5; ++i) {
        ReleaseHeldHVALUE v(hvCreate());
        ASSERT_TRUE(hvSetU32(v.Get(), 100 + i));
        ASSERT_TRUE(hvSetTimeStampR64(v.Get(), 1000.0 + i));
        EXPECT_EQ(sink->OnTagValue(7, v.Get(), 1), S_OK);
        ASSERT_TRUE(hvSetU32(v.Get(), 0)); // the sink keeps its own copy
    }
    EXPECT_EQ(sink->OnTagValue(8, HVALUE{}, 1), S_OK); // no value (link lost)
    EXPECT_EQ(sink->ReceivedCount(), 6u);
    EXPECT_EQ(sink->DroppedCount(), 3u);
    std::vector<SCallbackValue> values = sink->Drain();
    ASSERT_EQ(values.size(), 3u);
    std::uint32_t n = 0;
    ASSERT_TRUE(hvGetU32(values[0].value.Get(), &n));
    EXPECT_EQ(n, 103u);
    EXPECT_EQ(hvGetTimeStamp(values[0].value.Get()), 1003.0);
    EXPECT_EQ(values[1].callbackId, 7u);
    EXPECT_EQ(values[2].callbackId, 8u);
    EXPECT_FALSE(values[2].value);
    // Drain moves the queue out, so nothing is left for a second call.
    EXPECT_EQ(sink->QueuedCount(), 0u);
}

TEST(CCacheSinkTest, WaitForCountSeesValuesFromAnotherThread)
{
    TComPtr<CCacheSink> sink = CCacheSink::Create();
    // A timeout of zero only looks at the count and returns false at once.
    EXPECT_FALSE(sink->WaitForCount(1, std::chrono::milliseconds(0)));
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i) {
            ReleaseHeldHVALUE v(hvCreate());
            hvSetI32(v.Get(), i);
            sink->OnTagValue(1, v.Get(), 1);
        }
    });
    // Not an ASSERT: leaving the test here would destroy a thread that was not joined, which ends
    // the whole program through std::terminate.
    EXPECT_TRUE(sink->WaitForCount(50, std::chrono::milliseconds(10000)));
    producer.join();
    const std::vector<SCallbackValue> values = sink->Drain();
    ASSERT_EQ(values.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        // -1 is never sent, so a value that cannot be read fails the comparison instead of passing
        // with the number of the round before.
        std::int32_t n = -1;
        hvGetI32(values[static_cast<std::size_t>(i)].value.Get(), &n);
        EXPECT_EQ(n, i);
    }
}

} // namespace
