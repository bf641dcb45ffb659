#pragma once
// Expression-language texts registered to run when the node graph reaches a numbered phase,
// and the numeric value of a variable of the language. The texts are parsed and run by the
// language's parser and interpreter unless other runners are installed; with none (an empty
// set installed) a phase runs nothing and a variable answers its stored value. Process-wide and unguarded,
// like the scopes.

#include "XLscope.h"

#include <cstdint>

namespace Glimmard
{

struct XLtextRunners {
    // Parses text in scope and, when that succeeded, runs it; errors are the language's own.
    void (*run)(const char* text, XLscope* scope) = nullptr;
    // Parses and evaluates text in scope to a float.
    float (*evaluate)(const char* text, XLscope* scope) = nullptr;
};
void XLinstallTextRunners(const XLtextRunners& runners);

class n_entry
{
public:
    // Appends an entry with the truncated phase, a copy of text and scope; none without text.
    static n_entry* create(float phase, const char* text, XLscope* scope);
    // Runs every entry of that phase in creation order, each in its own scope, else scope, else
    // the global one.
    static void runPhase(float phase, XLscope* scope);
    // Deletes every entry; also runs at process exit.
    static void removeAll();
    static n_entry* first();

    // Frees the text and unlinks the entry.
    virtual ~n_entry();
    n_entry(const n_entry&) = delete;
    n_entry& operator=(const n_entry&) = delete;

    n_entry* next() const { return m_next; }
    std::int32_t phase() const { return m_phase; }
    const char* text() const { return m_text; }
    XLscope* scope() const { return m_scope; }

private:
    n_entry(std::int32_t phase, char* text, XLscope* scope);

    n_entry* m_next = nullptr;
    std::int32_t m_phase;
    char* m_text;
    XLscope* m_scope;
};

// The value of a variable seen from scope (else the global scope): a variable that carries an
// expression text is evaluated; otherwise its element 0, the variable being made when missing.
float XLnumberValue(const char* name, XLscope* scope);

} // namespace Glimmard
