#pragma once
// A node of a parsed expression-language tree: created zeroed, owned by its parent. Words that
// hold pointers are pointer-sized.

#include "XLlex.h"
#include "XLscope.h"

#include <cstdint>

namespace Glimmard
{

struct XLnode;

// The parsed tree and the scope of a deferred expression, owned by its node.
struct XLexpressionHolder {
    XLnode* tree = nullptr;
    XLscope* scope = nullptr;
    XLword reserved = 0;
};

struct XLnode {
    std::int32_t kind = 0; // a node kind, or the token code of an operator or keyword
    std::int32_t control = 0; // children are not evaluated beforehand
    std::int32_t codePosition = 0;
    std::int32_t type = kXLfloat;
    std::int32_t ownsValue = 0; // value holds a string or vector cell the node allocated
    void* slot = nullptr; // a variable's values or string word, or a function record
    XLexpressionHolder* holder = nullptr; // allocated with new
    void** nativeArguments = nullptr; // counted, pointer pool
    XLword value = 0;
    XLtoken token; // the token current when the node was made, for messages
    XLnode** children = nullptr; // counted, pointer pool
    std::int32_t precedence = 0;
};

// A new zeroed node (type float) from the node pool, its token copied from token when given.
XLnode* XLnewNode(int kind, const XLtoken* token);
// Appends child to node's children.
void XLaddChild(XLnode* node, XLnode* child);
std::uint32_t XLchildCount(const XLnode* node);
// Frees a tree: the children (last first), the children array, an owned value, the expression
// holder with its tree, the native argument list, then the node.
void freeNode(XLnode* node);

} // namespace Glimmard
