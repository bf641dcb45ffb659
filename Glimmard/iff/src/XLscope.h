#pragma once
// Types, values, variables and scopes of the image library's expression language. A value is
// one pointer-sized word: a float keeps its 32-bit pattern in the low half with the rest zero
// (so bit comparisons of values keep their meaning), the other types hold a pointer. Scopes
// are hash tables chained to a parent; one global scope serves the whole process. Scopes and
// the shared array pools are process-wide and unguarded: parses and runs must not overlap.

#include <cstddef>
#include <cstdint>

namespace Glimmard
{

struct XLtoken;
struct XLfunction;

using XLword = std::uintptr_t;

enum XLtype : std::int32_t {
    kXLvoid = 0,
    kXLint = 1,
    kXLfloat = 2,
    kXLstring = 3,
    kXLpointer = 4,
    kXLvector = 5,
    kXLimage = 6,
};

// "void", "int", ...; none for an unknown code.
const char* XLtypeName(int type);
// The type a type word of the source gives; -1 with "missing type specifier" printed at the
// token's place for any other token.
int XLtypeOfToken(const XLtoken& token);

inline XLword XLfloatWord(float value)
{
    std::uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    return XLword(bits);
}

inline float XLwordFloat(XLword word)
{
    const auto bits = static_cast<std::uint32_t>(word);
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}

// Counted arrays: a pointer to the first element with its count in the header before it; the
// empty array is null. Float arrays come from the value pool, word arrays (children, argument
// and name lists) from the pointer pool.
enum class XLpool { Values, Pointers };
std::uint32_t XLarrayCount(const void* array);
// Grows the array held in *array by n elements and answers the first new one (set to 0);
// none when the heap is exhausted (the array is left as it was).
void* XLarrayGrow(XLpool pool, void** array, std::size_t n);
// Keeps the first n elements when it holds more.
void XLarrayShrink(XLpool pool, void** array, std::size_t n);
void XLarrayRelease(XLpool pool, void** array);
// Gives the float array held in *array exactly n elements, keeping the first ones, and answers it;
// ends the process when the heap is exhausted.
float* XLresizeValues(float** array, std::uint32_t n);

// A vector value: one word holding a counted float array.
struct XLvectorCell {
    float* values;
};
XLvectorCell* XLnewVectorCell();
// Frees the array and the cell.
void XLfreeVectorCell(XLvectorCell* cell);

struct XLvariable {
    XLvariable* next;
    XLvariable* previous;
    float* values; // counted; a scalar has one element, a vector several
    char* string; // owned: string, channel and image variables
    char* definition; // owned: the source text given by define
    char* name;
    std::int32_t type;
    std::int32_t attribute; // kXLchannelAttribute marks a channel parameter's variable
};
constexpr std::int32_t kXLchannelAttribute = 7;

struct XLscope;
// Turns a context name (":1", a node label) into that context's scope, or none.
using XLresolver = XLscope* (*)(void* resolverContext, const char* contextName);

struct XLscope {
    XLresolver resolver = nullptr;
    void* resolverContext = nullptr;
    // The graph or node that owns the scope, none, or kXLanyContext.
    void* context = nullptr;
    XLvariable** variables = nullptr; // kXLvariableBuckets heads, made on first insertion
    XLfunction** functions = nullptr; // kXLfunctionBuckets heads, made on first definition
    XLscope* parent = nullptr;
};
// The context word of a user function's scope while its body is parsed.
inline void* const kXLanyContext = reinterpret_cast<void*>(~std::uintptr_t(0));
constexpr std::uint32_t kXLvariableBuckets = 15;
constexpr std::uint32_t kXLfunctionBuckets = 63;

// Ignores letter case.
std::uint32_t XLnameHash(const char* name);

XLscope* globalScope();
void initScope(XLscope* scope);
void setParent(XLscope* scope, XLscope* parent);
// Destroys every variable and function of the scope and frees its tables.
void destroyScope(XLscope* scope);

// mode -1: this scope only, created here when absent; 0: this scope then each parent, never
// created; 1: like 0, and created in this scope when found nowhere.
XLvariable* lookupVariable(XLscope* scope, const char* name, int mode);
// The address of the variable's values word. With a context name, the scope the resolver
// gives is searched instead (none without a resolver or such a scope).
float** variableSlot(XLscope* scope, const char* name, int mode, const char* contextName);
// The address of the variable's string word. A mode other than 0 gives the variable an empty
// string when it has none and the type string; mode 0 answers none for a variable without one.
char** stringSlot(XLscope* scope, const char* name, int mode, const char* contextName);
// A string slot in this scope only, marked as a channel parameter's.
char** channelSlot(XLscope* scope, const char* name);
const char* definitionText(XLscope* scope, const char* name);
void setDefinitionText(XLscope* scope, const char* name, const char* text);
// This scope only, exact name.
void deleteVariable(XLscope* scope, const char* name);
// Copies every variable visible from source into destination, nearer scopes winning.
void copyVariables(XLscope* destination, XLscope* source);

} // namespace Glimmard
