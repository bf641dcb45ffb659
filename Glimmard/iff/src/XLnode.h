#pragma once
// A node of a parsed expression-language tree: created zeroed, owned by its parent. Words that
// hold pointers are pointer-sized.

#include "XLlex.h"
#include "XLscope.h"

#include <cstdint>

namespace Glimmard
{

struct XLnode;

// Node kinds. Below 128 they are the token codes of operators and keywords; the others exist only
// in trees.
enum XLkind : std::int32_t {
    XL_NOT = 33,
    XL_FLOAT_CONST = 34,
    XL_INT_CONST = 35,
    XL_TEXT_CONST = 36,
    XL_MOD = 37,
    XL_INCREMENT = 39,
    XL_PAREN = 40,
    XL_MUL = 42,
    XL_ADD = 43,
    XL_COMMA = 44,
    XL_SUB = 45,
    XL_DOT = 46,
    XL_DIV = 47,
    XL_DECREMENT = 48,
    XL_AND = 50,
    XL_OR = 51,
    XL_LE = 52,
    XL_EQ = 53,
    XL_NE = 54,
    XL_GE = 55,
    XL_SEQUENCE = 59,
    XL_LT = 60,
    XL_ASSIGN = 61,
    XL_GT = 62,
    XL_CONDITIONAL = 63,
    XL_DO = 72,
    XL_FOR = 75,
    XL_IF = 77,
    XL_RETURN = 79,
    XL_WHILE = 84,
    XL_FOREACH = 85,
    XL_CROSS = 94,
    XL_ADD_ASSIGN = 111,
    XL_SUB_ASSIGN = 112,
    XL_MUL_ASSIGN = 113,
    XL_DIV_ASSIGN = 114,
    XL_END = 127,
    XL_POW = 255,
    XL_CALL = 256,
    XL_EXPR_REF = 257,
    XL_VAR_REF = 512,
    XL_ELEMENT_REF,
    XL_SCALAR_VAR,
    XL_VAR_WORD,
    XL_VECTOR_VAR,
    XL_ELEMENT,
    XL_ABS,
    XL_VABS,
    XL_SQRT,
    XL_FLOOR,
    XL_CEIL,
    XL_NEGATE,
    XL_VNEGATE,
    XL_VECTOR_LITERAL,
    XL_CONCAT,
    XL_SV_ADD,
    XL_VS_ADD,
    XL_VV_ADD,
    XL_SV_SUB,
    XL_VS_SUB,
    XL_VV_SUB,
    XL_SV_MUL,
    XL_VS_MUL,
    XL_VV_MUL,
    XL_SV_DIV,
    XL_VS_DIV,
    XL_VV_DIV,
    XL_TEXT_ASSIGN,
    XL_CONTEXT,
    XL_CONTEXT_VAR,
    XL_FORMAT,
    XL_TO_IMAGE,
    XL_PUSH,
    XL_ARG,
    XL_TEXT_COPY,
    XL_VECTOR_COPY,
};
static_assert(XL_VECTOR_COPY == 547);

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
    // The token current when the node was made, for messages. Its place's file name is kept for
    // good; its text only while the parse runs.
    XLtoken token;
    XLnode** children = nullptr; // counted, pointer pool
    std::int32_t precedence = 0;
};

// Words that hold a pointer or a value are pointer-sized; children and arguments are pointers.
static_assert(sizeof(XLnode::slot) == sizeof(void*) && sizeof(XLnode::value) == sizeof(void*));
static_assert(
    sizeof(*XLnode::children) == sizeof(void*) && sizeof(*XLnode::nativeArguments) == sizeof(void*));

// The stack a thread may spend on recursion over source text and trees: half its stack, at most
// 4 MiB. XLstackExhausted answers whether the caller has gone deeper than that below base (a
// frame address taken where the walk began).
bool XLstackExhausted(const void* base);
// The stack lowest address a walk that began at base may reach (stacks grow down).
std::uintptr_t XLstackLimit(const void* base);

// A new zeroed node (type float) from the node pool, its token copied from token when given.
XLnode* XLnewNode(int kind, const XLtoken* token);
// Appends child to node's children.
void XLaddChild(XLnode* node, XLnode* child);
std::uint32_t XLchildCount(const XLnode* node);
// Inserts child in front of the others.
void XLprependChild(XLnode* node, XLnode* child);
// Clears the token texts of a tree, which live only as long as the tokenizer that read them;
// messages then print the tokens' names.
void XLforgetTokenTexts(XLnode* root);
// Frees a tree: the children (last first), the children array, an owned value, the expression
// holder with its tree, the native argument list, then the node. Walks with a list of its own,
// not the stack, so that any depth of tree can be freed.
void freeNode(XLnode* node);

} // namespace Glimmard
