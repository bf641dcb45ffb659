// The run-time actions of compiled expressions, called as compiled code calls them: with the
// address of their first operand word.

#include "ILTestNodes.h"
#include "ILgraph.h"
#include "XLactions.h"
#include "XLfunction.h"
#include "XLinterpreter.h"
#include "XLparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

// A vector cell holding values, freed at the end of the test.
struct Cell {
    // Passing an array pointer that is still null makes XLarrayGrow allocate one with room for
    // v.size() floats. With no values the cell stays as XLnewVectorCell made it, which is how the
    // tests get a result cell an action has to size itself.
    explicit Cell(std::vector<float> v = {})
        : cell(XLnewVectorCell())
    {
        if (!v.empty()) {
            void* array = nullptr;
            XLarrayGrow(XLpool::Values, &array, v.size());
            std::memcpy(array, v.data(), v.size() * sizeof(float));
            cell->values = static_cast<float*>(array);
        }
    }
    ~Cell() { XLfreeVectorCell(cell); }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    XLword word() const { return reinterpret_cast<XLword>(cell); }
    // Reads the length from the array itself, so a test sees an action change the element count as
    // well as the values.
    std::vector<float> values() const
    {
        return std::vector<float>(cell->values, cell->values + XLarrayCount(cell->values));
    }
    XLvectorCell* cell;
};

XLword fw(float v)
{
    return XLfloatWord(v);
}

XLword tw(const char* t)
{
    return reinterpret_cast<XLword>(t);
}

} // namespace

// Vector actions get the operand words first and the result cell's address in the word after them.
// The cell's address then replaces the first operand word, so the result sits where the caller
// expects its top of stack.
TEST(XLactionsTest, VectorActions)
{
    const struct {
        const char* name;
        XLaction action;
        std::vector<float> a;
        std::vector<float> b;
        // Add and subtract keep the tail of the longer operand, and subtract negates it when it
        // comes from b: { 1, 2 } minus { 5, 5, 5 } ends in 0 - 5 = -5. Multiply and divide stop at
        // the shorter operand. Cross takes a missing third component as zero, so { 1, 2 } and { 3,
        // 4 } give 1*4 - 2*3 = -2 in z, but a one-element operand gives three zeros.
        std::vector<float> result;
    } cases[] = {
        { "VVAdd", actVVAdd, { 1, 2, 3 }, { 10, 20 }, { 11, 22, 3 } },
        { "VVAdd longer b", actVVAdd, { 1 }, { 10, 20 }, { 11, 20 } },
        { "VVSub", actVVSub, { 1, 2 }, { 5, 5, 5 }, { -4, -3, -5 } },
        { "VVSub longer a", actVVSub, { 1, 2, 3 }, { 5 }, { -4, 2, 3 } },
        { "VVMul", actVVMul, { 1, 2, 3 }, { 2, 2 }, { 2, 4 } },
        { "VVDiv", actVVDiv, { 1, 8 }, { 2, 4, 9 }, { 0.5f, 2 } },
        { "Cross", actCross, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
        { "Cross general", actCross, { 1, 2, 3 }, { 4, 5, 6, 7 }, { -3, 6, -3 } },
        { "Cross of two", actCross, { 1, 2 }, { 3, 4 }, { 0, 0, -2 } },
        { "Cross of one", actCross, { 1 }, { 3, 4 }, { 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result cell starts with five values, more than any expected result, so an action
        // that failed to shorten the array or left an old value behind would show a 99.
        Cell a(c.a), b(c.b), own({ 99, 99, 99, 99, 99 });
        XLword w[3] = { a.word(), b.word(), own.word() };
        c.action(w);
        EXPECT_EQ(w[0], own.word());
        EXPECT_EQ(own.values(), c.result);
    }
    const struct {
        const char* name;
        XLaction action;
        // Tells which operand word holds the scalar 10 and which the vector { 1, 2 }. Order
        // matters for subtraction and division: SVSub gives 10 - 1 = 9, VSSub gives 1 - 10 = -9.
        bool scalarFirst;
        std::vector<float> result;
    } mixed[] = {
        { "SVSub", actSVSub, true, { 9, 8 } },
        { "SVDiv", actSVDiv, true, { 10, 5 } },
        { "VSSub", actVSSub, false, { -9, -8 } },
        { "VSMul", actVSMul, false, { 10, 20 } },
        { "SVAdd", actSVAdd, true, { 11, 12 } },
        { "VSDiv", actVSDiv, false, { 0.1f, 0.2f } },
    };
    for (const auto& c : mixed) {
        SCOPED_TRACE(c.name);
        Cell v({ 1, 2 }), own;
        XLword w[3] = { c.scalarFirst ? fw(10) : v.word(), c.scalarFirst ? v.word() : fw(10), own.word() };
        c.action(w);
        EXPECT_EQ(own.values(), c.result);
    }
    {
        // Unlike VVAdd, the assigning add cuts the destination to the source's length: the 3 is
        // dropped, not kept. There is no separate result cell; the first operand is changed in
        // place.
        Cell destination({ 1, 2, 3 }), source({ 10, 20 });
        XLword w[2] = { destination.word(), source.word() };
        actVectorAddAssign(w);
        EXPECT_EQ(destination.values(), (std::vector<float> { 11, 22 }));
        actVectorAssign(w);
        EXPECT_EQ(destination.values(), (std::vector<float> { 10, 20 }));
    }
    {
        // The products stop at the shorter vector: 1*4 + 2*5 = 14. The result is a float word
        // written over the first operand's address.
        Cell a({ 1, 2, 3 }), b({ 4, 5 });
        XLword w[2] = { a.word(), b.word() };
        actDot(w);
        EXPECT_EQ(XLwordFloat(w[0]), 14.0f);
    }
    // Compiled code clears the sign of -0.0; negation flips it.
    Cell source({ -0.0f, -2, 3 }), own;
    XLword w[2] = { source.word(), own.word() };
    actVectorAbs(w);
    const auto abs = own.values();
    // The vector comparison below cannot tell -0.0 from 0.0, as they compare equal, so the sign
    // bit is checked on its own.
    EXPECT_FALSE(std::signbit(abs[0]));
    EXPECT_EQ(abs, (std::vector<float> { 0, 2, 3 }));
    XLword n[2] = { source.word(), own.word() };
    actVectorNegate(n);
    EXPECT_EQ(own.values(), (std::vector<float> { 0, 2, -3 }));
    EXPECT_FALSE(std::signbit(own.values()[0]));
}

TEST(XLactionsTest, TextActions)
{
    // Taken from malloc because the action gets the address of this pointer and may put another
    // block there; whatever it leaves is released with free at the end.
    char* word = static_cast<char*>(std::malloc(3));
    std::strcpy(word, "ab");
    XLword append[2] = { tw("cd"), reinterpret_cast<XLword>(&word) };
    actAppendText(append);
    EXPECT_STREQ(word, "abcd");
    // The first operand word now holds the destination's text, so an append can itself be used as
    // a value.
    EXPECT_EQ(append[0], reinterpret_cast<XLword>(word));
    // Appending a word to itself.
    XLword twice[2] = { reinterpret_cast<XLword>(word), reinterpret_cast<XLword>(&word) };
    // Source and destination are one buffer here. If growing it moves the block, the source
    // operand points at the old one, and the text must still come out doubled.
    actAppendText(twice);
    EXPECT_STREQ(word, "abcdabcd");
    // A null destination counts as empty text, for append as well as for the first concatenation
    // below.
    char* none = nullptr;
    XLword fresh[2] = { tw("cd"), reinterpret_cast<XLword>(&none) };
    actAppendText(fresh);
    EXPECT_STREQ(none, "cd");
    XLword assign[2] = { tw("new"), reinterpret_cast<XLword>(&none) };
    actAssignText(assign);
    EXPECT_STREQ(none, "new");
    char* own = nullptr;
    XLword concat[3] = { tw("x"), tw("yz"), reinterpret_cast<XLword>(&own) };
    actConcat(concat);
    EXPECT_STREQ(own, "xyz");
    // Reuses the pointer that already holds "xyz", so the copy has to replace an existing text.
    // The result word is the address of the copy.
    XLword copy[2] = { tw("copy"), reinterpret_cast<XLword>(&own) };
    actCopyText(copy);
    EXPECT_STREQ(reinterpret_cast<const char*>(copy[0]), "copy");
    std::free(word);
    std::free(none);
    std::free(own);

    const struct {
        XLaction action;
        const char* a;
        const char* b;
        // Comparisons replace the first operand with a float word, 1 or 0, not an integer.
        float result;
    } comparisons[] = {
        { actTextLe, "b", "a", 0 },
        { actTextLe, "a", "a", 1 },
        { actTextLt, "a", "b", 1 },
        { actTextGt, "a", "b", 0 },
        { actTextGe, "b", "a", 1 },
        { actTextEq, "a", "a", 1 },
        { actTextNe, "a", "a", 0 },
    };
    for (const auto& c : comparisons) {
        XLword w[2] = { tw(c.a), tw(c.b) };
        c.action(w);
        EXPECT_EQ(XLwordFloat(w[0]), c.result) << c.a << " " << c.b;
    }
    char buffer[kXLformatBytes];
    // The second word is the address of the caller's buffer, which must hold kXLformatBytes
    // characters.
    XLword format[2] = { fw(-1.5e-7f), reinterpret_cast<XLword>(buffer) };
    actFormat(format);
    EXPECT_STREQ(buffer, "-1.5e-07");
}

TEST(XLactionsTest, ArithmeticAndElements)
{
    const struct {
        XLaction action;
        float a;
        float b;
        // The remainder takes the sign of the dividend, so -7 and 3 give -1. For 1e8 and 3 it is
        // 1, which a rounded quotient would lose: 33333333.3 becomes 33333334 in single precision.
        float result;
    } cases[] = {
        { actPow, 0, 0, 1 }, // where the interpreter differs
        { actPow, 0, -1, INFINITY },
        { actPow, 2, 10, 1024 },
        { actMod, 7.5f, 2, 1.5f },
        { actMod, -7, 3, -1 },
        { actMod, 1e8f, 3, fmodf(1e8f, 3.0f) },
    };
    for (const auto& c : cases) {
        XLword w[2] = { fw(c.a), fw(c.b) };
        c.action(w);
        EXPECT_EQ(XLwordFloat(w[0]), c.result) << c.a << " " << c.b;
    }
    Cell array({ 5, 6, 7 });
    // Element actions get the address of the array pointer, not the array, so that growing the
    // array can replace it.
    float** values = &array.cell->values;
    // Indices count from 1 and drop their fraction: 3.9 reads the third element, 7. Reading below
    // 1, past the end or at NaN gives 0 and does not fail.
    for (const auto& [index, value] : std::vector<std::pair<float, float>> {
             { 0.9f, 0 }, { 1, 5 }, { 3.9f, 7 }, { 4, 0 }, { -1, 0 }, { NAN, 0 } }) {
        XLword w[2] = { fw(index), reinterpret_cast<XLword>(values) };
        actElement(w);
        EXPECT_EQ(XLwordFloat(w[0]), value) << index;
    }
    // A reference has to point at a real element, so an index below 1 gives the first one, where a
    // read gives 0.
    XLword ref[2] = { fw(0.9f), reinterpret_cast<XLword>(values) };
    actElementRef(ref);
    EXPECT_EQ(reinterpret_cast<float*>(ref[0]), &array.cell->values[0]);
    // Index 5 grows the array from three elements to five. The pointer is compared with the array
    // as it stands after the call, since growing may have moved it; the third value must survive.
    XLword grow[2] = { fw(5), reinterpret_cast<XLword>(values) };
    actElementRef(grow);
    EXPECT_EQ(XLarrayCount(array.cell->values), 5u);
    EXPECT_EQ(reinterpret_cast<float*>(grow[0]), &array.cell->values[4]);
    EXPECT_EQ(array.values()[2], 7);
    // A huge index is held to kXLmostElements, which bounds the allocation.
    XLword huge[2] = { fw(1e30f), reinterpret_cast<XLword>(values) };
    actElementRef(huge);
    EXPECT_EQ(XLarrayCount(array.cell->values), std::uint32_t(kXLmostElements));
}

namespace
{

// The scope addPass finds during the call, kept here because its userData already carries the
// argument count.
XLscope* g_macroScopeSeen = nullptr;

// Runs inside actCallNative. It finds the graph through the current context, so the test must set
// that first, and adds a node the way a native pass function would.
int addPass(void** arguments, int count, void* userData)
{
    auto* graph = static_cast<ILgraph*>(XLcurrentContext());
    g_macroScopeSeen = graph->macroScope;
    graph->addNode(new iltest::TestPass);
    *static_cast<int*>(userData) = count;
    (void)arguments;
    return 0;
}

} // namespace

TEST(XLactionsTest, CallNativeSwapsMacroVariablesAndSetsThePredecessor)
{
    ILgraph graph;
    auto* source = new iltest::TestSource(4, 4);
    graph.addNode(source);
    int seenCount = -1;
    XLfunction* function
        = defineFunction(&graph.scope, "lkaddpass", "f", kXLimage, 0, &addPass, nullptr, nullptr, &seenCount);
    ASSERT_NE(function, nullptr);
    XLscope local;
    initScope(&local);
    function->localScope = &local;
    // Two entries in the list; the callback's count comes from the length of this array.
    void* argumentList = nullptr;
    XLarrayGrow(XLpool::Pointers, &argumentList, 2);
    XLword w[2] = { reinterpret_cast<XLword>(function), reinterpret_cast<XLword>(&argumentList) };
    void* previousContext = XLcurrentContext();
    XLsetCurrentContext(&graph);
    actCallNative(w);
    XLsetCurrentContext(previousContext);
    // The function stays defined in graph.scope, so its pointer to the local scope is cleared
    // before that scope is destroyed.
    function->localScope = nullptr;
    destroyScope(&local);
    XLarrayRelease(XLpool::Pointers, &argumentList);
    EXPECT_EQ(seenCount, 2);
    EXPECT_EQ(g_macroScopeSeen, &local); // swapped in for the call
    EXPECT_EQ(graph.macroScope, nullptr); // and back
    // The node added by the callback has become current, and its predecessor is the node that was
    // current before the call.
    ASSERT_NE(graph.current, source);
    EXPECT_EQ(graph.current->predecessor, source);
}

TEST(XLactionsTest, ForgettingCompiledBodiesResetsEveryCalledBody)
{
    XLscope root;
    initScope(&root);
    setParent(&root, nullptr);
    XLexpressionHolder definitions;
    ASSERT_EQ(XlexParse(&definitions,
                  "float inner(float x) { return x * 2; }\n"
                  "float outer(float x) { return inner(x) + 1; }\n"
                  "float unused(float x) { return x; }",
                  &root, 0),
        0);
    XLexpressionHolder program;
    ASSERT_EQ(XlexParse(&program, "outer(1) + outer(2) * 3", &root, 0), 0);
    XLfunction* functions[3] = {};
    const char* names[] = { "inner", "outer", "unused" };
    for (int i = 0; i < 3; ++i) {
        char letters[] = "f";
        functions[i] = resolveFunction(&root, names[i], letters, nullptr);
        ASSERT_NE(functions[i], nullptr);
        ASSERT_NE(functions[i]->body, nullptr);
        // Marks the three bodies as already compiled with nonzero positions 40, 41 and 42, so that
        // a reset to 0 can be seen.
        functions[i]->body->codePosition = 40 + i;
    }
    // The walk starts at the program, which names only outer; inner is reached through outer's
    // body. Nothing calls unused, so it keeps 42.
    forgetCompiledBodies(program.tree);
    EXPECT_EQ(functions[0]->body->codePosition, 0);
    EXPECT_EQ(functions[1]->body->codePosition, 0);
    EXPECT_EQ(functions[2]->body->codePosition, 42);
    deleteTree(&program);
    deleteTree(&definitions);
    destroyScope(&root);
}
