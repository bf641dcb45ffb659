/*
 * Stores the expression language's variables in hash tables, one per scope, chained through
 * parents, along with the counted arrays and vector cells that hold values. A name is hashed to a
 * bucket, lookupVariable walks the chain and may create the variable, and the slot functions hand
 * out addresses inside the variable found, so a slot is valid only while that variable lives. A
 * scope's table is made on first insertion, so a null table means no variables. The pools and the
 * global scope are built on first use and shared by the process. Running out of memory while
 * making a variable or cell aborts, whereas XLarrayGrow reports it to its caller.
 */
#include "XLscope.h"

#include "FLbytes.h"
#include "FLpool.h"
#include "FLurldriver.h"
#include "XLfunction.h"
#include "XLlex.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Glimmard
{

namespace
{

// Indexed by XLtype, so the order must follow the enum's values.
constexpr const char* kTypeNames[] = { "void", "int", "float", "string", "pointer", "vector", "image" };

// The element size is fixed when a pool is set up, hence one pool for floats and one for pointers.
// An array must be grown, shrunk and released with the pool it came from.
FLamem& arrayPool(XLpool pool)
{
    // Never destroyed: arrays held by the global scope live for the process.
    static FLamem* values = [] {
        auto* made = new FLamem;
        (void)made->init(sizeof(float), 4, 4, 8);
        return made;
    }();
    static FLamem* pointers = [] {
        auto* made = new FLamem;
        (void)made->init(sizeof(void*), 4, 4, 8);
        return made;
    }();
    return pool == XLpool::Values ? *values : *pointers;
}

FLmem& variablePool()
{
    static FLmem pool(sizeof(XLvariable), 32);
    return pool;
}

FLmem& cellPool()
{
    static FLmem pool(sizeof(XLvectorCell), 32);
    return pool;
}

// Compares with strcmp, so case matters here although the hash ignores it: "ab" and "AB" share a
// bucket but are two variables.
XLvariable* findHere(XLscope* scope, const char* name, std::uint32_t bucket)
{
    if (!scope->variables)
        return nullptr;
    for (XLvariable* variable = scope->variables[bucket]; variable; variable = variable->next)
        if (std::strcmp(variable->name, name) == 0)
            return variable;
    return nullptr;
}

// Does not check for an existing variable of that name; callers search with findHere first, which
// keeps names unique within a scope.
XLvariable* createHere(XLscope* scope, const char* name, std::uint32_t bucket)
{
    if (!scope->variables) {
        scope->variables = static_cast<XLvariable**>(std::calloc(kXLvariableBuckets, sizeof(XLvariable*)));
        if (!scope->variables)
            std::abort();
    }
    auto* variable = static_cast<XLvariable*>(variablePool().alloc(sizeof(XLvariable)));
    if (!variable)
        std::abort();
    *variable = XLvariable {};
    variable->name = FLcopyText(name);
    // A new variable starts with one element, set to 0 by XLarrayGrow, so it can be read as a
    // scalar at once.
    void* values = nullptr;
    if (!XLarrayGrow(XLpool::Values, &values, 1))
        std::abort();
    variable->values = static_cast<float*>(values);
    variable->type = kXLstring;
    // Inserted at the head of the bucket; previous stays null, which is how destroyVariable
    // recognises a head.
    variable->next = scope->variables[bucket];
    if (variable->next)
        variable->next->previous = variable;
    scope->variables[bucket] = variable;
    return variable;
}

// The bucket must be the one the name hashes to, because removing a head rewrites that table
// entry.
void destroyVariable(XLscope* scope, XLvariable* variable, std::uint32_t bucket)
{
    if (variable->previous)
        variable->previous->next = variable->next;
    else
        scope->variables[bucket] = variable->next;
    if (variable->next)
        variable->next->previous = variable->previous;
    std::free(variable->name);
    std::free(variable->string);
    std::free(variable->definition);
    void* values = variable->values;
    XLarrayRelease(XLpool::Values, &values);
    variablePool().free(variable, sizeof(XLvariable));
}

// A null result, from a missing resolver or an unknown context, is passed on to lookupVariable,
// which answers null for it.
XLscope* searchedScope(XLscope* scope, const char* contextName)
{
    if (!contextName)
        return scope;
    return scope && scope->resolver ? scope->resolver(scope->resolverContext, contextName) : nullptr;
}

} // namespace

const char* XLtypeName(int type)
{
    return type >= 0 && type < int(std::size(kTypeNames)) ? kTypeNames[type] : nullptr;
}

// Several words share a type: int is held as a float, cli counts as void and channel as a string,
// so kXLint and kXLpointer never come from here.
int XLtypeOfToken(const XLtoken& token)
{
    switch (token.kind) {
    case 1: // float
    case 5: // int
        return kXLfloat;
    case 8: // void
    case 21: // cli
        return kXLvoid;
    case 18: // image
        return kXLimage;
    case 19: // string
    case 20: // channel
        return kXLstring;
    case 22: // vector
        return kXLvector;
    default:
        XLmessage("%w: missing type specifier\n", &token.place);
        return -1;
    }
}

std::uint32_t XLarrayCount(const void* array)
{
    return array ? FLamem::count(array) : 0;
}

void* XLarrayGrow(XLpool pool, void** array, std::size_t n)
{
    // The old count is read before the realloc because it locates the first new element: growing 3
    // floats by 2 clears 8 bytes from offset 12. *array is written only after both checks pass.
    const std::size_t count = XLarrayCount(*array);
    FLamem& allocator = arrayPool(pool);
    void* grown = allocator.realloc(*array, count + n);
    if (!grown || XLarrayCount(grown) != count + n)
        return nullptr;
    *array = grown;
    const std::size_t elementBytes = pool == XLpool::Values ? sizeof(float) : sizeof(void*);
    char* first = static_cast<char*>(grown) + count * elementBytes;
    std::memset(first, 0, n * elementBytes);
    return first;
}

void XLarrayShrink(XLpool pool, void** array, std::size_t n)
{
    if (XLarrayCount(*array) > n)
        *array = arrayPool(pool).realloc(*array, n);
}

void XLarrayRelease(XLpool pool, void** array)
{
    if (*array)
        arrayPool(pool).free(*array);
    *array = nullptr;
}

XLvectorCell* XLnewVectorCell()
{
    auto* cell = static_cast<XLvectorCell*>(cellPool().alloc(sizeof(XLvectorCell)));
    if (!cell)
        std::abort();
    cell->values = nullptr;
    return cell;
}

void XLfreeVectorCell(XLvectorCell* cell)
{
    if (!cell)
        return;
    // The array goes back to its own pool first, since its address is stored in the cell being
    // freed.
    void* values = cell->values;
    XLarrayRelease(XLpool::Values, &values);
    cellPool().free(cell, sizeof(XLvectorCell));
}

// Clearing bit 0x20 folds letter case, and the running hash picks the next multiplier. For "ab":
// 65 * 61 = 3965, and 3965 % 16 = 13 selects 7, so 3965 + 66 * 7 = 4427, which is variable bucket
// 2 of 15. Bytes from 0x80 up are sign-extended and the sum wraps modulo 2^32.
std::uint32_t XLnameHash(const char* name)
{
    static constexpr std::uint32_t kMultipliers[16]
        = { 61, 59, 53, 47, 43, 41, 37, 31, 29, 23, 17, 13, 11, 7, 3, 1 };
    std::uint32_t h = 0;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<std::int8_t>(*p & ~0x20);
        h += std::uint32_t(std::int32_t(c)) * kMultipliers[h % 16];
    }
    return h;
}

XLscope* globalScope()
{
    // The library's own language functions are there from the first use of the language on.
    static XLscope* scope = [] {
        // The new scope is passed as an argument because the static is still being initialised:
        // calling globalScope() from within the registration would re-enter that initialisation.
        auto* global = new XLscope;
        XLregisterUrlDriverFunctionsIn(global);
        // Taken out again at exit, before the function pool (made by the line above) frees its
        // pages under them.
        std::atexit([] { XLunregisterUrlDriverFunctions(); });
        return global;
    }();
    return scope;
}

// Overwrites all fields without freeing, so a scope that still has tables must go through
// destroyScope first. It must not be given the global scope, which would become its own parent and
// make a search for an absent name endless.
void initScope(XLscope* scope)
{
    *scope = XLscope {};
    scope->parent = globalScope();
}

void setParent(XLscope* scope, XLscope* parent)
{
    scope->parent = parent;
}

// Nulling the table pointers leaves an empty scope that can be filled again; parent, resolver and
// context are kept.
void destroyScope(XLscope* scope)
{
    if (scope->variables) {
        for (std::uint32_t bucket = 0; bucket < kXLvariableBuckets; ++bucket)
            while (scope->variables[bucket])
                destroyVariable(scope, scope->variables[bucket], bucket);
        std::free(scope->variables);
        scope->variables = nullptr;
    }
    if (scope->functions) {
        // The URL driver functions are known by name outside the scope: taken out first, so that
        // nothing keeps them once they are freed.
        if (scope == globalScope())
            XLunregisterUrlDriverFunctions();
        for (std::uint32_t bucket = 0; bucket < kXLfunctionBuckets; ++bucket) {
            // The head is read afresh on each pass, so the loop depends on deleteFunction
            // unlinking the function before its memory returns to the pool.
            while (XLfunction* function = scope->functions[bucket]) {
                deleteFunction(function);
                XLfunctionPool().free(function, sizeof(XLfunction));
            }
        }
        std::free(scope->functions);
        scope->functions = nullptr;
    }
}

XLvariable* lookupVariable(XLscope* scope, const char* name, int mode)
{
    if (!scope || !name)
        return nullptr;
    // One bucket number serves the whole chain, since all scopes have tables of the same size.
    const std::uint32_t bucket = XLnameHash(name) % kXLvariableBuckets;
    if (mode < 0) {
        XLvariable* found = findHere(scope, name, bucket);
        return found ? found : createHere(scope, name, bucket);
    }
    for (XLscope* searched = scope; searched; searched = searched->parent)
        if (XLvariable* found = findHere(searched, name, bucket))
            return found;
    return mode > 0 ? createHere(scope, name, bucket) : nullptr;
}

float** variableSlot(XLscope* scope, const char* name, int mode, const char* contextName)
{
    XLvariable* variable = lookupVariable(searchedScope(scope, contextName), name, mode);
    return variable ? &variable->values : nullptr;
}

// With mode 1 the variable may be found in a parent, and it is then that parent's variable which
// gets the empty string and the string type.
char** stringSlot(XLscope* scope, const char* name, int mode, const char* contextName)
{
    XLvariable* variable = lookupVariable(searchedScope(scope, contextName), name, mode);
    if (!variable)
        return nullptr;
    if (mode == 0)
        return variable->string ? &variable->string : nullptr;
    if (!variable->string)
        variable->string = FLcopyText("");
    variable->type = kXLstring;
    return &variable->string;
}

char** channelSlot(XLscope* scope, const char* name)
{
    char** slot = stringSlot(scope, name, -1, nullptr);
    // The same name and mode find the variable stringSlot has just found or made. copyVariables
    // later acts on this mark.
    if (slot)
        lookupVariable(scope, name, -1)->attribute = kXLchannelAttribute;
    return slot;
}

// The text still belongs to the variable: replacing the definition or deleting the variable frees
// it.
const char* definitionText(XLscope* scope, const char* name)
{
    XLvariable* variable = lookupVariable(scope, name, 0);
    return variable ? variable->definition : nullptr;
}

void setDefinitionText(XLscope* scope, const char* name, const char* text)
{
    // Mode 1 replaces the definition of a parent's variable when the name is already visible
    // there; otherwise the variable is made in this scope.
    XLvariable* variable = lookupVariable(scope, name, 1);
    if (!variable)
        return;
    // Copied before the old text is freed, so text may be the current definition itself.
    char* copy = FLcopyText(text);
    std::free(variable->definition);
    variable->definition = copy;
}

// Unlike lookupVariable, this needs a non-null scope and name. An absent name is ignored.
void deleteVariable(XLscope* scope, const char* name)
{
    const std::uint32_t bucket = XLnameHash(name) % kXLvariableBuckets;
    if (XLvariable* variable = findHere(scope, name, bucket))
        destroyVariable(scope, variable, bucket);
}

void copyVariables(XLscope* destination, XLscope* source)
{
    // The chain is gathered from near to far and then walked backwards, so a nearer scope's
    // variable is written after an outer one of the same name.
    std::vector<XLscope*> chain;
    for (XLscope* scope = source; scope; scope = scope->parent)
        chain.push_back(scope);
    for (auto scope = chain.rbegin(); scope != chain.rend(); ++scope) {
        if (!(*scope)->variables)
            continue;
        for (std::uint32_t bucket = 0; bucket < kXLvariableBuckets; ++bucket) {
            for (XLvariable* from = (*scope)->variables[bucket]; from; from = from->next) {
                XLvariable* to = lookupVariable(destination, from->name, -1);
                // True when destination is itself part of source's chain: its own variables are
                // left as they are.
                if (to == from)
                    continue;
                to->type = from->type;
                to->attribute = from->attribute;
                // Just one kind of content is copied: the definition if there is one, else the
                // string, else the values.
                if (from->definition) {
                    char* copy = FLcopyText(from->definition);
                    std::free(to->definition);
                    to->definition = copy;
                } else if (from->string) {
                    char* copy = FLcopyText(from->string);
                    // A channel's string becomes the copy's definition, so definitionText finds it
                    // in destination.
                    char*& target = from->attribute == kXLchannelAttribute ? to->definition : to->string;
                    std::free(target);
                    target = copy;
                } else {
                    const std::uint32_t count = XLarrayCount(from->values);
                    void* values = to->values;
                    const std::uint32_t have = XLarrayCount(values);
                    // The target is brought to exactly count elements: a fresh variable with 1
                    // grows by 2 to take 3, and one with 5 is cut to 3. Resizing may move the
                    // array, so the pointer is stored back before the copy.
                    if (have < count && !XLarrayGrow(XLpool::Values, &values, count - have))
                        std::abort();
                    XLarrayShrink(XLpool::Values, &values, count);
                    to->values = static_cast<float*>(values);
                    if (count)
                        std::memcpy(to->values, from->values, count * sizeof(float));
                }
            }
        }
    }
}

} // namespace Glimmard
