/*
 * Keeps the process-wide list of macros and turns a script-backed macro into a call that is parsed
 * and run. Constructing an entry only appends it and marks the list unsorted; the next lookup by
 * name or index sorts it first. Applying an LKmacro goes through callText, which checks and quotes
 * the argument texts, then through the parser and the evaluator with the graph set as the scope's
 * context. The earlier context is put back on success and on a failed parse alike.
 */
#include "LKmacro.h"

#include "ILgraph.h"
#include "XLinterpreter.h"
#include "XLparser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace Glimmard
{

namespace
{

struct Registry {
    std::vector<LKfx*> entries;
    bool sorted = true;
};

Registry& registry()
{
    static auto* r = new Registry; // macros outlive scripts run at exit
    return *r;
}

// Names without regard to case; equal so, by their first characters.
int compareNames(const char* a, const char* b)
{
    if (const int c = strcasecmp(a, b))
        return c;
    // Names equal without case are split by their first byte: "Blur" (66) sorts before "blur"
    // (98), while "Blur" and "BLUR" stay equal and keep their order of registration.
    return int(static_cast<unsigned char>(a[0])) - int(static_cast<unsigned char>(b[0]));
}

std::string lowered(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A number as the lexer reads one, and nothing else.
bool isNumber(const char* text)
{
    if (!text)
        return false;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (!*text)
        return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Infinity, NaN and overflowing texts such as "1e999" are refused here, as is text with no
    // digits.
    if (end == text || !std::isfinite(value))
        return false;
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    // Anything left after the number refuses it, so "1),(2" cannot close the parenthesis early or
    // add an argument.
    return *end == '\0';
}

std::string quoted(const char* text)
{
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out + "\"";
}

} // namespace

LKfx::LKfx()
{
    Registry& r = registry();
    r.entries.push_back(this);
    // Sorting waits for the first lookup because name() is still pure virtual while this base
    // constructor runs.
    r.sorted = false;
}

LKfx::~LKfx() = default;

int LKfx::apply(ILgraph*, const char* const*)
{
    return 0;
}

static void sortRegistry()
{
    Registry& r = registry();
    if (r.sorted)
        return;
    std::stable_sort(r.entries.begin(), r.entries.end(),
        [](const LKfx* a, const LKfx* b) { return compareNames(a->name(), b->name()) < 0; });
    r.sorted = true;
}

LKfx* findMacro(const char* name, int exact)
{
    if (!name)
        return nullptr;
    sortRegistry();
    const std::size_t length = std::strlen(name);
    // The first match in sorted order. Matches need not form one run of that order (the first
    // character decides only between names equal without case), so every entry is looked at.
    for (LKfx* entry : registry().entries) {
        const char* other = entry->name();
        const int c = exact ? strcasecmp(other, name) : strncasecmp(other, name, length);
        // The first character must match in case too, so "Blur" does not find "blur". An empty
        // name therefore finds only an entry whose own name is empty.
        if (c == 0 && other[0] == name[0])
            return entry;
    }
    return nullptr;
}

std::size_t macroCount()
{
    return registry().entries.size();
}

LKfx* macroAt(std::size_t index)
{
    sortRegistry();
    const auto& entries = registry().entries;
    return index < entries.size() ? entries[index] : nullptr;
}

LKmacro::LKmacro(const char* name, const std::vector<std::string>& argumentNames, const char* signature,
    bool takesImage, const char* help)
    : m_name(lowered(name))
    , m_signature(signature ? signature : "")
    , m_takesImage(takesImage)
{
    for (const std::string& argument : argumentNames) {
        m_argumentNames.push_back(lowered(argument.c_str()));
        m_usage += "<" + m_argumentNames.back() + "> ";
    }
    if (help) {
        std::string text = help;
        // Each end is tested on its own, and the second emptiness test covers a help text that was
        // a single quote.
        if (!text.empty() && text.front() == '"')
            text.erase(0, 1);
        if (!text.empty() && text.back() == '"')
            text.pop_back();
        m_usage += text;
    }
    // The name changed after the base registered this entry.
    registry().sorted = false;
}

// Signature "fs" on a macro named glow that takes an image, with arguments 2.5 and red and the
// label n1, gives glow(stoi("n1"),(2.5),"red"). Signature letters other than f are passed as
// quoted text.
std::string LKmacro::callText(ILgraph* graph, const char* const* arguments) const
{
    std::string call = m_name + "(";
    bool first = true;
    if (m_takesImage) {
        const char* label = graph && graph->current ? ILgraph::autoLabel(graph->current) : "__input__";
        call += "stoi(" + quoted(label) + ")";
        first = false;
    }
    for (std::size_t i = 0; i < m_signature.size(); ++i) {
        // Argument values start at index 1. With no argument array a float is refused and a text
        // becomes "".
        const char* value = arguments ? arguments[i + 1] : nullptr;
        if (!first)
            call += ",";
        first = false;
        if (m_signature[i] == 'f') {
            if (!isNumber(value))
                return {};
            call += "(" + std::string(value) + ")";
        } else {
            call += quoted(value);
        }
    }
    return call + ")";
}

int LKmacro::apply(ILgraph* graph, const char* const* arguments)
{
    if (!graph)
        return -1;
    const std::string call = callText(graph, arguments);
    if (call.empty())
        return -1;
    // Saved so that a macro applied while another one runs hands the outer graph back.
    void* previous = graph->scope.context;
    graph->scope.context = graph;
    XLexpressionHolder holder;
    if (XlexParse(&holder, call.c_str(), &graph->scope, 0) != 0 || !holder.tree) {
        graph->scope.context = previous;
        // The holder is released after a failed parse too, since it may already have a tree.
        deleteTree(&holder);
        return -1;
    }
    (void)evaluateHolder(&holder);
    graph->scope.context = previous;
    deleteTree(&holder);
    return 0;
}

} // namespace Glimmard
