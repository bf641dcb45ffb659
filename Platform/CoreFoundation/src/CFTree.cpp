/*
 * Keeps ordered trees of reference-counted nodes, each carrying a caller-defined context. A parent
 * owns one reference to each child, while the child's link back to the parent is a plain pointer,
 * so both sides must change together. Append and prepend pass through mayAdopt and then adopt;
 * removal clears the link before giving up the reference. A node thus has at most one parent, and
 * no node can be its own ancestor.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFTree.h>

#include <algorithm>
#include <vector>

struct __CFTree : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFTree");
        return id;
    }
    explicit __CFTree(const CFTreeContext* context)
        : cf::Object(staticTypeID())
    {
        setContext(context);
    }
    // Children that others still hold live on as roots; without the detaching here their m_parent
    // would dangle.
    ~__CFTree() override
    {
        removeAllChildren();
        if (m_context.release && m_context.info)
            m_context.release(m_context.info);
    }

    void setContext(const CFTreeContext* context)
    {
        // The new info is retained before the old is released, so setting the same info again
        // cannot free it in between. What retain returns is what gets stored.
        CFTreeContext old = m_context;
        m_context = context ? *context : CFTreeContext { 0, nullptr, nullptr, nullptr, nullptr };
        if (m_context.retain && m_context.info)
            m_context.info = const_cast<void*>(m_context.retain(m_context.info));
        if (old.release && old.info)
            old.release(old.info);
    }

    void removeAllChildren()
    {
        std::vector<__CFTree*> children;
        // Empties the list first, so release callbacks that reach back into this node find no
        // half-removed children.
        children.swap(m_children);
        for (__CFTree* child : children) {
            child->m_parent = nullptr;
            child->release();
        }
    }

    bool mayAdopt(const __CFTree* child) const
    {
        if (!child || child->m_parent)
            return false;
        // Walks up to the root: if A holds B, then B asked to adopt A meets A on the way and
        // refuses, which prevents a cycle.
        for (const __CFTree* t = this; t; t = t->m_parent)
            if (t == child)
                return false;
        return true;
    }

    void adopt(__CFTree* child, size_t index)
    {
        child->retain();
        child->m_parent = this;
        m_children.insert(m_children.begin() + std::ptrdiff_t(index), child);
    }

    size_t indexInParent() const
    {
        // Needs a non-null m_parent. The search is linear, so stepping through n siblings by
        // CFTreeGetNextSibling takes quadratic time.
        const auto& siblings = m_parent->m_children;
        return size_t(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
    }

    CFTreeContext m_context { 0, nullptr, nullptr, nullptr, nullptr };
    __CFTree* m_parent = nullptr;
    std::vector<__CFTree*> m_children;
};

namespace
{
__CFTree* tree(CFTreeRef ref)
{
    return cf::asMutable<__CFTree>(ref);
}
} // namespace

extern "C" {

CFTreeRef CFTreeCreate(CFAllocatorRef, const CFTreeContext* context)
{
    return new __CFTree(context);
}

void CFTreeGetContext(CFTreeRef ref, CFTreeContext* context)
{
    __CFTree* t = tree(ref);
    if (t && context)
        *context = t->m_context;
}

CFTreeRef CFTreeGetParent(CFTreeRef ref)
{
    __CFTree* t = tree(ref);
    return t ? t->m_parent : nullptr;
}

CFTreeRef CFTreeGetNextSibling(CFTreeRef ref)
{
    __CFTree* t = tree(ref);
    if (!t || !t->m_parent)
        return nullptr;
    const size_t next = t->indexInParent() + 1;
    return next < t->m_parent->m_children.size() ? t->m_parent->m_children[next] : nullptr;
}

CFTreeRef CFTreeGetFirstChild(CFTreeRef ref)
{
    __CFTree* t = tree(ref);
    return t && !t->m_children.empty() ? t->m_children.front() : nullptr;
}

CFTreeRef CFTreeGetRoot(CFTreeRef ref)
{
    __CFTree* t = tree(ref);
    while (t && t->m_parent)
        t = t->m_parent;
    return t;
}

CFIndex CFTreeGetChildCount(CFTreeRef ref)
{
    __CFTree* t = tree(ref);
    return t ? CFIndex(t->m_children.size()) : 0;
}

CFTreeRef CFTreeGetChildAtIndex(CFTreeRef ref, CFIndex idx)
{
    __CFTree* t = tree(ref);
    if (!t || idx < 0 || size_t(idx) >= t->m_children.size())
        return nullptr;
    return t->m_children[size_t(idx)];
}

void CFTreeAppendChild(CFTreeRef ref, CFTreeRef newChild)
{
    __CFTree* t = tree(ref);
    __CFTree* child = tree(newChild);
    if (t && t->mayAdopt(child))
        t->adopt(child, t->m_children.size());
}

void CFTreePrependChild(CFTreeRef ref, CFTreeRef newChild)
{
    __CFTree* t = tree(ref);
    __CFTree* child = tree(newChild);
    if (t && t->mayAdopt(child))
        t->adopt(child, 0);
}

void CFTreeRemove(CFTreeRef ref)
{
    __CFTree* t = tree(ref);
    if (!t || !t->m_parent)
        return;
    auto& siblings = t->m_parent->m_children;
    // Erases while m_parent is still set, since indexInParent reads it. The release comes last
    // because it may destroy the node.
    siblings.erase(siblings.begin() + std::ptrdiff_t(t->indexInParent()));
    t->m_parent = nullptr;
    t->release();
}

void CFTreeRemoveAllChildren(CFTreeRef ref)
{
    if (__CFTree* t = tree(ref))
        t->removeAllChildren();
}

} // extern "C"
