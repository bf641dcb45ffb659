/*
 * Runs short script texts through the parser and evaluator and checks the resulting values, status
 * and printed messages. Most tests hand a text and a fresh scope to xltest::run, whose callback
 * inspects the tree's value word or reads variables back from the scope; others use the entry
 * functions for files, plugins, phases and single expressions. The current context, the context
 * operations and the global scope are shared by the whole process, so a test that changes them
 * puts them back before its local objects go.
 */
#include "FLconverter.h"
#include "FLpool.h"
#include "XLfunction.h"
#include "XLtreeText.h"
#include "n_entry.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

// Reads the root's value word as a float, which makes sense just for a program whose last value is
// a number.
float floatValue(const XLnode* tree)
{
    return XLwordFloat(tree->value);
}

// Copies the array so that it can be compared as a whole, length included. The variable must
// exist, because XlexGetVector gives null for an absent name.
std::vector<float> elements(XLscope* scope, const char* name)
{
    const float* values = XlexGetVector(scope, name, 0, nullptr);
    return std::vector<float>(values, values + XLarrayCount(values));
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before a caller reads it.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Left by recordContext for the test to compare; tests set it to null first so that an earlier
// call cannot pass for a new one.
void* g_seenContext = nullptr;
// Answers 1 through arguments[0], the slot for the result word, so a script can also show that the
// call took place.
int recordContext(void** arguments, int, void*)
{
    g_seenContext = XLcurrentContext();
    *static_cast<XLword*>(arguments[0]) = XLfloatWord(1.0f);
    return 0;
}

// A string argument arrives as a pointer to its char pointer, a vector as its cell. The count
// includes the result slot, so two script arguments give 3.
int concatenateNative(void** arguments, int count, void*)
{
    // result, then a string and a vector: answers the string's length plus the vector's sum
    float sum = float(std::strlen(*static_cast<char**>(arguments[1])));
    auto* cell = static_cast<XLvectorCell*>(arguments[2]);
    for (std::uint32_t i = 0; i < XLarrayCount(cell->values); ++i)
        sum += cell->values[i];
    *static_cast<XLword*>(arguments[0]) = XLfloatWord(sum + float(count));
    return 0;
}

} // namespace

TEST(XLinterpreterTest, ValuesOfExpressions)
{
    // The value is that of the last expression in the text, read from the root of the tree.
    struct Case {
        const char* text;
        float value;
    };
    // Script indexes start at 1, and growing an array fills the gap with zeros: after a = 7; a[3]
    // = 5 the sum is 7 + 0 * 10 + 5 * 100 = 507. Reading outside the array gives 0. The ==
    // operator tells -0.0 from 0.0 although <= holds between them, and abs keeps the sign of -0.0.
    // A zero base gives 0 for the exponents 0 and -1. A define is evaluated when used, so k sees
    // unknown = 4 and k + 1 is 9.
    static const Case cases[] = {
        { "x = 0; x++", 1.0f },
        { "x = 5; x--; x", 4.0f },
        { "2 ** 3", 8.0f },
        { "0 ** 0", 0.0f },
        { "0 ** -1", 0.0f },
        { "-0.0 == 0.0", 0.0f },
        { "-0.0 != 0.0", 1.0f },
        { "-0.0 < 0.0", 0.0f },
        { "-0.0 <= 0.0", 1.0f },
        { "\"abc\" < \"abd\"", 1.0f },
        { "\"abc\" >= \"abd\"", 0.0f },
        { "\"b\" == \"b\"", 1.0f },
        { "7 % 4", 3.0f },
        { "1 && 0", 0.0f },
        { "0 || 2", 1.0f },
        { "!(1 - 1)", 1.0f },
        { "abs(-2.5) + floor(1.5) + ceil(1.5) + sqrt(16) + pow(2, 3)", 2.5f + 1 + 2 + 4 + 8 },
        { "abs(-0.0) == -0.0", 1.0f },
        { "1 ? 2 : 3", 2.0f },
        { "0 ? 2 : 3", 3.0f },
        { "[1, 2, 3] . [4, 5]", 14.0f },
        { "a = 7; a[3] = 5; a[1] + a[2] * 10 + a[3] * 100", 507.0f },
        { "a = 7; a[0] + a[4] + a[-1]", 0.0f },
        { "a = 1; a[2] += 4; a[2] *= 3; a[2] -= 2; a[2] /= 2; a[2]", 5.0f },
        { "a = 1; a[3]++; a[3]++; a[3]", 2.0f },
        { "i = 0; n = 0; while i < 5 { i++; n += 2 } n", 10.0f },
        { "i = 0; do i++; while i < 3; i", 3.0f },
        { "s = 0; for (i = 1; i <= 4; i++) s += i; s", 10.0f },
        { "n = 0; foreach w in \"a, b,,c\" n++; n", 3.0f },
        { "n = 0; foreach w in \"\" n++; n", 0.0f },
        { "if 0 x = 1; else x = 2; x", 2.0f },
        { "x = 9; if 0 x = 1; x", 9.0f },
        { "define(k, 2 * unknown) unknown = 4; k + 1", 9.0f },
        { "{ 1; 2; 3 }", 3.0f },
        { "1, 2, 3", 3.0f },
        { "x = 1; x += 2; x *= 4; x -= 2; x /= 5", 2.0f },
        { "str(2.5) == \"2.5\"", 1.0f },
        { "push(4, 5)", 4.0f },
        // A variable that is a vector by the time an earlier scalar assignment runs keeps its array.
        { "x = 1; x = [2, 3]; x . [1, 1]", 5.0f },
        { "s = \"x\"; t = s + \"y\"; t == \"xy\"", 1.0f },
        // The element is found again after the right side grew (and moved) the array.
        { "a = 1; a[1] = (a[100] = 5) + 1; a[1] + a[100]", 11.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new scope for each text keeps variables such as x and a from carrying over into the
        // next case.
        xltest::Scope scope;
        xltest::run(c.text, scope.get(), [&](XLnode* tree, int status, const std::string& messages) {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(messages, "");
            // Exact comparison is fine here: the expected values are whole numbers or 17.5, which
            // a float holds without rounding.
            EXPECT_EQ(floatValue(tree), c.value);
        });
    }
}

TEST(XLinterpreterTest, VectorsAndStrings)
{
    struct Case {
        const char* text;
        std::vector<float> v;
    };
    // Addition and subtraction run to the longer operand and take missing elements as zero, so [1,
    // 2] - [5, 5, 5] ends in -5. Multiplication and division stop at the shorter one, and v /= [2]
    // therefore shrinks v to one element. The ^ operator gives three elements: for [1, 2] ^ [3, 4]
    // the last is 1 * 4 - 2 * 3 = -2. Assigning w to v copies, so changing w[1] later leaves v
    // alone.
    static const Case cases[] = {
        { "v = [1, 2, 3] + [10, 20]", { 11, 22, 3 } },
        { "v = [1, 2] - [5, 5, 5]", { -4, -3, -5 } },
        { "v = [5, 5, 5] - [1, 2]", { 4, 3, 5 } },
        { "v = [1, 2, 3] * [2, 2]", { 2, 4 } },
        { "v = [8, 6] / [2, 3, 4]", { 4, 2 } },
        { "v = [1, 2] ^ [3, 4]", { 0, 0, -2 } },
        { "v = [1, 0, 0] ^ [0, 1, 0]", { 0, 0, 1 } },
        { "v = [1] ^ [3, 4]", { 0, 0, 0 } },
        { "v = 10 - [1, 2]", { 9, 8 } },
        { "v = [1, 2] * 3", { 3, 6 } },
        { "v = 6 / [1, 2]", { 6, 3 } },
        { "v = -[1, -2]", { -1, 2 } },
        { "v = abs([-1, 2])", { 1, 2 } },
        { "v = [1, 2]; v += [1, 1, 1]", { 2, 3, 1 } },
        { "v = [4, 4]; v /= [2]", { 2 } },
        { "v = [1]", { 1 } },
        { "w = [1, 2]; v = w; w[1] = 7; v", { 1, 2 } },
        { "v = [1, 2]; v[4] = 9", { 1, 2, 0, 9 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        xltest::Scope scope;
        xltest::run(c.text, scope.get(), [&](XLnode*, int status, const std::string& messages) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(messages, "");
            EXPECT_EQ(elements(scope.get(), "v"), c.v);
        });
    }

    // The foreach skips the empty word between the two commas, so t gets three pieces, and w keeps
    // the last word after the loop. u is taken before "!" is appended and must not change with s.
    xltest::Scope scope;
    xltest::run(
        "s = \"ab\"; s += \"cd\"; t = \"\"; foreach w in \"a, b,,c\" t += w + \"-\"; u = s; s += \"!\"",
        scope.get(), [&](XLnode*, int status, const std::string&) {
            EXPECT_EQ(status, 0);
            // stringSlot returns the address of the variable's char pointer, hence the extra
            // dereference.
            EXPECT_STREQ(*stringSlot(scope.get(), "s", 0, nullptr), "abcd!");
            EXPECT_STREQ(*stringSlot(scope.get(), "t", 0, nullptr), "a-b-c-");
            EXPECT_STREQ(*stringSlot(scope.get(), "u", 0, nullptr), "abcd");
            EXPECT_STREQ(*stringSlot(scope.get(), "w", 0, nullptr), "c");
        });
}

TEST(XLinterpreterTest, UserFunctionsAndReturnFromLoops)
{
    struct Case {
        const char* text;
        float value;
    };
    // A return has to leave the enclosing loop as well as the function; if it did not, the loop
    // cases would run on to return -1. In the foreach case "b" is the second word, so n is 2. A
    // channel parameter receives the source text of its argument, here "x + 1", and not its value.
    static const Case cases[] = {
        { "float f(float x) { return x * 2; } f(3) + f(4)", 14.0f },
        { "float f() { for (i = 0; i < 10; i++) if (i == 3) return i; return -1; } f()", 3.0f },
        { "float f() { i = 0; do { i++; if (i == 4) return i * 10; } while i < 10; return -1; } f()", 40.0f },
        { "float f() { i = 0; while 1 { i++; if i > 5 return i } return -1; } f()", 6.0f },
        { "float f() { n = 0; foreach w in \"a b c\" { n++; if w == \"b\" return n } return -1; } f()",
            2.0f },
        // One set of variables and one return word: the outer call sees n as the inner calls
        // left it.
        { "float f(float n) { if (n > 0) f(n - 1); return n; } f(3)", 0.0f },
        { "vector twice(vector v) { return v * 2; } twice([1, 2]) . [1, 1]", 6.0f },
        { "string greet(string who) { return \"hi \" + who; } greet(\"you\") == \"hi you\"", 1.0f },
        { "float f(channel c) { return c == \"x + 1\"; } f(x + 1)", 1.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        xltest::Scope scope;
        // The channel case mentions x without assigning it, so the variable is made before the
        // text is parsed.
        lookupVariable(scope.get(), "x", -1);
        xltest::run(c.text, scope.get(), [&](XLnode* tree, int status, const std::string& messages) {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(messages, "");
            EXPECT_EQ(floatValue(tree), c.value);
        });
    }
}

TEST(XLinterpreterTest, NativeCallsGetTheirArgumentsAndTheCurrentContext)
{
    xltest::Scope scope;
    XLscope* s = scope.get();
    defineFunction(s, "combine", "sv", kXLfloat, 0, concatenateNative, nullptr, nullptr, nullptr);
    defineFunction(s, "ctx", "", kXLfloat, 2, recordContext, nullptr, nullptr, nullptr);
    xltest::run("combine(\"abc\", [1, 2])", s, [](XLnode* tree, int status, const std::string&) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(floatValue(tree), 3.0f + 3.0f + 3.0f); // length, sum, count with the result
    });

    // A context word of all ones defers to the context current when the call runs; without one the
    // call stops every enclosing loop.
    s->context = kXLanyContext;
    // The context is compared by address and recordContext does not look inside it, so a plain int
    // will do.
    int graph = 0;
    XLsetCurrentContext(&graph);
    g_seenContext = nullptr;
    xltest::run("ctx()", s, [&](XLnode* tree, int status, const std::string&) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(floatValue(tree), 1.0f);
        EXPECT_EQ(g_seenContext, &graph);
    });
    XLsetCurrentContext(nullptr);
    // Neither loop has an end of its own. The first ctx() fails after n became 1 and ends both
    // loops, and the status of -1 also keeps n = 100 from running.
    xltest::run("n = 0; for (;;) { while 1 { n++; ctx() } } n = 100", s,
        [&](XLnode*, int status, const std::string& messages) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(messages, "function called out of context\n");
            EXPECT_EQ(XlexGetElement(s, "n", 0, nullptr), 1.0f);
        });
    s->context = nullptr;
}

namespace
{

// Stands in for a context: it holds the current node and logs the operations in call order, so the
// test can check their sequence as one string.
struct FakeGraph {
    void* current = nullptr;
    std::string log;
};
// Its address serves as the node behind the label. It lives at namespace scope because lambdas
// without captures must be able to name it.
int g_labelled = 0;

} // namespace

TEST(XLinterpreterTest, ImageCallsMoveTheContextsCurrentNodeToTheirLabel)
{
    XLcontextOperations operations;
    operations.currentNode = [](void* context) { return static_cast<FakeGraph*>(context)->current; };
    operations.setCurrentNode
        = [](void* context, void* node) { static_cast<FakeGraph*>(context)->current = node; };
    // No context is passed to this operation, so the log is reached through the current context,
    // which must therefore be set before the script runs.
    operations.setPredecessor = [](void* node, void*) {
        if (node == &g_labelled)
            static_cast<FakeGraph*>(XLcurrentContext())->log += "predecessor ";
    };
    // The returned pointer is what the interpreter hands back to restoreMacroVariables; the fake
    // has nothing to save and returns the context itself.
    operations.swapMacroVariables = [](void* context, XLscope*) -> void* {
        static_cast<FakeGraph*>(context)->log += "swap ";
        return context;
    };
    operations.restoreMacroVariables
        = [](void* context, void*) { static_cast<FakeGraph*>(context)->log += "restore "; };
    operations.findLabel = [](void*, const char* label) -> void* {
        return std::strcmp(label, "blurred") == 0 ? &g_labelled : nullptr;
    };
    XLinstallContextOperations(operations);
    FakeGraph graph;
    int first = 0;
    graph.current = &first;
    XLsetCurrentContext(&graph);
    xltest::Scope scope;
    // Both calls swap and restore the macro variables. The first returns "blurred", whose label is
    // found, so the node is linked and made current in between. The second returns "other", finds
    // no label and leaves the current node where the first call put it.
    xltest::run("image pick(string s) { return stoi(s); } pick(\"blurred\"); pick(\"other\")", scope.get(),
        [](XLnode*, int status, const std::string& messages) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(messages, "");
        });
    EXPECT_EQ(graph.current, &g_labelled);
    EXPECT_EQ(graph.log, "swap predecessor restore swap restore ");
    // The graph and the installed operations would otherwise stay in use after this test, with the
    // graph's storage gone.
    XLsetCurrentContext(nullptr);
    XLinstallContextOperations({});
}

TEST(XLinterpreterTest, HugeElementIndexesAreRefused)
{
    xltest::Scope scope;
    // The refused index ends the program, so a[2] = 2 does not run either and the array keeps its
    // one element.
    xltest::run(
        "a = 1; a[1e9] = 1; a[2] = 2", scope.get(), [&](XLnode*, int status, const std::string& messages) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(messages, "expression, line 1 : element index 1e+09 out of range\n");
            EXPECT_EQ(elements(scope.get(), "a"), std::vector<float> { 1 });
        });
}

TEST(XLinterpreterTest, UnknownKindsPrintTheirInternalError)
{
    // The node is made without a token, and the message carries no file or line. The result is
    // still 0, so the printed text is what tells of the failure.
    XLnode* node = XLnewNode(999, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(evaluate(node), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "internal error : unknown opcode (999)\n");
    freeNode(node);
}

TEST(XLinterpreterTest, EntryOperations)
{
    xltest::Scope scope;
    XLscope* s = scope.get();
    struct IntCase {
        const char* text;
        std::int32_t value;
        const char* messages;
    };
    // Conversion cuts toward zero, so -7.9 gives -7, and 1e20 is held at the largest 32-bit value.
    // A text that does not parse gives -1; one that parses but yields no number gives 0 and a
    // message. The return value alone thus cannot tell a failure from a real -1 or 0.
    static const IntCase ints[] = {
        { "7.9", 7, "" },
        { "-7.9", -7, "" },
        { "1e20", INT32_MAX, "" },
        { "1 +", -1, "expression, line 1 : missing argument for operator +\n" },
        { "\"s\"", 0, "expression doesn't evaluate to a integer\n" },
        { "", 0, "expression doesn't evaluate to a integer\n" },
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(XlexEvalInt(c.text, s), c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    }
    struct FloatCase {
        const char* text;
        double value;
        const char* messages;
    };
    // Values pass through a float before they are widened, so the exact comparison needs
    // double(0.1f) and not 0.1.
    static const FloatCase floats[] = {
        { "0.1", double(0.1f), "" },
        { "2 *", -1.0, "expression, line 1 : missing argument for operator *\n" },
        { ";", 0.0, "expression doesn't evaluate to a float\n" },
        { "[1, 2]", 0.0, "expression doesn't evaluate to a float\n" },
    };
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(XlexEvalFloat(c.text, s), c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    }

    // Elements: index 5 of a two-element variable grows it to six.
    XlexSetElement(s, "e", 1.0f, 0);
    // These functions count elements from zero, unlike scripts, where the first element is a[1].
    XlexSetElement(s, "e", 2.0f, 1);
    XlexSetElement(s, "e", 6.0f, 5);
    EXPECT_EQ(elements(s, "e"), (std::vector<float> { 1, 2, 0, 0, 0, 6 }));
    EXPECT_EQ(XlexGetElement(s, "e", 5, nullptr), 6.0f);
    EXPECT_EQ(XlexGetElement(s, "e", 6, nullptr), 0.0f);
    EXPECT_EQ(XlexGetElement(s, "e", -1, nullptr), 0.0f);
    // Reading an unknown name gives 0 and leaves a variable of that name behind, as the next check
    // shows. XlexGetVector answers null for a name that was not set.
    EXPECT_EQ(XlexGetElement(s, "made", 0, nullptr), 0.0f);
    EXPECT_NE(lookupVariable(s, "made", 0), nullptr);
    EXPECT_EQ(XlexGetVector(s, "absent", 0, nullptr), nullptr);
    // A negative index is ignored, so together with the oversized one below it leaves the six
    // elements in place.
    XlexSetElement(s, "e", 1.0f, -1);
    XlexSetElement(s, "e", 1.0f, 1 << 30); // refused rather than 4 GiB
    EXPECT_EQ(elements(s, "e").size(), 6u);
}

TEST(XLinterpreterTest, ScriptFilesRunWithTheirScopesContext)
{
    lwtest::ScratchDir scratch;
    xltest::Scope scope;
    XLscope* s = scope.get();
    defineFunction(s, "probe", "", kXLfloat, 0, recordContext, nullptr, nullptr, nullptr);
    writeFile(scratch / "run.xl", "ran = probe() + 1;\n");
    writeFile(scratch / "bad.xl", "ran = ;\n");
    int graph = 0;
    int before = 0;
    // The scope's own context differs from the current one, so the checks can tell which of them
    // the call saw and whether the earlier one came back.
    s->context = &graph;
    XLsetCurrentContext(&before);
    g_seenContext = nullptr;
    EXPECT_EQ(XlexRunFile((scratch / "run.xl").c_str(), s), 0);
    EXPECT_EQ(g_seenContext, &graph);
    EXPECT_EQ(XLcurrentContext(), &before);
    EXPECT_EQ(XlexGetElement(s, "ran", 0, nullptr), 2.0f);

    testing::internal::CaptureStderr();
    EXPECT_EQ(XlexRunFile((scratch / "bad.xl").c_str(), s), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad.xl, line 1 : unexpected symbol ;\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(XlexRunFile((scratch / "missing.xl").c_str(), s), -1);
    // The wording for a missing file is left open; it is enough that something was printed.
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    XLsetCurrentContext(nullptr);
    s->context = nullptr;
}

TEST(XLinterpreterTest, ScriptPluginsRunOnceThroughTheLoaderAndInclude)
{
    lwtest::ScratchDir scratch;
    const std::string plugin = (scratch / "counter.asc").string();
    writeFile(plugin, "pluginRuns = pluginRuns + 1\nfloat pluginTwice(float x) { return 2 * x; }\n");
    // The plugin's first line adds to pluginRuns, so the variable is made and zeroed beforehand.
    // It is global because the plugin is loaded without a scope.
    lookupVariable(globalScope(), "pluginRuns", -1)->values[0] = 0.0f;
    EXPECT_EQ(FLloadScriptPlugin(plugin.c_str(), nullptr), 0);
    EXPECT_EQ(XlexGetElement(globalScope(), "pluginRuns", 0, nullptr), 1.0f);

    xltest::Scope scope;
    // Both spellings of include name a plugin that is already loaded, so neither may run it again:
    // pluginRuns stays 1 and the result is 2. One more run would make it 4.
    xltest::run("include \"" + plugin + "\" include(\"" + plugin + "\") pluginTwice(pluginRuns)", scope.get(),
        [](XLnode* tree, int status, const std::string& messages) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(messages, "");
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(floatValue(tree), 2.0f);
        });

    const std::string failing = (scratch / "failing.asc").string();
    writeFile(failing, "1 +\n");
    struct Case {
        std::string text;
        std::string messages;
    };
    // A plugin that fails to load leaves two messages: its own error under its file name, then
    // that of the include on the line that asked for it.
    const Case cases[] = {
        { "include \"" + failing + "\"",
            "failing.asc, line 1 : missing argument for operator +\nexpression, line 1 : " + failing
                + " not loaded\n" },
        { "include \"" + (scratch / "absent.asc").string() + "\"",
            "expression, line 1 : " + (scratch / "absent.asc").string()
                + " (R2) No such file or directory\n" },
        { "include 3", "expression, line 1 : file name expected\n" },
        { "include(\"x.asc\" 1", "expression, line 1 : ) expected after file name\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No run step is needed, since these failures are already reported by xltest::parse.
        const xltest::Parsed parsed = xltest::parse(c.text, scope.get());
        EXPECT_EQ(parsed.status, -1);
        EXPECT_EQ(parsed.messages, c.messages);
    }
    // The plugin left a variable and a function in the global scope, which outlives this test, so
    // both are removed by hand.
    deleteVariable(globalScope(), "pluginRuns");
    char letters[] = "f";
    XLfunction* defined = resolveFunction(globalScope(), "pluginTwice", letters, nullptr);
    ASSERT_NE(defined, nullptr);
    deleteFunction(defined);
    XLfunctionPool().free(defined, sizeof(XLfunction));
}

TEST(XLinterpreterTest, PhaseTextsAndDefinedNumbersRunOnTheLanguage)
{
    xltest::Scope scope;
    XLscope* s = scope.get();
    // Texts are not checked on creation: the second one does not parse and still gets an entry.
    // Its error is printed each time phase 3 runs, hence twice below, and does not keep the first
    // entry from counting to 2. The entry for phase 4 must stay idle, or phaseRuns would be 100.
    ASSERT_NE(n_entry::create(3.0f, "phaseRuns = phaseRuns + 1", s), nullptr);
    ASSERT_NE(n_entry::create(3.0f, "phaseRuns = phaseRuns +", s), nullptr); // does not parse
    ASSERT_NE(n_entry::create(4.0f, "phaseRuns = 100", s), nullptr);
    lookupVariable(s, "phaseRuns", -1);
    testing::internal::CaptureStderr();
    n_entry::runPhase(3.0f, nullptr);
    n_entry::runPhase(3.0f, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "expression, line 1 : missing argument for operator +\n"
        "expression, line 1 : missing argument for operator +\n");
    EXPECT_EQ(XLnumberValue("phaseRuns", s), 2.0f);
    // The entries were created with this scope, so they are removed before it is destroyed.
    n_entry::removeAll();

    // The definition is stored as text before width and height exist and evaluated on request,
    // giving 3 * 4 = 12.
    setDefinitionText(s, "area", "width * height");
    XlexSetElement(s, "width", 3.0f, 0);
    XlexSetElement(s, "height", 4.0f, 0);
    EXPECT_EQ(XLnumberValue("area", s), 12.0f);
    EXPECT_EQ(XLnumberValue("neverSet", s), 0.0f);
}

TEST(XLinterpreterTest, LongProgramsRunWithTheDefaultStack)
{
    // Large enough to exhaust the stack if each statement cost a level of recursion, yet below 2
    // to the 24th, so a float still counts it exactly.
    constexpr int kCount = 100000;
    std::string program;
    // Each line takes 11 characters, so 12 per line covers the whole text without reallocation.
    program.reserve(std::size_t(kCount) * 12);
    for (int i = 0; i < kCount; ++i)
        program += "x = x + 1;\n";
    xltest::Scope scope;
    lookupVariable(scope.get(), "x", -1);
    xltest::run(program, scope.get(), [&](XLnode* tree, int status, const std::string& messages) {
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->kind, XL_SEQUENCE);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(messages, "");
        EXPECT_EQ(XlexGetElement(scope.get(), "x", 0, nullptr), float(kCount));
    });

    // The list begins with y = 0 and adds kCount - 1 increments, so its last value is 99999.
    std::string list = "y = 0";
    for (int i = 1; i < kCount; ++i)
        list += ", y = y + 1";
    xltest::run(list, scope.get(), [&](XLnode* tree, int status, const std::string&) {
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->kind, XL_COMMA);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(floatValue(tree), float(kCount - 1));
    });

    // Nesting that no stack could hold is refused with a message, never a crash.
    const std::string deep = std::string(kCount, '(') + "1" + std::string(kCount, ')');
    xltest::Parsed parsed = xltest::parse(deep, scope.get());
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.messages, "expression, line 1 : expression nested too deeply\n");
    // Each +1 puts the tree so far under a new node, so the chain becomes as deep as it is long
    // although the text has no brackets.
    std::string chain = "1";
    for (int i = 0; i < kCount; ++i)
        chain += "+1";
    xltest::run(chain, scope.get(), [](XLnode* tree, int status, const std::string& messages) {
        ASSERT_NE(tree, nullptr); // parsed with a loop; too deep to walk
        EXPECT_EQ(status, -1);
        EXPECT_EQ(messages, "expression, line 1 : expression nested too deeply to run\n");
    });
    // Near 1e9 neighbouring floats are 64 apart, so n - 1 rounds back to n and the recursion would
    // not end by itself. The depth limit has to stop it.
    xltest::run("float down(float n) { return n > 0 ? down(n - 1) : 0; } down(1e9)", scope.get(),
        [](XLnode*, int status, const std::string& messages) {
            EXPECT_EQ(status, 0); // a user call's status is not passed on
            EXPECT_NE(messages.find("nested too deeply to run"), std::string::npos);
        });
}
