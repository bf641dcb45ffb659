#pragma once
// Macros: named operations applied to an image graph with text arguments, listed with a usage
// text. Every macro enters one process-wide registry, sorted by name, when it is made, and stays
// there for the life of the process. Registered and looked up by one thread at a time.

#include <cstddef>
#include <string>

namespace Glimmard
{

class ILgraph;

class LKfx
{
public:
    // Enters the registry.
    LKfx();
    // Does not leave the registry: macros live as long as the process.
    virtual ~LKfx();
    LKfx(const LKfx&) = delete;
    LKfx& operator=(const LKfx&) = delete;

    virtual const char* name() const = 0;
    virtual const char* usage() const { return ""; }
    virtual int query0() const { return 0; }
    virtual int query6() const { return 6; }
    // arguments[1 ... argumentCount()] are the argument values; 0 or -1.
    virtual int apply(ILgraph* graph, const char* const* arguments);
    virtual int argumentCount() const { return 0; }
    virtual int query0b() const { return 0; }
};

// The entry of that name (any case, same first character), or with exact 0 the first in sorted
// order whose name begins with name; none when no entry matches.
LKfx* findMacro(const char* name, int exact);
// Every entry, sorted.
std::size_t macroCount();
LKfx* macroAt(std::size_t index);

} // namespace Glimmard
