/*
 * Keeps script texts in one process-wide linked list, in creation order, and runs those whose
 * phase matches. Running and evaluating go through a replaceable pair of function pointers, which
 * starts out as the parser-backed runText and evaluateText. The destructor unlinks its own entry,
 * so a single delete and removeAll share one path.
 */
#include "n_entry.h"

#include "XLinterpreter.h"
#include "XLparser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

namespace
{

void runText(const char* text, XLscope* scope)
{
    XLexpressionHolder holder;
    if (XlexParse(&holder, text, scope, 0) == 0)
        (void)evaluateHolder(&holder);
    // Freed whether or not the parse succeeded.
    freeNode(holder.tree);
}

float evaluateText(const char* text, XLscope* scope)
{
    XLexpressionHolder holder;
    float value = 0.0f;
    if (XlexParse(&holder, text, scope, 0) == 0)
        value = evaluateHolder(&holder);
    freeNode(holder.tree);
    return value;
}

XLtextRunners& runners()
{
    static XLtextRunners installed { runText, evaluateText };
    return installed;
}

n_entry*& head()
{
    static n_entry* first = nullptr;
    return first;
}

// Phases come from script text: a value out of the 32-bit range or NaN must not be undefined.
std::int32_t truncatedPhase(float phase)
{
    // The negated test also catches NaN, for which both comparisons are false. 3e9 becomes
    // INT32_MAX, NaN becomes 0, and -2.9 passes on and truncates to -2.
    if (!(phase > -2147483648.0f && phase < 2147483648.0f))
        return std::isnan(phase) ? 0 : phase < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<std::int32_t>(phase);
}

} // namespace

void XLinstallTextRunners(const XLtextRunners& installed)
{
    runners() = installed;
}

n_entry::n_entry(std::int32_t phase, char* text, XLscope* scope)
    : m_phase(phase)
    , m_text(text)
    , m_scope(scope)
{
}

n_entry* n_entry::create(float phase, const char* text, XLscope* scope)
{
    if (!text)
        return nullptr;
    // The static initializer runs once, so removeAll is registered a single time, at the first
    // create with a text.
    static const bool registered = std::atexit(removeAll) == 0;
    (void)registered;
    char* copy = strdup(text);
    if (!copy)
        std::abort();
    auto* entry = new n_entry(truncatedPhase(phase), copy, scope);
    n_entry** link = &head();
    while (*link)
        link = &(*link)->m_next;
    *link = entry;
    return entry;
}

n_entry::~n_entry()
{
    std::free(m_text);
    for (n_entry** link = &head(); *link; link = &(*link)->m_next) {
        if (*link == this) {
            *link = m_next;
            break;
        }
    }
}

n_entry* n_entry::first()
{
    return head();
}

void n_entry::removeAll()
{
    // Each delete moves head() on through the destructor; without that unlinking the loop would
    // not end.
    while (head())
        delete head();
}

void n_entry::runPhase(float phase, XLscope* scope)
{
    for (n_entry* entry = head(); entry; entry = entry->m_next) {
        // Compared as floats, so phase 2.5 matches no entry, even though create(2.5) stored 2.
        if (static_cast<float>(entry->m_phase) != phase || !runners().run)
            continue;
        runners().run(entry->m_text, entry->m_scope ? entry->m_scope : scope ? scope : globalScope());
    }
}

float XLnumberValue(const char* name, XLscope* scope)
{
    if (!scope)
        scope = globalScope();
    // The name itself, not the definition, is handed over as the text to evaluate.
    XLvariable* variable = lookupVariable(scope, name, 0);
    if (variable && variable->definition && runners().evaluate)
        return runners().evaluate(name, scope);
    return XlexGetElement(scope, name, 0, nullptr);
}

} // namespace Glimmard
