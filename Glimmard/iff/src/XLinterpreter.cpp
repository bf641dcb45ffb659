/*
 * Runs an expression tree by walking it: a node leaves its result in its own value word, where its
 * parent reads it. Ordinary nodes get their children evaluated first, while nodes marked control
 * evaluate their own, so branches and loops decide what runs. A negative status stops the walk,
 * both for an error and for a return statement, which first stores its value in the function
 * record; runCall turns that status back into success. Value words hold float bits or addresses of
 * strings, vectors and variables. The current context is one global word that expression
 * references replace while they run.
 */
#include "XLinterpreter.h"

#include "FLpool.h"
#include "XLfunction.h"
#include "XLlex.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Glimmard
{

namespace
{

// An ordinary global, unlike the stack limit below, so evaluations on two threads must not
// overlap.
void* g_currentContext = nullptr;
// Members may be null; runCall tests each one before calling it.
XLcontextOperations g_contextOperations;
// Where the outermost evaluation of this thread may recurse down to; 0 outside one.
// Read at every node: the initial-exec model keeps it one instruction in position-independent code.
thread_local std::uintptr_t t_stackLimit __attribute__((tls_model("initial-exec"))) = 0;

// The count of a counted array, read here rather than through a call: it runs at every node.
inline std::uint32_t countOf(const void* array)
{
    if (!array)
        return 0;
    std::uint32_t stored;
    // The count sits in the header just ahead of the first element; a null array counts as empty.
    std::memcpy(&stored, static_cast<const char*>(array) - FLamem::kHeaderBytes, sizeof stored);
    return stored;
}

// The context a run installs and restores, however it ends.
class ContextScope
{
public:
    explicit ContextScope(XLscope* scope)
        : m_previous(g_currentContext)
    {
        // A scope without a context of its own (or a function's, which defers) keeps the current one.
        if (scope && scope->context && scope->context != kXLanyContext)
            g_currentContext = scope->context;
    }
    ~ContextScope() { g_currentContext = m_previous; }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    void* m_previous;
};

float asFloat(const XLnode* node)
{
    return XLwordFloat(node->value);
}

void setFloat(XLnode* node, float value)
{
    node->value = XLfloatWord(value);
}

// Sign changes and exact equality work on the representation, which memcpy reads without breaking
// the aliasing rules.
std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float fromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A value that decides a loop or branch: floats compare with 0.0 (so -0.0 is false and a NaN
// true), other types are tested as whole words.
bool isFalse(const XLnode* node)
{
    return node->type == kXLfloat ? asFloat(node) == 0.0f : node->value == 0;
}

// A zero word reads as the empty string, so the string functions here do not receive a null
// pointer.
const char* text(const XLnode* node)
{
    const char* value = reinterpret_cast<const char*>(node->value);
    return value ? value : "";
}

// The type is taken from the first operand alone, so both must be of one type, as the operator
// rules demand for comparisons. The unordered result 2 makes all four ordering operators false
// when a NaN is involved.
int compareNodes(const XLnode* a, const XLnode* b)
{
    if (a->type == kXLfloat) {
        const float x = asFloat(a);
        const float y = asFloat(b);
        return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2; // 2: unordered
    }
    const int order = std::strcmp(text(a), text(b));
    // strcmp promises only a sign, while the callers test for exactly -1, 0 and 1.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Indexes come from script values: NaN, infinities and huge values must not reach an integer
// conversion.
constexpr std::int64_t kMostElements = std::int64_t(1) << 24;

// Truncates towards zero, so 2.9 gives 2 and -0.5 gives 0, and a NaN gives 0.
std::int64_t truncatedIndex(float value)
{
    if (std::isnan(value))
        return 0;
    // Huge values become 33554432, twice kMostElements, so that the callers' upper limit test
    // still rejects them.
    if (value >= float(kMostElements) * 2)
        return kMostElements * 2;
    if (value <= -float(kMostElements))
        return -kMostElements;
    return std::int64_t(value);
}

// Counted float arrays held in a word (a variable's values word or a vector cell).
std::uint32_t count(float* const* array)
{
    // Takes the place that holds the array pointer, not the array, because a resize may move the
    // array. A null place counts as empty.
    return array ? countOf(*array) : 0;
}

float** cellArray(XLword word)
{
    return word ? &reinterpret_cast<XLvectorCell*>(word)->values : nullptr;
}

// The vector a node's value names: its own cell, or a variable's values word.
float** vectorOf(const XLnode* node)
{
    // The value word will not do for these kinds: evaluateNode skips XL_VECTOR_VAR children, and
    // an XL_VAR_REF with fewer than two elements holds the address of the float, not of the array
    // pointer.
    if (node->kind == XL_VAR_REF || node->kind == XL_VECTOR_VAR)
        return static_cast<float**>(node->slot);
    return cellArray(node->value);
}

// The node's own vector, made on first use.
float** ownVector(XLnode* node, std::uint32_t n)
{
    // The cell stays with the node between runs and is resized to the new length each time;
    // ownsValue records that the node has to free it.
    if (!node->value) {
        node->value = reinterpret_cast<XLword>(XLnewVectorCell());
        node->ownsValue = 1;
    }
    float** array = cellArray(node->value);
    XLresizeValues(array, n);
    return array;
}

// The node's own string storage, reallocated to hold bytes.
char* ownString(XLnode* node, std::size_t bytes)
{
    // The value word must be zero or a string this node allocated earlier. Text of the node's
    // previous run is gone afterwards, since the block may move and the caller overwrites it.
    char* grown = static_cast<char*>(std::realloc(reinterpret_cast<char*>(node->value), bytes));
    if (!grown)
        std::abort();
    node->value = reinterpret_cast<XLword>(grown);
    node->ownsValue = 1;
    return grown;
}

void replaceString(char** slot, const char* value)
{
    const std::size_t bytes = std::strlen(value) + 1;
    // value may live in the slot's own storage
    char* copy = static_cast<char*>(std::malloc(bytes));
    if (!copy)
        std::abort();
    std::memcpy(copy, value, bytes);
    // free accepts null, so a variable that has held no text yet needs no special case.
    std::free(*slot);
    *slot = copy;
}

// The float an lvalue child names, found again after the right side ran (which may have moved
// the array): element 0 of a variable, also one that has become a vector since the tree was
// made (storing into the values word itself would overwrite the array pointer), or the element
// an element reference chose.
float* scalarAddress(XLnode* reference)
{
    auto** array = static_cast<float**>(reference->slot);
    if (!array)
        return nullptr;
    // An empty variable gets its first element here, so there is a float to store into.
    if (reference->kind == XL_VAR_REF) {
        if (count(array) == 0)
            XLresizeValues(array, 1);
        return *array;
    }
    // Other kinds name no storage; the callers take the null as nothing to assign.
    if (reference->kind != XL_ELEMENT_REF)
        return nullptr;
    std::int64_t n = truncatedIndex(asFloat(reference->children[0]));
    if (n < 1)
        n = 1;
    if (n > kMostElements)
        return nullptr;
    // Storing past the end grows the array: assigning element 5 of a two-element variable leaves
    // it with five. The cast is in range because n lies between 1 and kMostElements here.
    if (count(array) < std::uint32_t(n))
        XLresizeValues(array, std::uint32_t(n));
    // Script indexes count from 1.
    return *array + (n - 1);
}

enum class Arith { Add, Sub, Mul, Div };

float apply(Arith op, float a, float b)
{
    switch (op) {
    case Arith::Add:
        return a + b;
    case Arith::Sub:
        return a - b;
    case Arith::Mul:
        return a * b;
    case Arith::Div:
        return a / b;
    }
    return 0.0f;
}

// Scalar with vector, vector with scalar, vector with vector.
void scalarVector(XLnode* node, Arith op, float a, float* const* vb)
{
    const std::uint32_t n = count(vb);
    float** own = ownVector(node, n);
    for (std::uint32_t i = 0; i < n; ++i)
        (*own)[i] = apply(op, a, (*vb)[i]);
}

void vectorScalar(XLnode* node, Arith op, float* const* va, float b)
{
    // The result has the length of the vector operand, so an empty vector gives an empty result.
    const std::uint32_t n = count(va);
    float** own = ownVector(node, n);
    for (std::uint32_t i = 0; i < n; ++i)
        (*own)[i] = apply(op, (*va)[i], b);
}

void vectorVector(XLnode* node, Arith op, float* const* va, float* const* vb)
{
    const std::uint32_t na = count(va);
    const std::uint32_t nb = count(vb);
    const std::uint32_t shorter = na < nb ? na : nb;
    // Sums and differences treat missing elements as 0 and keep the longer length, while products
    // and quotients stop at the shorter. {1, 2, 3} + {10} gives {11, 2, 3}; {1, 2, 3} * {10} gives
    // {10}.
    const bool keepsLonger = op == Arith::Add || op == Arith::Sub;
    const std::uint32_t n = keepsLonger ? (na > nb ? na : nb) : shorter;
    float** own = ownVector(node, n);
    for (std::uint32_t i = 0; i < shorter; ++i)
        (*own)[i] = apply(op, (*va)[i], (*vb)[i]);
    // Only the longer operand still has elements here. When that is the right side of a
    // subtraction they are negated: {10} - {1, 2, 3} gives {9, -2, -3}.
    for (std::uint32_t i = shorter; i < n; ++i)
        (*own)[i] = i < na ? (*va)[i] : op == Arith::Sub ? -(*vb)[i] : (*vb)[i];
}

// The vector assignments: target resized to the source's length, then combined elementwise.
void assignVector(float** target, float* const* source, int kind)
{
    const std::uint32_t n = count(source);
    // Read before the resize, because afterwards old and added elements cannot be told apart.
    const std::uint32_t had = count(target);
    XLresizeValues(target, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float b = (*source)[i];
        float& a = (*target)[i];
        // Added elements start from 0: {1} += {2, 3} gives {3, 3}. A longer target is cut to the
        // source's length, so {1, 2, 3} += {1} gives {2}.
        const float old = i < had ? a : 0.0f;
        switch (kind) {
        case XL_ASSIGN:
            a = b;
            break;
        case XL_ADD_ASSIGN:
            a = old + b;
            break;
        case XL_SUB_ASSIGN:
            a = old - b;
            break;
        case XL_MUL_ASSIGN:
            a = old * b;
            break;
        default:
            a = old / b;
            break;
        }
    }
}

int runFor(XLnode* node)
{
    XLnode* init = node->children[0];
    XLnode* cond = node->children[1];
    XLnode* step = node->children[2];
    XLnode* body = XLchildCount(node) > 3 ? node->children[3] : nullptr;
    (void)evaluate(init);
    (void)evaluate(cond);
    // Evaluating a constant would change nothing, so such a step is left out of the loop.
    const bool steps = step->kind != XL_FLOAT_CONST;
    for (;;) {
        // The condition has been evaluated once before the loop and is evaluated again after each
        // step, so the body may not run at all.
        if (isFalse(cond))
            return 0;
        // A return inside the body arrives here as -1 and has to leave the loop as well as stop
        // it.
        if (body && evaluate(body) < 0)
            return -1;
        if (steps && evaluate(step) < 0)
            return -1;
        if (evaluate(cond) < 0)
            return -1;
    }
}

int runForeach(XLnode* node)
{
    XLnode* list = node->children[0];
    XLnode* body = XLchildCount(node) > 1 ? node->children[1] : nullptr;
    (void)evaluate(list);
    // The loop works on a copy because the body may change the text the list came from, and
    // because terminators are written into it.
    char* copy = strdup(text(list));
    if (!copy)
        std::abort();
    auto** variable = static_cast<char**>(node->slot);
    int status = 0;
    // isspace is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast.
    const auto separator = [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); };
    for (char* p = copy; *p && status == 0;) {
        // Runs of separators produce no empty words: "a, b,,c" runs the body three times.
        if (separator(*p)) {
            ++p;
            continue;
        }
        char* end = p;
        while (*end && !separator(*end))
            ++end;
        // The word is terminated in place just long enough to be copied into the variable; putting
        // the character back lets the scan go on from there.
        const char saved = *end;
        *end = '\0';
        replaceString(variable, p);
        *end = saved;
        p = end;
        // Sets the status instead of returning, so that the copy is freed on this path too.
        if (body && evaluate(body) < 0)
            status = -1;
    }
    std::free(copy);
    return status;
}

int runCall(XLnode* node)
{
    auto* function = static_cast<XLfunction*>(node->slot);
    // Held in a local so that the steps after the call address the same context even if the
    // function changes the current one.
    void* context = g_currentContext;
    const XLcontextOperations& ops = g_contextOperations;
    void* remembered = nullptr;
    void* swapped = nullptr;
    // Kept apart from swapped, since null may be what the swap handed back and still has to be
    // restored.
    bool didSwap = false;
    if (context) {
        remembered = ops.currentNode ? ops.currentNode(context) : nullptr;
        if (function->localScope && ops.swapMacroVariables) {
            swapped = ops.swapMacroVariables(context, function->localScope);
            didSwap = true;
        }
    }
    if (function->native) {
        (void)function->native(
            node->nativeArguments, int(XLarrayCount(node->nativeArguments)), function->userData);
    } else {
        if (!function->localScope)
            std::fprintf(stderr, "internal error: user function %s has no symbol table\n", function->name);
        (void)evaluate(function->body);
        // The body's status is dropped because a return statement ends the body with -1; the
        // returned value was left in the record by XL_RETURN.
        node->value = function->returnValue.value;
        // The text of an image result is looked up as a label, and a node found under it becomes
        // the current one.
        if (node->type == kXLimage && context && node->value && ops.findLabel && ops.setCurrentNode) {
            if (void* labelled = ops.findLabel(context, text(node)))
                ops.setCurrentNode(context, labelled);
        }
    }
    if (context) {
        void* now = ops.currentNode ? ops.currentNode(context) : nullptr;
        // When the call has moved the current node, the node that was current before becomes the
        // predecessor of the new one.
        if (now != remembered && now && ops.setPredecessor)
            ops.setPredecessor(now, remembered);
        if (didSwap && ops.restoreMacroVariables)
            ops.restoreMacroVariables(context, swapped);
    }
    // Success even after a body that stopped with -1; otherwise a return in the function would end
    // its caller as well.
    return 0;
}

// Sequences and comma lists nest to the right: walk the spine with a loop.
int runSpine(XLnode* top)
{
    XLnode* node = top;
    for (;;) {
        XLnode* left = node->children[0];
        XLnode* right = node->children[1];
        // These kinds already hold their value, so the call is saved.
        if (left->kind != XL_FLOAT_CONST && left->kind != XL_INT_CONST && left->kind != XL_TEXT_CONST
            && left->kind != XL_VECTOR_VAR && evaluate(left) < 0)
            return -1;
        // Only a right child with two children can be the next turn of the loop, which reads both;
        // anything else goes through evaluate.
        if ((right->kind == XL_SEQUENCE || right->kind == XL_COMMA) && XLchildCount(right) == 2) {
            node = right;
            continue;
        }
        if (right->kind != XL_FLOAT_CONST && right->kind != XL_INT_CONST && right->kind != XL_TEXT_CONST
            && right->kind != XL_VECTOR_VAR && evaluate(right) < 0)
            return -1;
        // Only the top node receives the value, since it is the one the parent reads; the inner
        // sequence nodes passed on the way keep their old words.
        top->value = right->value;
        return 0;
    }
}

int evaluateNode(XLnode* node);

} // namespace

// Rebuilds a context word stored as raw bits in a float variable. One element supplies 32 bits, a
// longer array a whole word, which takes two floats where a word has 8 bytes, and an empty array
// gives 0, meaning no context.
XLword XLcontextWord(const float* array)
{
    const std::uint32_t n = XLarrayCount(array);
    if (n == 0)
        return 0;
    if (n == 1) {
        std::uint32_t bits;
        std::memcpy(&bits, array, sizeof bits);
        return bits;
    }
    XLword word;
    std::memcpy(&word, array, sizeof word);
    return word;
}

void* XLcurrentContext()
{
    return g_currentContext;
}

void XLsetCurrentContext(void* context)
{
    g_currentContext = context;
}

// The table is copied, so the caller's structure need not outlive the call.
void XLinstallContextOperations(const XLcontextOperations& operations)
{
    g_contextOperations = operations;
}

// Hands out the variable itself, so a caller can take its address and read or change the context
// through it.
void*& XLcurrentContextWord()
{
    return g_currentContext;
}

const XLcontextOperations& XLinstalledContextOperations()
{
    return g_contextOperations;
}

// An absent node counts as success, which lets callers pass optional subtrees directly.
int evaluate(XLnode* node)
{
    if (!node)
        return 0;
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // The outermost call sets the limit for the nested ones and clears it at the end, so the next
    // evaluation works it out anew for the stack it runs on.
    if (!t_stackLimit) {
        t_stackLimit = XLstackLimit(__builtin_frame_address(0));
        const int status = evaluateNode(node);
        t_stackLimit = 0;
        return status;
    }
    // The stack grows towards lower addresses, so a frame below the limit is too deep.
    if (frame < t_stackLimit) {
        XLmessage("%w : expression nested too deeply to run\n", &node->token.place);
        return -1;
    }
    return evaluateNode(node);
}

namespace
{

int evaluateNode(XLnode* node)
{
    // Has to come before the child loop, which would recurse once for each statement of a long
    // sequence.
    if ((node->kind == XL_SEQUENCE || node->kind == XL_COMMA) && countOf(node->children) == 2)
        return runSpine(node);
    const std::uint32_t childCount = countOf(node->children);
    // A control node reaches the switch with its children not yet run; the branch and loop cases
    // below depend on that.
    if (!node->control) {
        for (std::uint32_t i = 0; i < childCount; ++i) {
            XLnode* child = node->children[i];
            const int kind = child->kind;
            if (kind == XL_FLOAT_CONST || kind == XL_INT_CONST || kind == XL_TEXT_CONST
                || kind == XL_VECTOR_VAR)
                continue;
            if (evaluate(child) < 0)
                return -1;
        }
    }
    XLnode* a = childCount > 0 ? node->children[0] : nullptr;
    XLnode* b = childCount > 1 ? node->children[1] : nullptr;
    switch (node->kind) {
    case XL_NOT:
        setFloat(node, a->value == 0 ? 1.0f : 0.0f);
        return 0;
    case XL_FLOAT_CONST:
    case XL_INT_CONST:
    case XL_TEXT_CONST:
    case XL_END:
        return 0;
    case XL_MOD:
        // The result takes the sign of the dividend, so -7 % 3 is -1; a zero divisor gives a NaN.
        setFloat(node, float(std::fmod(double(asFloat(a)), double(asFloat(b)))));
        return 0;
    case XL_INCREMENT:
    case XL_DECREMENT: {
        // Evaluating the child left an address in its value word, but the float is looked up
        // afresh, as for the assignments.
        float* address = scalarAddress(a);
        if (!address)
            return 0;
        *address += node->kind == XL_INCREMENT ? 1.0f : -1.0f;
        // The node's value is the variable's new value, not the one before the step.
        setFloat(node, *address);
        return 0;
    }
    case XL_PAREN:
    case XL_ARG:
    case XL_TO_IMAGE:
        node->value = a ? a->value : 0;
        return 0;
    case XL_PUSH:
        node->value = a->value;
        return 0;
    case XL_MUL:
        setFloat(node, asFloat(a) * asFloat(b));
        return 0;
    case XL_ADD:
        setFloat(node, asFloat(a) + asFloat(b));
        return 0;
    case XL_SUB:
        setFloat(node, asFloat(a) - asFloat(b));
        return 0;
    case XL_DIV:
        setFloat(node, asFloat(a) / asFloat(b));
        return 0;
    case XL_COMMA:
    case XL_SEQUENCE:
        node->value = b ? b->value : a ? a->value : 0;
        return 0;
    case XL_DOT: {
        float* const* va = vectorOf(a);
        float* const* vb = vectorOf(b);
        // Elements beyond the shorter vector are ignored: {1, 2, 3} . {4, 5} is 4 + 10 = 14.
        const std::uint32_t n = count(va) < count(vb) ? count(va) : count(vb);
        float sum = 0.0f;
        for (std::uint32_t i = 0; i < n; ++i)
            sum += (*va)[i] * (*vb)[i];
        setFloat(node, sum);
        return 0;
    }
    case XL_AND:
        setFloat(node, a->value != 0 && b->value != 0 ? 1.0f : 0.0f);
        return 0;
    case XL_OR:
        setFloat(node, a->value != 0 || b->value != 0 ? 1.0f : 0.0f);
        return 0;
    case XL_LE: {
        const int order = compareNodes(a, b);
        setFloat(node, order == -1 || order == 0 ? 1.0f : 0.0f);
        return 0;
    }
    case XL_GE: {
        const int order = compareNodes(a, b);
        setFloat(node, order == 1 || order == 0 ? 1.0f : 0.0f);
        return 0;
    }
    case XL_LT:
        setFloat(node, compareNodes(a, b) == -1 ? 1.0f : 0.0f);
        return 0;
    case XL_GT:
        setFloat(node, compareNodes(a, b) == 1 ? 1.0f : 0.0f);
        return 0;
    case XL_EQ:
    case XL_NE: {
        // Floats are equal when their bits are: a NaN equals an identical NaN, and 0.0 differs
        // from -0.0 although <= holds between them.
        const bool equal = a->type == kXLfloat ? floatBits(asFloat(a)) == floatBits(asFloat(b))
                                               : std::strcmp(text(a), text(b)) == 0;
        setFloat(node, equal == (node->kind == XL_EQ) ? 1.0f : 0.0f);
        return 0;
    }
    case XL_ASSIGN:
    case XL_ADD_ASSIGN:
    case XL_SUB_ASSIGN:
    case XL_MUL_ASSIGN:
    case XL_DIV_ASSIGN: {
        // A string node appends whichever of these kinds it has, with its first child as the text
        // to add; replacing text is done by XL_TEXT_ASSIGN.
        if (node->type == kXLstring) { // append
            auto** slot = static_cast<char**>(node->slot);
            const char* tail = text(a);
            const std::size_t have = *slot ? std::strlen(*slot) : 0;
            const std::size_t more = std::strlen(tail);
            char* grown = static_cast<char*>(std::realloc(*slot, have + more + 1));
            if (!grown)
                std::abort();
            std::memmove(grown + have, tail, more + 1);
            *slot = grown;
            node->value = reinterpret_cast<XLword>(grown);
            return 0;
        }
        if (node->type == kXLvector) {
            float** target = static_cast<float**>(a->slot);
            if (a->kind != XL_VAR_REF || !target)
                return 0;
            assignVector(target, vectorOf(b), node->kind);
            // The address of the variable's values word, the same form XL_VECTOR_VAR gives.
            node->value = reinterpret_cast<XLword>(a->slot);
            return 0;
        }
        float* address = scalarAddress(a);
        if (!address)
            return 0;
        const float value = asFloat(b);
        switch (node->kind) {
        case XL_ASSIGN:
            *address = value;
            break;
        case XL_ADD_ASSIGN:
            *address += value;
            break;
        case XL_SUB_ASSIGN:
            *address -= value;
            break;
        case XL_MUL_ASSIGN:
            *address *= value;
            break;
        default:
            *address /= value;
            break;
        }
        setFloat(node, *address);
        return 0;
    }
    case XL_CONDITIONAL: {
        (void)evaluate(a);
        // Only the chosen branch runs, provided the node is marked control; without the mark the
        // child loop above would already have run both.
        XLnode* chosen = a->value != 0 ? b : node->children[2];
        const int status = evaluate(chosen);
        node->value = chosen->value;
        return status;
    }
    case XL_IF: {
        (void)evaluate(a);
        // A false condition without an else branch counts as success.
        if (isFalse(a))
            return childCount > 2 ? evaluate(node->children[2]) : 0;
        return evaluate(b);
    }
    case XL_WHILE:
        (void)evaluate(a);
        for (;;) {
            if (isFalse(a))
                return 0;
            if (evaluate(b) < 0)
                return -1;
            (void)evaluate(a);
        }
    // Here the first child is the body and the second the condition, so the body runs at least
    // once.
    case XL_DO:
        for (;;) {
            if (evaluate(a) < 0)
                return -1;
            if (evaluate(b) < 0)
                return -1;
            if (isFalse(b))
                return 0;
        }
    case XL_FOR:
        return runFor(node);
    case XL_FOREACH:
        return runForeach(node);
    case XL_RETURN: {
        auto* function = static_cast<XLfunction*>(node->slot);
        // Outside a function there is no record, and the value stays in the node alone.
        if (function)
            function->returnValue.value = a->value;
        node->value = a->value;
        // The -1 passes up through the enclosing sequences and loops until runCall absorbs it.
        return -1;
    }
    case XL_CROSS: {
        float* const* va = vectorOf(a);
        float* const* vb = vectorOf(b);
        const std::uint32_t m = count(va) < count(vb) ? count(va) : count(vb);
        float result[3] = { 0.0f, 0.0f, 0.0f };
        // Two elements are taken as lying in the plane, so only the third component remains: {1,
        // 2} ^ {3, 4} gives {0, 0, -2}. Shorter operands give three zeros, and elements past the
        // third are ignored.
        if (m == 2) {
            result[2] = (*va)[0] * (*vb)[1] - (*va)[1] * (*vb)[0];
        } else if (m > 2) {
            const float* x = *va;
            const float* y = *vb;
            result[0] = x[1] * y[2] - x[2] * y[1];
            result[1] = x[2] * y[0] - x[0] * y[2];
            result[2] = x[0] * y[1] - x[1] * y[0];
        }
        float** own = ownVector(node, 3);
        std::memcpy(*own, result, sizeof result);
        return 0;
    }
    case XL_POW: {
        const float base = asFloat(a);
        // A zero base gives 0 for any exponent, also for 0, where std::pow would answer 1.
        setFloat(node, base == 0.0f ? 0.0f : std::pow(base, asFloat(b)));
        return 0;
    }
    case XL_CALL:
        return runCall(node);
    case XL_EXPR_REF: {
        XLexpressionHolder* holder = node->holder;
        if (!holder || !holder->tree) {
            node->value = 0;
            return 0;
        }
        // The referenced tree runs in the context of its own scope; the destructor brings the
        // caller's back on return.
        ContextScope context(holder->scope);
        const int status = evaluate(holder->tree);
        // Only the word is copied; a string or vector it points to still belongs to the referenced
        // tree.
        node->value = holder->tree->value;
        return status;
    }
    case XL_VAR_REF: {
        auto** array = static_cast<float**>(node->slot);
        if (count(array) == 0)
            XLresizeValues(array, 1);
        // The form depends on the length: a single element gives the address of the float, more
        // give the address of the array pointer. Users of vectors go through vectorOf, which reads
        // the slot instead.
        node->value = count(array) < 2 ? reinterpret_cast<XLword>(*array) : reinterpret_cast<XLword>(array);
        return 0;
    }
    case XL_ELEMENT_REF: {
        auto** array = static_cast<float**>(node->slot);
        std::int64_t n = truncatedIndex(asFloat(a));
        if (n < 1)
            n = 1;
        // Asking for storage past the limit is an error, whereas reading such an element through
        // XL_ELEMENT gives 0.
        if (n > kMostElements) {
            char index[32];
            std::snprintf(index, sizeof index, "%g", double(asFloat(a)));
            XLmessage("%w : element index %s out of range\n", &node->token.place, index);
            return -1;
        }
        if (count(array) < std::uint32_t(n))
            XLresizeValues(array, std::uint32_t(n));
        // Good only until the array is next resized, which is why scalarAddress works the address
        // out again before storing.
        node->value = reinterpret_cast<XLword>(*array + (n - 1));
        return 0;
    }
    case XL_SCALAR_VAR: {
        auto** array = static_cast<float**>(node->slot);
        // Reading an empty variable gives 0 and, unlike XL_VAR_REF, does not create the element.
        node->value = count(array) ? XLfloatWord((*array)[0]) : 0;
        return 0;
    }
    case XL_VAR_WORD:
        // The word is the variable's own string, not a copy, so it is valid only until the
        // variable is assigned again.
        node->value = node->slot ? reinterpret_cast<XLword>(*static_cast<char**>(node->slot)) : 0;
        return 0;
    case XL_VECTOR_VAR:
        node->value = reinterpret_cast<XLword>(node->slot);
        return 0;
    case XL_ELEMENT: {
        auto** array = static_cast<float**>(node->slot);
        const std::int64_t i = truncatedIndex(asFloat(a));
        // Reading does not grow the array. With {4, 5}, index 2.9 reads 5 and index 3 gives 0.
        setFloat(node, i >= 1 && i <= std::int64_t(count(array)) ? (*array)[i - 1] : 0.0f);
        return 0;
    }
    case XL_ABS: {
        const float x = asFloat(a);
        // Flipping the sign bit makes negative values positive; -0.0 passes the comparison and
        // keeps its sign.
        setFloat(node, x >= 0.0f ? x : fromBits(floatBits(x) ^ 0x80000000u));
        return 0;
    }
    case XL_VABS: {
        float* const* va = vectorOf(a);
        float** own = ownVector(node, count(va));
        for (std::uint32_t i = 0; i < count(va); ++i) {
            const float x = (*va)[i];
            (*own)[i] = x >= 0.0f ? x : fromBits(floatBits(x) ^ 0x80000000u);
        }
        return 0;
    }
    case XL_SQRT:
        setFloat(node, std::sqrt(asFloat(a)));
        return 0;
    case XL_FLOOR:
        setFloat(node, std::floor(asFloat(a)));
        return 0;
    case XL_CEIL:
        setFloat(node, std::ceil(asFloat(a)));
        return 0;
    case XL_NEGATE:
        // Flipping the bit also turns 0.0 into -0.0, which subtracting from zero would not do.
        setFloat(node, fromBits(floatBits(asFloat(a)) ^ 0x80000000u));
        return 0;
    case XL_VNEGATE: {
        float* const* va = vectorOf(a);
        float** own = ownVector(node, count(va));
        for (std::uint32_t i = 0; i < count(va); ++i)
            (*own)[i] = fromBits(floatBits((*va)[i]) ^ 0x80000000u);
        return 0;
    }
    case XL_VECTOR_LITERAL: {
        float** own = ownVector(node, childCount);
        for (std::uint32_t i = 0; i < childCount; ++i)
            (*own)[i] = asFloat(node->children[i]);
        return 0;
    }
    case XL_CONCAT: {
        // Joined in a temporary first, so neither operand is read after this node's storage has
        // been reallocated.
        const std::string joined = std::string(text(a)) + text(b);
        char* own = ownString(node, joined.size() + 1);
        std::memcpy(own, joined.c_str(), joined.size() + 1);
        return 0;
    }
    case XL_SV_ADD:
        scalarVector(node, Arith::Add, asFloat(a), vectorOf(b));
        return 0;
    case XL_VS_ADD:
        vectorScalar(node, Arith::Add, vectorOf(a), asFloat(b));
        return 0;
    case XL_VV_ADD:
        vectorVector(node, Arith::Add, vectorOf(a), vectorOf(b));
        return 0;
    case XL_SV_SUB:
        scalarVector(node, Arith::Sub, asFloat(a), vectorOf(b));
        return 0;
    case XL_VS_SUB:
        vectorScalar(node, Arith::Sub, vectorOf(a), asFloat(b));
        return 0;
    case XL_VV_SUB:
        vectorVector(node, Arith::Sub, vectorOf(a), vectorOf(b));
        return 0;
    case XL_SV_MUL:
        scalarVector(node, Arith::Mul, asFloat(a), vectorOf(b));
        return 0;
    case XL_VS_MUL:
        vectorScalar(node, Arith::Mul, vectorOf(a), asFloat(b));
        return 0;
    case XL_VV_MUL:
        vectorVector(node, Arith::Mul, vectorOf(a), vectorOf(b));
        return 0;
    case XL_SV_DIV:
        scalarVector(node, Arith::Div, asFloat(a), vectorOf(b));
        return 0;
    case XL_VS_DIV:
        vectorScalar(node, Arith::Div, vectorOf(a), asFloat(b));
        return 0;
    case XL_VV_DIV:
        vectorVector(node, Arith::Div, vectorOf(a), vectorOf(b));
        return 0;
    case XL_TEXT_ASSIGN: {
        auto** slot = static_cast<char**>(node->slot);
        replaceString(slot, text(a));
        // The string belongs to the variable; ownsValue is left alone so that the node does not
        // claim it.
        node->value = reinterpret_cast<XLword>(*slot);
        return 0;
    }
    case XL_CONTEXT:
        // A context already in the node, given beforehand or kept from an earlier run, is used as
        // it is; only zero or the any-context mark is replaced by the current one.
        if (node->value != 0 && node->value != reinterpret_cast<XLword>(kXLanyContext))
            return 0;
        node->value = reinterpret_cast<XLword>(g_currentContext);
        if (!g_currentContext) {
            XLmessage("function called out of context\n");
            return -1;
        }
        return 0;
    case XL_CONTEXT_VAR: {
        const auto* values = static_cast<float* const*>(node->slot);
        node->value = values ? XLcontextWord(*values) : 0;
        if (!node->value) {
            XLmessage("function called out of context\n");
            return -1;
        }
        return 0;
    }
    case XL_FORMAT: {
        // The 64 bytes are allocated on the first run and reused. %g writes at most six
        // significant digits, so the text fits: 1234567 becomes 1.23457e+06.
        char* own = node->value ? reinterpret_cast<char*>(node->value) : ownString(node, 64);
        std::snprintf(own, 64, "%g", double(asFloat(a)));
        return 0;
    }
    case XL_TEXT_COPY: {
        const char* source = text(a);
        const std::size_t bytes = std::strlen(source) + 1;
        // the source may be this node's own string only if a tree were shared; copy first
        std::string copy(source, bytes - 1);
        char* own = ownString(node, bytes);
        std::memcpy(own, copy.c_str(), bytes);
        return 0;
    }
    case XL_VECTOR_COPY: {
        float* const* va = vectorOf(a);
        const std::uint32_t n = count(va);
        float** own = ownVector(node, n);
        // An empty source may have no array at all, and memmove must not be given a null pointer
        // even for zero bytes.
        if (n)
            std::memmove(*own, *va, n * sizeof(float));
        return 0;
    }
    default:
        // Reported, but the run goes on with whatever value the node already holds.
        XLmessage("internal error : unknown opcode (%d)\n", int(node->kind));
        return 0;
    }
}

} // namespace

// The status is dropped and the word is read as a float, so the tree should be of float type; an
// empty holder gives 0.
float evaluateHolder(XLexpressionHolder* holder)
{
    if (!holder || !holder->tree)
        return 0.0f;
    ContextScope context(holder->scope);
    (void)evaluate(holder->tree);
    return XLwordFloat(holder->tree->value);
}

// The holder itself survives without its tree and can still be evaluated, which then gives 0.
void deleteTree(XLexpressionHolder* holder)
{
    if (!holder)
        return;
    freeNode(holder->tree);
    holder->tree = nullptr;
}

// Any element address taken earlier may be stale afterwards, so callers go back through the array
// pointer.
float* XLresizeValues(float** array, std::uint32_t n)
{
    void* values = *array;
    const std::uint32_t have = XLarrayCount(values);
    if (have < n) {
        if (!XLarrayGrow(XLpool::Values, &values, n - have))
            std::abort();
    } else if (have > n) {
        // An empty array is released rather than shrunk to length 0.
        if (n == 0)
            XLarrayRelease(XLpool::Values, &values);
        else
            XLarrayShrink(XLpool::Values, &values, n);
    }
    *array = static_cast<float*>(values);
    return *array;
}

} // namespace Glimmard
