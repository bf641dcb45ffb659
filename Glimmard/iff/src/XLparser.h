#pragma once
// The expression language's parser: source text (a string or a script file) becomes a tree of
// typed nodes, names are bound to storage in a chain of scopes while it parses, the functions the
// text defines are registered, and the first error is printed through the language's messages.
// Trees run with the interpreter (XLinterpreter.h). Scopes, pools and the current context are
// process-wide and unguarded: parses and runs must not overlap.

#include "XLlex.h"
#include "XLnode.h"

#include <cstdint>

namespace Glimmard
{

// Parses source (a file path when isFile) in scope (none: the global scope) into result, freeing
// any tree it held first: 0, or -1 on an error (already printed). A tree left in result belongs
// to the caller, also after -1.
int XlexParse(XLexpressionHolder* result, const char* source, XLscope* scope, int isFile);
// Parses and runs a script file with the scope's context as the current one: -1 only when it
// does not parse.
int XlexRunFile(const char* path, XLscope* scope);
// The text's float value truncated toward zero; -1 when it does not parse; 0 with a message when
// it is not a float.
std::int32_t XlexEvalInt(const char* text, XLscope* scope);
// The same as a double: -1.0 when it does not parse.
double XlexEvalFloat(const char* text, XLscope* scope);

// A variable's float array (counted), looked up with mode (see lookupVariable), in the scope
// that the resolver gives for context when one is named. None when absent.
float* XlexGetVector(XLscope* scope, const char* name, int mode, const char* context);
// Element index (0-based), the variable made when missing; 0.0 outside the array.
float XlexGetElement(XLscope* scope, const char* name, int index, const char* context);
// Stores value at index (0-based), making the variable and growing its array (new elements 0.0).
void XlexSetElement(XLscope* scope, const char* name, float value, int index);

// One parse: the tokenizer, the scope names are bound in, and the state of the function body
// being parsed. Each Parse operation starts at the current token and leaves the one after it.
class XLparser
{
public:
    explicit XLparser(XLscope* scope);
    XLparser(const XLparser&) = delete;
    XLparser& operator=(const XLparser&) = delete;

    xlex& lexer() { return m_lexer; }
    // A program-level item or the first statement failed: the parse fails as a whole.
    bool failed() const { return m_failed; }

    XLnode* ParseProgram();
    XLnode* ParseCommaList();
    XLnode* ParseExpressionStatement();
    XLnode* ParseStatement();
    XLnode* ParseConditional();
    XLnode* ParseBinary(XLnode* pending);
    int ParsePrimary(XLnode* node);
    int ParseCall(XLnode* node, const char* name);
    int ParseFixedArguments(XLnode* node, const char* name, int count);

private:
    const XLtoken& token() const { return m_lexer.token(); }
    int kind() const { return m_lexer.token().kind; }
    void next() { (void)m_lexer.next(); }
    const XLplace* place() const { return &m_lexer.token().place; }
    bool tooDeep();

    bool functionDefinition();
    bool definition();
    bool inclusion();
    XLnode* statementNode(int kind);
    int primary(XLnode* node, XLscope* lookup);
    int identifierForms(XLnode* node, XLscope* lookup);
    int assignment(XLnode* node, XLscope* lookup, const char* name, const XLtoken& nameToken);
    int plainReference(XLnode* node, XLscope* lookup, const char* name, const XLtoken& nameToken);
    int builtIn(XLnode* node, const char* name, const XLtoken& nameToken, bool* handled);
    int bindCall(XLnode* node, const char* name, const XLplace& callPlace);

    xlex m_lexer;
    XLscope* m_scope;
    std::int32_t m_defineDepth = 0;
    std::int32_t m_returnCount = 0;
    XLfunction* m_function = nullptr;
    bool m_failed = false;
    std::int32_t m_programDepth = 0;
    bool m_programFailed = false; // the last ParseProgram failed (rather than found nothing)
};

} // namespace Glimmard
