#pragma once
// The tree-walking interpreter of the expression language: runs a parsed tree node by node,
// keeping each node's result in its value word (strings and vectors in storage the node owns,
// reused at the next run). One thread at a time: the current context and the node values are
// shared state without locks.

#include "XLnode.h"

namespace Glimmard
{

// 0 to go on; -1 after a return or a run-time error that stops the program.
int evaluate(XLnode* node);
// The tree's value as a float, run with the scope's context word as the current context (the
// previous one restored afterwards); 0.0 without a tree.
float evaluateHolder(XLexpressionHolder* holder);
// Frees the holder's tree and clears it; nothing when there is none.
void deleteTree(XLexpressionHolder* holder);

// The graph whose expressions are being run, or none.
void* XLcurrentContext();
void XLsetCurrentContext(void* context);
// The word that holds the current context, for code that reads it at run time.
void*& XLcurrentContextWord();

// The context a variable holds for natives that take theirs from a variable: a pointer kept in
// the first two elements of its float array (one element: its 32-bit pattern); 0 for none.
XLword XLcontextWord(const float* array);

// What the interpreter asks of a context (the graph) around a call. Installed by the graph;
// with nothing installed calls leave the context alone.
struct XLcontextOperations {
    void* (*currentNode)(void* context) = nullptr;
    void (*setCurrentNode)(void* context, void* node) = nullptr;
    void (*setPredecessor)(void* node, void* predecessor) = nullptr;
    // Puts scope's variables in place of the context's macro variables; answers what to restore.
    void* (*swapMacroVariables)(void* context, XLscope* scope) = nullptr;
    void (*restoreMacroVariables)(void* context, void* previous) = nullptr;
    // The node labelled label, or none.
    void* (*findLabel)(void* context, const char* label) = nullptr;
};
void XLinstallContextOperations(const XLcontextOperations& operations);
const XLcontextOperations& XLinstalledContextOperations();

} // namespace Glimmard
