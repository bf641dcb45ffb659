// The macro registry, usage texts, the call texts macros build from their arguments, and script
// functions registered as macros and applied to a graph.

#include "ILTestNodes.h"
#include "ILgraph.h"
#include "LKmacro.h"
#include "XLfunction.h"
#include "XLinterpreter.h"
#include "XLmacro.h"
#include "XLparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

LKmacro* registered(const char* name, std::vector<std::string> arguments, const char* signature, bool image,
    const char* help = nullptr)
{
    return new LKmacro(name, arguments, signature, image, help); // the registry keeps it
}

std::vector<std::string> g_strings;
int g_calls = 0;

// A native image function of the tests: adds a pass node to the graph it runs in and keeps its
// string argument.
int recordCall(void** arguments, int, void*)
{
    ++g_calls;
    g_strings.emplace_back(*static_cast<char**>(arguments[2]));
    if (auto* graph = static_cast<ILgraph*>(XLcurrentContext()))
        graph->addNode(new TestPass);
    return 0;
}

// A root scope of the test's own, freed with its functions at the end.
struct RootScope {
    RootScope()
    {
        initScope(&scope);
        setParent(&scope, nullptr);
    }
    ~RootScope() { destroyScope(&scope); }
    int parse(const char* script)
    {
        XLexpressionHolder holder;
        const int status = XlexParse(&holder, script, &scope, 0);
        deleteTree(&holder);
        return status;
    }
    XLscope scope;
};

} // namespace

TEST(LKmacroTest, RegistryIsSortedAndSearchedExactlyOrByPrefix)
{
    registered("zblur", {}, "", false);
    const std::size_t before = macroCount();
    registered("zBlend", {}, "", false);
    EXPECT_EQ(macroCount(), before + 1);
    EXPECT_STREQ(findMacro("zblend", 1)->name(), "zblend"); // names are kept in lower case
    EXPECT_EQ(findMacro("zbl", 1), nullptr);
    // With zblur and zblend registered, the prefix finds zblend, the first in sorted order.
    EXPECT_STREQ(findMacro("zbl", 0)->name(), "zblend");
    EXPECT_STREQ(findMacro("ZBL", 0) ? "found" : "none", "none"); // the first characters differ
    EXPECT_EQ(findMacro("zq", 0), nullptr);
    for (std::size_t i = 1; i < macroCount(); ++i)
        EXPECT_LE(strcasecmp(macroAt(i - 1)->name(), macroAt(i)->name()), 0);

    // Registering Blur after blur: no exact match (the first characters differ), a second entry.
    const std::size_t count = macroCount();
    const char* const none[] = { nullptr };
    registerMacro("qblur", none, "", 0, nullptr);
    registerMacro("qblur", none, "", 0, nullptr);
    EXPECT_EQ(macroCount(), count + 1);
    registerMacro("Qblur", none, "", 0, nullptr);
    EXPECT_EQ(macroCount(), count + 2);
}

TEST(LKmacroTest, UsageNamesTheArgumentsThenTheHelp)
{
    const struct {
        std::vector<std::string> arguments;
        const char* help;
        const char* usage;
    } cases[] = {
        { { "Radius", "Mode" }, "\"Softens the picture\"", "<radius> <mode> Softens the picture" },
        { { "Radius", "Mode" }, nullptr, "<radius> <mode> " },
        { {}, "plain", "plain" },
    };
    for (const auto& c : cases) {
        LKmacro* macro = registered("usagecase", c.arguments, "ff", false, c.help);
        EXPECT_STREQ(macro->usage(), c.usage);
    }
}

TEST(LKmacroTest, CallTextsQuoteStringsAndRefuseFloatsThatAreNotNumbers)
{
    ILgraph graph;
    LKmacro* blur = registered("ctblur", { "radius", "mode" }, "fs", true);
    LKmacro* name = registered("ctname", { "a", "b" }, "ss", false);
    const char* plain[] = { nullptr, "2.5", "x" };
    // Without a current node the image is the graph's input.
    EXPECT_EQ(blur->callText(&graph, plain), "ctblur(stoi(\"__input__\"),(2.5),\"x\")");
    graph.addNode(new TestSource(4, 4));
    const std::string call = blur->callText(&graph, plain);
    const std::size_t start = std::strlen("ctblur(stoi(\"");
    const std::string label = call.substr(start, call.find('"', start) - start);
    EXPECT_EQ(label[0], '$');
    EXPECT_EQ(ILgraph::findLabel(&graph, label.c_str()), graph.current);
    EXPECT_EQ(call, "ctblur(stoi(\"" + label + "\"),(2.5),\"x\")");
    const char* two[] = { nullptr, "a b", "c" };
    EXPECT_EQ(name->callText(&graph, two), "ctname(\"a b\",\"c\")");
    const char* hostile[] = { nullptr, "say \"hi\"), evil(\\", "c" };
    EXPECT_EQ(name->callText(&graph, hostile), "ctname(\"say \\\"hi\\\"), evil(\\\\\",\"c\")");
    for (const char* refused : { "2)+(", "", "1e", "nan", "inf", "0x" }) {
        SCOPED_TRACE(refused);
        const char* arguments[] = { nullptr, refused, "x" };
        EXPECT_EQ(blur->callText(&graph, arguments), "");
        EXPECT_EQ(blur->apply(&graph, arguments), -1);
    }
}

TEST(LKmacroTest, ScriptImageFunctionsBecomeMacrosThatAddTheirNodesToTheGraph)
{
    RootScope root;
    ASSERT_NE(
        defineFunction(&root.scope, "lkrecord", "Isf", kXLimage, 0, &recordCall, nullptr, nullptr, nullptr),
        nullptr);
    ASSERT_EQ(root.parse("image lkwrap(image in, string text, float amount) : \"Wraps a picture\" {\n"
                         "  return lkrecord(in, text, amount);\n}\n"
                         "image lkhidden(image in) : hide { return in; }\n"),
        0);
    LKfx* macro = findMacro("lkwrap", 1);
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(macro->argumentCount(), 2);
    EXPECT_STREQ(macro->usage(), "<text> <amount> Wraps a picture");
    EXPECT_EQ(findMacro("lkhidden", 1), nullptr);
    // Defined in a nested scope: not a macro.
    XLscope nested;
    initScope(&nested);
    setParent(&nested, &root.scope);
    XLexpressionHolder holder;
    EXPECT_EQ(XlexParse(&holder, "image lknested(image in) : \"help\" { return in; }", &nested, 0), 0);
    deleteTree(&holder);
    destroyScope(&nested);
    EXPECT_EQ(findMacro("lknested", 1), nullptr);

    ILgraph graph;
    setParent(&graph.scope, &root.scope);
    graph.addNode(new TestSource(4, 4));
    const int nodesBefore = [&] {
        int n = 0;
        for (ILfx* node = graph.nodes; node; node = node->nextNode)
            ++n;
        return n;
    }();
    g_strings.clear();
    const char* arguments[] = { nullptr, "say \"hi\") + (\\", "2.5" };
    ASSERT_EQ(macro->apply(&graph, arguments), 0);
    EXPECT_EQ(g_calls, 1);
    ASSERT_EQ(g_strings.size(), 1u);
    EXPECT_EQ(g_strings[0], arguments[1]); // one string, unchanged
    int nodesAfter = 0;
    for (ILfx* node = graph.nodes; node; node = node->nextNode)
        ++nodesAfter;
    EXPECT_EQ(nodesAfter, nodesBefore + 1);
    EXPECT_EQ(graph.scope.context, &graph);
}
