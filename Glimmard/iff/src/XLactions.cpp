/*
 * Carries out the script interpreter's operations on text, numbers, vectors and native calls. Each
 * action gets a pointer to its operand words, which hold a float, a text pointer or the address of
 * a variable's string or array pointer, depending on the operation. The text, number and vector
 * actions leave their result in w[0]. Those that make a new text or vector also get a word for
 * storage of their own, so the result points into that storage and lasts until it is next changed.
 * Small templates hold the shared vector loops, and the last function walks syntax trees rather
 * than operand words.
 */
#include "XLactions.h"

#include "XLfunction.h"
#include "XLinterpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace Glimmard
{

namespace
{

float f(XLword word)
{
    return XLwordFloat(word);
}

const char* text(XLword word)
{
    // A null word reads as the empty text, so the text actions need no null checks on their
    // operands.
    const char* t = reinterpret_cast<const char*>(word);
    return t ? t : "";
}

char** stringWord(XLword word)
{
    return reinterpret_cast<char**>(word);
}

float** values(XLword word)
{
    return reinterpret_cast<float**>(word);
}

std::uint32_t count(float** array)
{
    // The count is found from the array block itself, so it has to be asked again after a resize.
    return array ? XLarrayCount(*array) : 0;
}

char* copied(const char* t)
{
    const std::size_t bytes = std::strlen(t) + 1;
    // Allocated with malloc because the string words are later released with free or grown with
    // realloc.
    char* copy = static_cast<char*>(std::malloc(bytes));
    if (!copy)
        std::abort();
    std::memcpy(copy, t, bytes);
    return copy;
}

void setFloat(XLword* w, float value)
{
    w[0] = XLfloatWord(value);
}

void compareTexts(XLword* w, bool (*holds)(int))
{
    // Compares bytes, so case matters and "Z" comes before "a". The truth value is the float 1 or
    // 0.
    setFloat(w, holds(std::strcmp(text(w[0]), text(w[1]))) ? 1.0f : 0.0f);
}

// The destination takes the source's count, for the compound forms too: adding a source of 2
// elements to a destination of 3 leaves 2. w[0] still names the destination, which makes it the
// result.
template <class Op> void assignOp(XLword* w, Op op)
{
    float** destination = values(w[0]);
    float** source = values(w[1]);
    const std::uint32_t n = count(source);
    float* d = XLresizeValues(destination, n);
    // Read after the resize, so that assigning an array to itself uses its current block.
    const float* s = *source;
    for (std::uint32_t i = 0; i < n; ++i)
        d[i] = op(d[i], s[i]);
}

template <class Op> void scalarVector(XLword* w, Op op)
{
    const float a = f(w[0]);
    float** b = values(w[1]);
    float** own = values(w[2]);
    const std::uint32_t n = count(b);
    float* o = XLresizeValues(own, n);
    // The operand is read through its array pointer after the resize, not through a pointer taken
    // before it.
    for (std::uint32_t i = 0; i < n; ++i)
        o[i] = op(a, (*b)[i]);
    w[0] = w[2];
}

template <class Op> void vectorScalar(XLword* w, Op op)
{
    float** a = values(w[0]);
    const float b = f(w[1]);
    float** own = values(w[2]);
    const std::uint32_t n = count(a);
    float* o = XLresizeValues(own, n);
    for (std::uint32_t i = 0; i < n; ++i)
        o[i] = op((*a)[i], b);
    w[0] = w[2];
}

template <class Op> void vectorShorter(XLword* w, Op op)
{
    float** a = values(w[0]);
    float** b = values(w[1]);
    float** own = values(w[2]);
    // Elements without a partner are dropped: counts 3 and 2 give 2.
    const std::uint32_t n = std::min(count(a), count(b));
    float* o = XLresizeValues(own, n);
    for (std::uint32_t i = 0; i < n; ++i)
        o[i] = op((*a)[i], (*b)[i]);
    w[0] = w[2];
}

// Element-wise over the shorter count, then the rest of the longer operand as given.
template <class Op, class RestOfB> void vectorLonger(XLword* w, Op op, RestOfB restOfB)
{
    float** a = values(w[0]);
    float** b = values(w[1]);
    float** own = values(w[2]);
    const std::uint32_t na = count(a);
    const std::uint32_t nb = count(b);
    const std::uint32_t shorter = std::min(na, nb);
    float* o = XLresizeValues(own, std::max(na, nb));
    for (std::uint32_t i = 0; i < shorter; ++i)
        o[i] = op((*a)[i], (*b)[i]);
    // At most one of the two tail loops runs, since shorter equals one of the counts.
    for (std::uint32_t i = shorter; i < na; ++i)
        o[i] = (*a)[i];
    for (std::uint32_t i = shorter; i < nb; ++i)
        o[i] = restOfB((*b)[i]);
    w[0] = w[2];
}

// Works on the raw bits, so that signed zeros and NaNs pass through without float arithmetic.
// memcpy moves the bits without breaking the aliasing rules.
template <class Bits> void unaryVector(XLword* w, Bits bits)
{
    float** source = values(w[0]);
    float** own = values(w[1]);
    const std::uint32_t n = count(source);
    float* o = XLresizeValues(own, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t word;
        std::memcpy(&word, &(*source)[i], 4);
        word = bits(word);
        std::memcpy(&o[i], &word, 4);
    }
    w[0] = w[1];
}

} // namespace

void actAssignText(XLword* w)
{
    char** word = stringWord(w[1]);
    // Copied before the old string is freed, because a variable assigned to itself passes that
    // same string as the text.
    char* copy = copied(text(w[0]));
    std::free(*word);
    *word = copy;
    w[0] = reinterpret_cast<XLword>(copy);
}

void actAppendText(XLword* w)
{
    char** word = stringWord(w[1]);
    const char* t = text(w[0]);
    if (!*word) {
        *word = copied(t);
    } else {
        const std::size_t old = std::strlen(*word);
        const std::size_t add = std::strlen(t);
        // The text may live in the word's own string.
        std::vector<char> appended(t, t + add);
        char* grown = static_cast<char*>(std::realloc(*word, old + add + 1));
        if (!grown)
            std::abort();
        std::memcpy(grown + old, appended.data(), add);
        grown[old + add] = '\0';
        *word = grown;
    }
    // Read from the word again, as realloc may have moved the string.
    w[0] = reinterpret_cast<XLword>(*word);
}

void actConcat(XLword* w)
{
    const char* a = text(w[0]);
    const char* b = text(w[1]);
    char** own = stringWord(w[2]);
    const std::size_t na = std::strlen(a);
    const std::size_t nb = std::strlen(b);
    char* joined = static_cast<char*>(std::malloc(na + nb + 1));
    if (!joined)
        std::abort();
    std::memcpy(joined, a, na);
    std::memcpy(joined + na, b, nb + 1);
    // The old result is freed only after both operands are copied, since either may point into it.
    // The nb + 1 bytes copied above include the terminator.
    std::free(*own);
    *own = joined;
    w[0] = reinterpret_cast<XLword>(joined);
}

// Gives the text storage of its own, so that later changes to the source string do not reach the
// result. The copy is made before the free, in case the text is the previous result.
void actCopyText(XLword* w)
{
    char** own = stringWord(w[1]);
    char* copy = copied(text(w[0]));
    std::free(*own);
    *own = copy;
    w[0] = reinterpret_cast<XLword>(copy);
}

void actTextEq(XLword* w)
{
    compareTexts(w, [](int c) { return c == 0; });
}
void actTextNe(XLword* w)
{
    compareTexts(w, [](int c) { return c != 0; });
}
void actTextLt(XLword* w)
{
    compareTexts(w, [](int c) { return c < 0; });
}
void actTextGt(XLword* w)
{
    compareTexts(w, [](int c) { return c > 0; });
}
void actTextLe(XLword* w)
{
    compareTexts(w, [](int c) { return c <= 0; });
}
void actTextGe(XLword* w)
{
    compareTexts(w, [](int c) { return c >= 0; });
}

void actFormat(XLword* w)
{
    char* buffer = reinterpret_cast<char*>(w[1]);
    // Writes up to six significant digits: 0.5 gives "0.5" and 1234567 gives "1.23457e+06". The
    // buffer in w[1] must have room for kXLformatBytes.
    std::snprintf(buffer, kXLformatBytes, "%g", double(f(w[0])));
    w[0] = w[1];
}

void actMod(XLword* w)
{
    // The result has the sign of the first operand, so -7 and 3 give -1; a zero divisor gives NaN.
    setFloat(w, fmodf(f(w[0]), f(w[1])));
}

void actPow(XLword* w)
{
    setFloat(w, powf(f(w[0]), f(w[1])));
}

void actElement(XLword* w)
{
    const float index = f(w[0]);
    float** array = values(w[1]);
    // Indices start at 1 and lose their fraction: with 3 elements, 3.9 reads the third and 4 gives
    // 0. The negated test also catches NaN, which must not reach the integer conversion.
    if (!(index >= 1.0f) || index >= float(count(array)) + 1.0f) {
        setFloat(w, 0.0f);
        return;
    }
    setFloat(w, (*array)[std::uint32_t(index) - 1]);
}

// Gives the address of an element for writing, growing the array to reach it. Unlike actElement it
// clamps the index: below 1 or NaN becomes 1, and large values become kXLmostElements before the
// conversion to an integer. The address holds only until the array is next resized.
void actElementRef(XLword* w)
{
    const float index = f(w[0]);
    float** array = values(w[1]);
    std::uint32_t i = 1;
    if (index >= float(kXLmostElements))
        i = kXLmostElements;
    else if (index >= 1.0f)
        i = std::uint32_t(index);
    if (count(array) < i)
        (void)XLresizeValues(array, i);
    w[0] = reinterpret_cast<XLword>(&(*array)[i - 1]);
}

// Pairs elements up to the shorter count; an empty operand gives 0.
void actDot(XLword* w)
{
    float** a = values(w[0]);
    float** b = values(w[1]);
    const std::uint32_t n = std::min(count(a), count(b));
    float sum = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        sum += (*a)[i] * (*b)[i];
    setFloat(w, sum);
}

void actVectorAssign(XLword* w)
{
    assignOp(w, [](float, float s) { return s; });
}
void actVectorAddAssign(XLword* w)
{
    assignOp(w, [](float d, float s) { return d + s; });
}
void actVectorSubAssign(XLword* w)
{
    assignOp(w, [](float d, float s) { return d - s; });
}
void actVectorMulAssign(XLword* w)
{
    assignOp(w, [](float d, float s) { return d * s; });
}
void actVectorDivAssign(XLword* w)
{
    // Division follows float rules: a zero divisor gives an infinity or NaN and does not stop the
    // script.
    assignOp(w, [](float d, float s) { return d / s; });
}

void actVectorAbs(XLword* w)
{
    // Clears the sign bit, which also turns -0 into 0.
    unaryVector(w, [](std::uint32_t bits) { return bits & 0x7FFFFFFFu; });
}
void actVectorNegate(XLword* w)
{
    // Flips the sign bit, so 0 becomes -0.
    unaryVector(w, [](std::uint32_t bits) { return bits ^ 0x80000000u; });
}
void actVectorCopy(XLword* w)
{
    unaryVector(w, [](std::uint32_t bits) { return bits; });
}

void actSVAdd(XLword* w)
{
    scalarVector(w, [](float a, float b) { return a + b; });
}
void actSVSub(XLword* w)
{
    // The scalar stays on the left: 10 and {1, 2} give {9, 8}.
    scalarVector(w, [](float a, float b) { return a - b; });
}
void actSVMul(XLword* w)
{
    scalarVector(w, [](float a, float b) { return a * b; });
}
void actSVDiv(XLword* w)
{
    scalarVector(w, [](float a, float b) { return a / b; });
}
void actVSAdd(XLword* w)
{
    vectorScalar(w, [](float a, float b) { return a + b; });
}
void actVSSub(XLword* w)
{
    vectorScalar(w, [](float a, float b) { return a - b; });
}
void actVSMul(XLword* w)
{
    vectorScalar(w, [](float a, float b) { return a * b; });
}
void actVSDiv(XLword* w)
{
    vectorScalar(w, [](float a, float b) { return a / b; });
}
void actVVAdd(XLword* w)
{
    // A missing element counts as 0: {1, 2} and {10, 20, 30} give {11, 22, 30}.
    vectorLonger(
        w, [](float a, float b) { return a + b; }, [](float b) { return b; });
}
void actVVSub(XLword* w)
{
    // Where the first operand runs out, the second is negated as if subtracted from 0: {5, 6} and
    // {1, 2, 3} give {4, 4, -3}.
    vectorLonger(
        w, [](float a, float b) { return a - b; }, [](float b) { return -b; });
}
void actVVMul(XLword* w)
{
    // Multiplication and division stop at the shorter operand: {2, 3} and {4, 5, 6} give {8, 15}.
    vectorShorter(w, [](float a, float b) { return a * b; });
}
void actVVDiv(XLword* w)
{
    vectorShorter(w, [](float a, float b) { return a / b; });
}

// Two-element operands are treated as lying in the plane, so {1, 0} and {0, 1} give {0, 0, 1}. A
// shorter count below 2 gives three zeros, and elements past the third are ignored.
void actCross(XLword* w)
{
    float** a = values(w[0]);
    float** b = values(w[1]);
    float** own = values(w[2]);
    const std::uint32_t m = std::min(count(a), count(b));
    float r[3] = { 0, 0, 0 };
    if (m == 2) {
        r[2] = (*a)[0] * (*b)[1] - (*a)[1] * (*b)[0];
    } else if (m >= 3) {
        const float* x = *a;
        const float* y = *b;
        r[0] = x[1] * y[2] - x[2] * y[1];
        r[1] = x[2] * y[0] - x[0] * y[2];
        r[2] = x[0] * y[1] - x[1] * y[0];
    }
    // Resized only after r is complete, so that an operand sharing this storage is read before it
    // changes.
    float* o = XLresizeValues(own, 3);
    std::copy(r, r + 3, o);
    w[0] = w[2];
}

// Calls a host function with the script's argument list and, when a context is set, keeps the
// graph linked around it. The context operations are optional, so each is tested before use. The
// function's result is dropped and w[0] is left as it was.
void actCallNative(XLword* w)
{
    auto* function = reinterpret_cast<XLfunction*>(w[0]);
    auto** list = reinterpret_cast<void***>(w[1]);
    if (!function || !function->native)
        return;
    void* context = XLcurrentContext();
    const XLcontextOperations& ops = XLinstalledContextOperations();
    void* remembered = nullptr;
    void* swapped = nullptr;
    bool didSwap = false;
    if (context) {
        // Noted before the call so that a node made by the function can be recognised afterwards.
        remembered = ops.currentNode ? ops.currentNode(context) : nullptr;
        if (function->localScope && ops.swapMacroVariables) {
            swapped = ops.swapMacroVariables(context, function->localScope);
            // A separate flag, because the value handed back by the swap may itself be null.
            didSwap = true;
        }
    }
    void** arguments = list ? *list : nullptr;
    (void)function->native(arguments, int(XLarrayCount(arguments)), function->userData);
    if (context) {
        void* now = ops.currentNode ? ops.currentNode(context) : nullptr;
        // A changed current node means the call moved the graph on, so the node from before
        // becomes its predecessor.
        if (now != remembered && now && ops.setPredecessor)
            ops.setPredecessor(now, remembered);
        if (didSwap && ops.restoreMacroVariables)
            ops.restoreMacroVariables(context, swapped);
    }
}

// Resets codePosition to 0 in the body of each function that calls in the tree can reach, directly
// or through other bodies. The given tree's own position is left alone unless it is also such a
// body.
void forgetCompiledBodies(XLnode* tree)
{
    std::vector<XLnode*> pending;
    std::unordered_set<const XLfunction*> seen;
    if (tree)
        pending.push_back(tree);
    while (!pending.empty()) {
        XLnode* node = pending.back();
        pending.pop_back();
        if (node->kind == XL_FLOAT_CONST || node->kind == XL_INT_CONST || node->kind == XL_TEXT_CONST
            || node->kind == XL_VECTOR_VAR)
            continue;
        if (node->kind == XL_CALL) {
            auto* function = static_cast<XLfunction*>(node->slot);
            // Each body is entered once; without the set, a function that calls itself would keep
            // the loop running forever.
            if (function && function->body && seen.insert(function).second) {
                function->body->codePosition = 0;
                pending.push_back(function->body);
            }
        }
        // Call nodes come here too, so calls nested in their arguments are found as well.
        for (std::uint32_t i = 0; i < XLchildCount(node); ++i)
            if (node->children[i])
                pending.push_back(node->children[i]);
    }
}

} // namespace Glimmard
