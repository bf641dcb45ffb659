#include "XLnode.h"

#include "FLpool.h"

#include <cstdlib>
#include <new>

namespace Glimmard
{

namespace
{

FLmem& nodePool()
{
    static FLmem pool(sizeof(XLnode), 1024);
    return pool;
}

} // namespace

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
    }
    return node;
}

void XLaddChild(XLnode* node, XLnode* child)
{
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

void freeNode(XLnode* node)
{
    if (!node)
        return;
    for (std::uint32_t i = XLchildCount(node); i > 0; --i)
        freeNode(node->children[i - 1]);
    void* children = node->children;
    XLarrayRelease(XLpool::Pointers, &children);
    if (node->ownsValue) {
        if (node->type == kXLvector)
            XLfreeVectorCell(reinterpret_cast<XLvectorCell*>(node->value));
        else if (node->type == kXLstring || node->type == kXLimage)
            std::free(reinterpret_cast<char*>(node->value));
    }
    if (node->holder) {
        freeNode(node->holder->tree);
        delete node->holder;
    }
    void* arguments = node->nativeArguments;
    XLarrayRelease(XLpool::Pointers, &arguments);
    node->~XLnode();
    nodePool().free(node, sizeof(XLnode));
}

} // namespace Glimmard
