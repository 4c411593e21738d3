#pragma once
// The host's import target: records every browse entry the driver adds (IIOImportTags::ImportTags)
// as a tree. Folders and block tags hand out child targets for their contents; each child target
// is a small object of its own, and LiveChildTargets tells whether the driver released them all.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOImportTarget.h"
#include "kit/IOCom.h"
#include "kit/SIOImportItem.h"
#include "kit/TComPtr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One recorded entry with the entries added into it.
struct SImportEntry {
    EIOImportKind kind = EIOImportKind::Folder;
    std::string name;
    std::string text;
    std::string itemText;
    std::uint32_t access = 0;
    std::uint16_t elementCount = 0; // element count of a block tag, index of a block element
    std::vector<SImportEntry> children;
};

class CImportRecorder final : public CInterfaceImpl<IIOImportTarget> {
public:
    // A new root target (one reference); null when out of memory.
    static TComPtr<CImportRecorder> Create();

    // Records the entry. Null item E_POINTER; a record of the wrong size or an unknown kind
    // E_INVALIDARG (nothing recorded). Folders and block tags give a child target when child is
    // not null; other entries set *child to null.
    HRESULT AddItem(const SIOImportItem* item, IIOImportTarget** child, std::uint32_t flags) override;

    // A copy of everything recorded below this target.
    std::vector<SImportEntry> Entries() const;
    // Child targets handed out and not yet released (over the whole tree).
    std::int32_t LiveChildTargets() const;
    // Entries refused by AddItem (over the whole tree).
    std::uint32_t RefusedItems() const;

private:
    struct SNode {
        SImportEntry entry; // children of entry unused: they live in nodes
        std::vector<std::unique_ptr<SNode>> children;
    };
    struct STree {
        std::mutex lock;
        SNode root;
        std::atomic<std::int32_t> liveChildren{0};
        std::atomic<std::uint32_t> refused{0};
    };

    CImportRecorder(std::shared_ptr<STree> tree, SNode* node, bool isChild);
    ~CImportRecorder() override;
    static void Copy(const SNode& node, std::vector<SImportEntry>& out);

    std::shared_ptr<STree> m_tree;
    SNode* m_node; // in m_tree, which outlives every target of it
    const bool m_isChild;
};
