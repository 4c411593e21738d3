/*
 * Records added entries as a tree of nodes and hands out a child target for a folder or block tag,
 * so that entries added to the child land under that node. The targets share one STree, which
 * holds the nodes, the lock and the counters and lives until the last target is gone, even when
 * the root target is released first.
 */
#include "host/CImportRecorder.h"

#include <new>

TComPtr<CImportRecorder> CImportRecorder::Create()
{
    std::shared_ptr<STree> tree(new (std::nothrow) STree);
    if (!tree) return {};
    // Taken before the call below, because the order in which arguments are evaluated is not fixed
    // and the tree may already have been moved from.
    SNode* root = &tree->root;
    return TComPtr<CImportRecorder>::Attach(new (std::nothrow) CImportRecorder(std::move(tree), root, false));
}

CImportRecorder::CImportRecorder(std::shared_ptr<STree> tree, SNode* node, bool isChild)
    : m_tree(std::move(tree)), m_node(node), m_isChild(isChild)
{
    // The root target is not counted, so the count returns to 0 once the child targets are all
    // released.
    if (m_isChild) m_tree->liveChildren.fetch_add(1);
}

CImportRecorder::~CImportRecorder()
{
    if (m_isChild) m_tree->liveChildren.fetch_sub(1);
}

HRESULT CImportRecorder::AddItem(const SIOImportItem* item, IIOImportTarget** child, std::uint32_t /*flags*/)
{
    if (child) *child = nullptr;
    if (!item) return E_POINTER;
    const auto kind = static_cast<EIOImportKind>(item->m_kind);
    const bool known = kind == EIOImportKind::Folder || kind == EIOImportKind::Tag ||
                       kind == EIOImportKind::BlockTag || kind == EIOImportKind::BlockElement;
    if (item->m_size != sizeof(SIOImportItem) || !known) {
        m_tree->refused.fetch_add(1);
        return E_INVALIDARG;
    }
    std::unique_ptr<SNode> node(new (std::nothrow) SNode);
    if (!node) return E_OUTOFMEMORY;
    node->entry.kind = kind;
    node->entry.name = item->m_name ? item->m_name : "";
    node->entry.text = item->m_text ? item->m_text : "";
    node->entry.itemText = item->m_itemText ? item->m_itemText : "";
    node->entry.access = item->m_access;
    node->entry.elementCount = item->m_elementCount;
    // The node sits in its own allocation, so this pointer stays valid after the move and while
    // the children vector grows.
    SNode* added = node.get();
    {
        // One lock guards the children of the whole tree, since targets of different nodes may be
        // used from different threads.
        std::lock_guard<std::mutex> guard(m_tree->lock);
        m_node->children.push_back(std::move(node));
    }
    if (child && (kind == EIOImportKind::Folder || kind == EIOImportKind::BlockTag)) {
        CImportRecorder* target = new (std::nothrow) CImportRecorder(m_tree, added, true);
        if (!target) return E_OUTOFMEMORY;
        *child = target; // its one reference goes to the caller
    }
    return S_OK;
}

void CImportRecorder::Copy(const SNode& node, std::vector<SImportEntry>& out)
{
    for (const auto& c : node.children) {
        SImportEntry e = c->entry;
        e.children.clear();
        Copy(*c, e.children);
        out.push_back(std::move(e));
    }
}

std::vector<SImportEntry> CImportRecorder::Entries() const
{
    std::vector<SImportEntry> out;
    // Held for the whole recursive copy, so the result shows the tree at one moment.
    std::lock_guard<std::mutex> guard(m_tree->lock);
    Copy(*m_node, out);
    return out;
}

std::int32_t CImportRecorder::LiveChildTargets() const
{
    return m_tree->liveChildren.load();
}

std::uint32_t CImportRecorder::RefusedItems() const
{
    return m_tree->refused.load();
}
