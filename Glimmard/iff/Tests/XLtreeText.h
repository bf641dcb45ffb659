/*
 * Turns expression trees into short text that tests can compare, and wraps parsing and evaluation
 * so that what they print to stderr comes back as a string. parse() returns a summary that stays
 * valid once the tree is gone, while run() also evaluates the tree and lends it to a callback.
 * Both free the tree themselves. The scope passed in must be alive while the tree is turned into
 * text, because names are read from the variables that the nodes point to.
 */
#pragma once
// Test helpers of the expression language: a tree written as text, e.g. ADD(1, MUL(2, 3)), and a
// parse or run with the messages it printed.

#include "XLinterpreter.h"
#include "XLparser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace xltest
{

using namespace Glimmard;

// Gives null for a kind without a name here. That includes the two constant kinds, which treeText
// prints by value before it asks for a name.
inline const char* kindName(int kind)
{
    switch (kind) {
    case XL_NOT:
        return "NOT";
    case XL_MOD:
        return "MOD";
    case XL_INCREMENT:
        return "INCREMENT";
    case XL_DECREMENT:
        return "DECREMENT";
    case XL_PAREN:
        return "PAREN";
    case XL_MUL:
        return "MUL";
    case XL_ADD:
        return "ADD";
    case XL_COMMA:
        return "COMMA";
    case XL_SUB:
        return "SUB";
    case XL_DOT:
        return "DOT";
    case XL_DIV:
        return "DIV";
    case XL_AND:
        return "AND";
    case XL_OR:
        return "OR";
    case XL_LE:
        return "LE";
    case XL_EQ:
        return "EQ";
    case XL_NE:
        return "NE";
    case XL_GE:
        return "GE";
    case XL_SEQUENCE:
        return "SEQ";
    case XL_LT:
        return "LT";
    case XL_ASSIGN:
        return "ASSIGN";
    case XL_GT:
        return "GT";
    case XL_CONDITIONAL:
        return "COND";
    case XL_DO:
        return "DO";
    case XL_FOR:
        return "FOR";
    case XL_IF:
        return "IF";
    case XL_RETURN:
        return "RETURN";
    case XL_WHILE:
        return "WHILE";
    case XL_FOREACH:
        return "FOREACH";
    case XL_CROSS:
        return "CROSS";
    case XL_ADD_ASSIGN:
        return "ADD_ASSIGN";
    case XL_SUB_ASSIGN:
        return "SUB_ASSIGN";
    case XL_MUL_ASSIGN:
        return "MUL_ASSIGN";
    case XL_DIV_ASSIGN:
        return "DIV_ASSIGN";
    case XL_END:
        return "END";
    case XL_POW:
        return "POW";
    case XL_CALL:
        return "CALL";
    case XL_EXPR_REF:
        return "EXPR_REF";
    case XL_VAR_REF:
        return "VAR_REF";
    case XL_ELEMENT_REF:
        return "ELEMENT_REF";
    case XL_SCALAR_VAR:
        return "SCALAR_VAR";
    case XL_VAR_WORD:
        return "VAR_WORD";
    case XL_VECTOR_VAR:
        return "VECTOR_VAR";
    case XL_ELEMENT:
        return "ELEMENT";
    case XL_ABS:
        return "ABS";
    case XL_VABS:
        return "VABS";
    case XL_SQRT:
        return "SQRT";
    case XL_FLOOR:
        return "FLOOR";
    case XL_CEIL:
        return "CEIL";
    case XL_NEGATE:
        return "NEGATE";
    case XL_VNEGATE:
        return "VNEGATE";
    case XL_VECTOR_LITERAL:
        return "VECTOR";
    case XL_CONCAT:
        return "CONCAT";
    case XL_SV_ADD:
        return "SV_ADD";
    case XL_VS_ADD:
        return "VS_ADD";
    case XL_VV_ADD:
        return "VV_ADD";
    case XL_SV_SUB:
        return "SV_SUB";
    case XL_VS_SUB:
        return "VS_SUB";
    case XL_VV_SUB:
        return "VV_SUB";
    case XL_SV_MUL:
        return "SV_MUL";
    case XL_VS_MUL:
        return "VS_MUL";
    case XL_VV_MUL:
        return "VV_MUL";
    case XL_SV_DIV:
        return "SV_DIV";
    case XL_VS_DIV:
        return "VS_DIV";
    case XL_VV_DIV:
        return "VV_DIV";
    case XL_TEXT_ASSIGN:
        return "TEXT_ASSIGN";
    case XL_CONTEXT:
        return "CONTEXT";
    case XL_CONTEXT_VAR:
        return "CONTEXT_VAR";
    case XL_FORMAT:
        return "FORMAT";
    case XL_TO_IMAGE:
        return "TO_IMAGE";
    case XL_PUSH:
        return "PUSH";
    case XL_ARG:
        return "ARG";
    case XL_TEXT_COPY:
        return "TEXT_COPY";
    case XL_VECTOR_COPY:
        return "VECTOR_COPY";
    default:
        return nullptr;
    }
}

// The variable whose values word (or string word) a slot is.
inline const char* variableName(const void* slot, std::size_t offset)
{
    // Steps back from the address of a field to the start of the XLvariable around it. The offset
    // must belong to the very field that slot points to; passing the offset of values for a string
    // slot would read the name from the wrong place.
    return reinterpret_cast<const XLvariable*>(static_cast<const char*>(slot) - offset)->name;
}

// Walks the tree depth first and writes each node as its name, followed by its children in
// parentheses. A null node, at the root or as a child, becomes "none".
inline std::string treeText(const XLnode* node)
{
    if (!node)
        return "none";
    char number[32];
    switch (node->kind) {
    case XL_FLOAT_CONST:
        // %g keeps six significant digits, so 2.0 prints as 2 and 0.1f as 0.1. Constants that
        // differ only beyond those digits give the same text.
        std::snprintf(number, sizeof number, "%g", double(XLwordFloat(node->value)));
        return number;
    case XL_TEXT_CONST:
        // For a text constant the value word holds the address of the characters, not a number.
        return "\"" + std::string(reinterpret_cast<const char*>(node->value)) + "\"";
    case XL_VAR_REF:
    case XL_SCALAR_VAR:
    case XL_VECTOR_VAR:
        return std::string(kindName(node->kind)) + ":"
            + variableName(node->slot, offsetof(XLvariable, values));
    // This kind points at the string field rather than at values, hence the different offset.
    case XL_VAR_WORD:
        return std::string("VAR_WORD:") + variableName(node->slot, offsetof(XLvariable, string));
    default:
        break;
    }
    // A kind that kindName does not know still gets a readable label made of "kind" and its
    // number, so a failed comparison shows which one turned up.
    std::string text = kindName(node->kind) ? kindName(node->kind) : "kind" + std::to_string(node->kind);
    // The variable name is added only when the node has a slot; without one the node prints with
    // its children alone.
    if ((node->kind == XL_ELEMENT_REF || node->kind == XL_ELEMENT) && node->slot)
        text += std::string(":") + variableName(node->slot, offsetof(XLvariable, values));
    // A leaf ends here without parentheses. With children 1, 2 and 3 a vector literal prints as
    // VECTOR(1, 2, 3), the separator being skipped at index 0.
    const std::uint32_t count = XLchildCount(node);
    if (!count)
        return text;
    text += "(";
    for (std::uint32_t i = 0; i < count; ++i)
        text += (i ? ", " : "") + treeText(node->children[i]);
    return text + ")";
}

// A scope of its own under the global one, destroyed with the test.
struct Scope {
    XLscope scope;
    Scope() { initScope(&scope); }
    ~Scope() { destroyScope(&scope); }
    XLscope* get() { return &scope; }
    // A copy would make two destructors call destroyScope on what a single initScope set up.
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

struct Parsed {
    int status = 0;
    std::string tree;
    std::string messages;
    // Type of the root node, or -1 when parsing left no tree.
    int type = -1;
};

inline Parsed parse(const std::string& text, XLscope* scope)
{
    XLexpressionHolder holder;
    // gtest allows one stderr capture at a time, so a caller must not have its own running. It
    // starts before the parse so that no message is missed.
    testing::internal::CaptureStderr();
    Parsed parsed;
    parsed.status = XlexParse(&holder, text.c_str(), scope, 0);
    parsed.messages = testing::internal::GetCapturedStderr();
    // Text and type have to be taken before freeNode; the strings in parsed are copies and do not
    // depend on the tree.
    parsed.tree = treeText(holder.tree);
    parsed.type = holder.tree ? holder.tree->type : -1;
    freeNode(holder.tree);
    return parsed;
}

// Parses and runs text; the tree is handed to check before it is freed.
template <class Check> void run(const std::string& text, XLscope* scope, Check check)
{
    XLexpressionHolder holder;
    testing::internal::CaptureStderr();
    const int parsed = XlexParse(&holder, text.c_str(), scope, 0);
    // Evaluates only after a parse that returned 0 and left a tree; otherwise status is the parse
    // result.
    const int status = parsed == 0 && holder.tree ? evaluate(holder.tree) : parsed;
    const std::string messages = testing::internal::GetCapturedStderr();
    // The capture has ended by now, so check may start its own. The tree can be null, and check
    // must not keep it. A failing ASSERT inside check leaves only check, so the tree is still
    // freed.
    check(holder.tree, status, messages);
    freeNode(holder.tree);
}

} // namespace xltest
