/*
 * Makes, links and frees the nodes of expression trees, and measures how much stack a recursive
 * walk may use. Nodes come from one pool and their child arrays from the pointer pool, so a tree
 * must be released with freeNode, not delete. freeNode and XLforgetTokenTexts walk with a heap
 * list and also enter the trees kept in expression holders.
 */
#include "XLnode.h"

#include "FLpool.h"

#include <cstdlib>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <pthread.h>

namespace Glimmard
{

namespace
{

void freeOne(XLnode* node);

FLmem& nodePool()
{
    static FLmem pool(sizeof(XLnode), 1024);
    return pool;
}

// Half the thread's stack, held between 256 KiB and 4 MiB: an 8 MiB stack gives 4 MiB, a 1 MiB
// stack 512 KiB. A failed query leaves 0 bytes and so gives 256 KiB.
std::size_t recursionBudget()
{
    std::size_t stackBytes = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        (void)pthread_attr_getstacksize(&attributes, &stackBytes);
        pthread_attr_destroy(&attributes);
    }
    constexpr std::size_t kMost = std::size_t(4) << 20;
    constexpr std::size_t kLeast = std::size_t(256) << 10;
    const std::size_t half = stackBytes / 2;
    return half > kMost ? kMost : half < kLeast ? kLeast : half;
}

// File names of places outlive the tokenizer that read them: run-time messages print them.
// Few distinct names occur (the script files and "expression"), so they are kept for good.
const char* persistentName(const char* name)
{
    if (!name)
        return nullptr;
    static auto* names = new std::unordered_set<std::string>;
    return names->insert(name).first->c_str();
}

} // namespace

std::uintptr_t XLstackLimit(const void* base)
{
    thread_local const std::size_t budget = recursionBudget();
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    // Subtracting a larger budget would wrap round to a huge limit, so the limit becomes 0
    // instead.
    return start > budget ? start - budget : 0;
}

bool XLstackExhausted(const void* base)
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < XLstackLimit(base);
}

XLnode* XLnewNode(int kind, const XLtoken* token)
{
    void* storage = nodePool().alloc(sizeof(XLnode));
    if (!storage)
        std::abort();
    auto* node = new (storage) XLnode;
    node->kind = kind;
    if (token) {
        node->token = *token;
        node->token.links[0] = node->token.links[1] = nullptr;
        node->token.place.file = persistentName(token->place.file);
    }
    return node;
}

// With children a, b and a new c, the append makes a, b, c; shifting from the end makes a, a, b;
// the first slot then takes c.
void XLprependChild(XLnode* node, XLnode* child)
{
    XLaddChild(node, child);
    for (std::uint32_t i = XLchildCount(node) - 1; i > 0; --i)
        node->children[i] = node->children[i - 1];
    node->children[0] = child;
}

void XLaddChild(XLnode* node, XLnode* child)
{
    // Growing may move the array, so the pointer is written back afterwards.
    void* children = node->children;
    auto* slot = static_cast<XLnode**>(XLarrayGrow(XLpool::Pointers, &children, 1));
    if (!slot)
        std::abort();
    *slot = child;
    node->children = static_cast<XLnode**>(children);
}

std::uint32_t XLchildCount(const XLnode* node)
{
    return XLarrayCount(node->children);
}

void XLforgetTokenTexts(XLnode* root)
{
    std::vector<XLnode*> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty()) {
        XLnode* node = pending.back();
        pending.pop_back();
        node->token.text = nullptr;
        for (std::uint32_t i = 0; i < XLchildCount(node); ++i)
            if (node->children[i])
                pending.push_back(node->children[i]);
        if (node->holder && node->holder->tree)
            pending.push_back(node->holder->tree);
    }
}

void freeNode(XLnode* root)
{
    if (!root)
        return;
    std::vector<XLnode*> pending { root };
    while (!pending.empty()) {
        XLnode* node = pending.back();
        pending.pop_back();
        // Children and the holder's tree are queued before freeOne destroys the only pointers to
        // them.
        for (std::uint32_t i = 0; i < XLchildCount(node); ++i)
            if (node->children[i])
                pending.push_back(node->children[i]); // the last child is freed first
        if (node->holder) {
            if (node->holder->tree)
                pending.push_back(node->holder->tree);
            delete node->holder;
        }
        freeOne(node);
    }
}

namespace
{

void freeOne(XLnode* node)
{
    void* children = node->children;
    XLarrayRelease(XLpool::Pointers, &children);
    // The type decides how an owned value is released, so it must match what was stored. For other
    // types, such as float, the flag has no effect.
    if (node->ownsValue) {
        if (node->type == kXLvector)
            XLfreeVectorCell(reinterpret_cast<XLvectorCell*>(node->value));
        else if (node->type == kXLstring || node->type == kXLimage)
            std::free(reinterpret_cast<char*>(node->value));
    }
    void* arguments = node->nativeArguments;
    XLarrayRelease(XLpool::Pointers, &arguments);
    node->~XLnode();
    nodePool().free(node, sizeof(XLnode));
}

} // namespace

} // namespace Glimmard
