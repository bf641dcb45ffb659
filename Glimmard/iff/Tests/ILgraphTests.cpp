/*
 * Builds small graphs of test nodes and checks how ILgraph links, labels, clones, prunes and
 * renders them. The order of the add calls decides the wiring: a new node becomes the current one,
 * and the next node that is not a source reads it. When a node gets a second reader, a tee goes
 * between them, and several checks follow that tee and its branches. Renders pull lines from the
 * writers up to the sources, and the records kept by both show what ran. The phase entries, text
 * runners and automatic label numbers outlive a single graph.
 */
#include "ILTestNodes.h"
#include "ILgraph.h"
#include "ILtee.h"
#include "XLinterpreter.h"
#include "XLparser.h"
#include "n_entry.h"

#include <AllocationCounter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

// Lies outside PhaseRecording because the runner installed there captures nothing and needs a
// namespace-level place to write to.
std::vector<std::string> phasesRun;

// Records the phase texts that a render runs; leaves no entry behind.
struct PhaseRecording {
    PhaseRecording()
    {
        phasesRun.clear();
        // The runner stores the text instead of running it, so the entries below need not hold
        // valid script.
        XLinstallTextRunners({ [](const char* text, XLscope*) { phasesRun.emplace_back(text); }, nullptr });
        (void)n_entry::create(3.0f, "phase 3", nullptr);
        (void)n_entry::create(4.0f, "phase 4", nullptr);
    }
    ~PhaseRecording()
    {
        // Both steps matter to later tests: a render in the same process must neither meet these
        // phases nor append to phasesRun.
        n_entry::removeAll();
        XLinstallTextRunners({});
    }
};

// Hands back the concrete node type, so a test can reach the records of TestSource or TestWriter
// without a cast.
template <class Node, class... Arguments> Node* add(ILgraph& graph, Arguments... arguments)
{
    auto* node = new Node(arguments...);
    graph.addNode(node);
    return node;
}

} // namespace

// Runs first: the automatic labels count for the whole process.
TEST(ILgraphTest, LabelsNameNodes)
{
    ILgraph graph;
    auto* source = add<TestSource>(graph, 8, 4);
    auto* pass = add<TestPass>(graph);
    (void)ILgraph::newLabel(source, "Src");
    // Ordinary labels are matched with their case, so "src" misses "Src". The reserved input label
    // is found in either case and stands for the current node, here pass as the last one added.
    EXPECT_EQ(ILgraph::findLabel(&graph, "Src"), source);
    EXPECT_EQ(ILgraph::findLabel(&graph, "src"), nullptr);
    EXPECT_EQ(ILgraph::findLabel(&graph, "__INPUT__"), pass);
    EXPECT_EQ(ILgraph::findLabel(&graph, "__input__"), pass);

    // Numbers follow the order of the requests, not of the nodes: pass asks first and gets $1,
    // though source was added before it.
    EXPECT_STREQ(ILgraph::autoLabel(pass), "$1");
    EXPECT_STREQ(ILgraph::autoLabel(source), "$2");
    EXPECT_EQ(ILgraph::findLabel(&graph, "$2"), source);

    // Opening a group labels the current node with the next group number. The two groups nest, so
    // popGroup returns the innermost first, 0002 and then 0001.
    graph.pushGroup();
    EXPECT_EQ(ILgraph::findLabel(&graph, "__grp_label__#0001"), pass);
    graph.pushGroup();
    EXPECT_EQ(graph.popGroup(nullptr), "__grp_label__#0002");
    EXPECT_EQ(graph.popGroup(nullptr), "__grp_label__#0001");
    // With no group open, the node before the current one gets a label.
    EXPECT_EQ(graph.popGroup(nullptr), "$3");
    EXPECT_EQ(ILgraph::findLabel(&graph, "$3"), source);
    EXPECT_EQ(graph.popGroup("Src"), std::nullopt);

    ILlabel* label = ILgraph::newLabel(pass, "Out");
    ILgraph::dropLabel(pass, label);
    EXPECT_EQ(ILgraph::findLabel(&graph, "Out"), nullptr);

    // A node added to no graph is found by a search with a null graph and stays out of reach of a
    // search within graph.
    TestPass loose;
    (void)ILgraph::newLabel(&loose, "loose");
    EXPECT_EQ(ILgraph::findLabel(nullptr, "loose"), &loose);
    EXPECT_EQ(ILgraph::findLabel(&graph, "loose"), nullptr);
}

TEST(ILgraphTest, AddedNodesReadTheCurrentNodeUnlessTheyAreSources)
{
    ILgraph graph;
    EXPECT_STREQ(graph.properties.get("OptimizerLevel"), "2");
    EXPECT_FLOAT_EQ(graph.time, 1.0f);
    auto* first = add<TestSource>(graph, 8, 4);
    auto* pass = add<TestPass>(graph);
    auto* second = add<TestSource>(graph, 8, 4);
    // Neither source has an input, but second still records pass as its predecessor, so the order
    // of adding is kept where no data flows. The nodes list starts at the node added last.
    EXPECT_EQ(pass->inputNode, first);
    EXPECT_EQ(second->inputNode, nullptr);
    EXPECT_EQ(second->predecessor, pass);
    EXPECT_EQ(graph.current, second);
    EXPECT_EQ(graph.nodes, second);
    EXPECT_STREQ(pass->properties.get("OptimizerLevel"), "2");

    (void)ILgraph::newLabel(first, "first");
    auto* labelled = new TestPass;
    EXPECT_EQ(graph.addNodeWithInput(labelled, "first"), 0);
    ASSERT_NE(labelled->inputNode->tee, nullptr); // a branch of the tee behind first
    EXPECT_EQ(labelled->inputNode->tee->inputNode, first);
    EXPECT_NE(first->tee, nullptr);
    auto* unconnected = new TestPass;
    // Here the reserved label leaves the input open instead of naming the current node;
    // addUpstream below fills the gap with its new source.
    EXPECT_EQ(graph.addNodeWithInput(unconnected, "__Input__"), 0);
    EXPECT_EQ(unconnected->inputNode, nullptr);
    auto* lost = new TestPass;
    testing::internal::CaptureStderr();
    // After a failed lookup the node stays with the caller, which is why it is deleted below.
    EXPECT_EQ(graph.addNodeWithInput(lost, "nowhere"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nowhere: unknown label\n");
    delete lost;

    auto* upstream = new TestSource(8, 4);
    graph.addUpstream(upstream);
    EXPECT_EQ(unconnected->inputNode, upstream);

    // A deleted node is stepped over by those that named it their predecessor.
    delete pass;
    EXPECT_EQ(second->predecessor, nullptr);
    EXPECT_EQ(labelled->inputNode->tee->inputNode, first);
}

TEST(ILgraphTest, InstancesForAnotherTime)
{
    ILgraph graph;
    // The two flags after the size say whether the source can be cloned and whether it changes
    // with time.
    auto* still = add<TestSource>(graph, 8, 4, true, false);
    auto* moving = add<TestSource>(graph, 8, 4, true, true);
    auto* writer = add<TestWriter>(graph);
    ASSERT_EQ(writer->init(1.0f, kILsetupOnly, 1), 0);
    ASSERT_EQ(still->init(1.0f, kILsetupOnly, 1), 0);
    ASSERT_EQ(moving->init(1.0f, kILsetupOnly, 1), 0);

    // A writer's clone passes its lines through, unless the writer itself says otherwise.
    ILfx* writerClone = ILgraph::instanceFor(writer, false, false, 4);
    ASSERT_NE(writerClone, nullptr);
    EXPECT_STREQ(writerClone->properties.get("Passthrough"), "1");
    EXPECT_EQ(writerClone->prototype, writer);
    EXPECT_EQ(writerClone->instanceId, 4u);
    EXPECT_EQ(writer->instances, std::vector<ILfx*> { writerClone });
    (void)writer->properties.define("Passthrough", "0");
    EXPECT_STREQ(ILgraph::instanceFor(writer, false, false, 5)->properties.get("Passthrough"), "0");

    // A node that does not change with time is cloned once per instance and then shared.
    ILfx* stillClone = ILgraph::instanceFor(still, false, false, 4);
    ASSERT_NE(stillClone, nullptr);
    EXPECT_EQ(ILgraph::instanceFor(still, false, false, 4), stillClone);
    EXPECT_EQ(ILgraph::instanceFor(still, false, false, 0), still);
    ILfx* movingClone = ILgraph::instanceFor(moving, false, false, 4);
    // A source that changes with time is not shared: asking twice for instance 4 gives two clones.
    EXPECT_NE(ILgraph::instanceFor(moving, false, false, 4), movingClone);

    // Recursive: two consumers of the still source's instance share it through a tee.
    auto* a = add<TestPass>(graph);
    (void)a->connect(still);
    auto* b = add<TestPass>(graph);
    (void)b->connect(still);
    ASSERT_EQ(a->init(1.0f, kILsetupOnly, 2), 0);
    ASSERT_EQ(b->init(1.0f, kILsetupOnly, 2), 0);
    // With true as the second argument the inputs are cloned too, so the clones of a and b both
    // end at the instance 4 clone of still made above.
    ILfx* aClone = ILgraph::instanceFor(a, true, false, 4);
    ILfx* bClone = ILgraph::instanceFor(b, true, false, 4);
    ASSERT_NE(aClone, nullptr);
    ASSERT_NE(bClone, nullptr);
    // The first reader holds the tee itself as its input, while the later one holds a branch that
    // points back to the tee. That is why the two checks look at different fields.
    EXPECT_EQ(stillClone->tee, aClone->inputNode);
    EXPECT_EQ(bClone->inputNode->tee, stillClone->tee);
}

TEST(ILgraphTest, ExpressionsNameOtherNodesByLabelAndSteps)
{
    ILgraph graph;
    auto* source = add<TestSource>(graph, 100, 40);
    auto* first = add<TestPass>(graph);
    auto* second = add<TestPass>(graph);
    (void)ILgraph::newLabel(source, "src");
    // The number counts steps upstream from the asking node: one step from second is first, two is
    // source, three runs off the end. Zero finds nothing, not the asking node.
    EXPECT_EQ(ILgraph::findNode(second, ":1", true), first);
    EXPECT_EQ(ILgraph::findNode(second, ":2", true), source);
    EXPECT_EQ(ILgraph::findNode(second, ":3", true), nullptr);
    EXPECT_EQ(ILgraph::findNode(second, ":0", true), nullptr);
    EXPECT_EQ(ILgraph::findNode(second, "src", true), source);

    XLscope* found = second->scope.resolver(second->scope.resolverContext, ":2");
    EXPECT_EQ(found, &source->scope);
    // Resolving a scope also sets the named node up, so that its size is known when an expression
    // reads w or h.
    EXPECT_EQ(source->setupGeneration, source->generation);
    EXPECT_EQ(second->scope.resolver(second->scope.resolverContext, "nobody"), nullptr);

    // With a 100 by 40 source, Wide gives 100 / 4 = 25 and Tall gives 40 + 1 = 41. The prefix 2::
    // counts steps just as :2 does in findNode.
    ASSERT_EQ(second->properties.define("Wide", "src::w / 4"), 0);
    ASSERT_EQ(second->properties.define("Tall", "2::h + 1"), 0);
    float value = 0;
    EXPECT_EQ(second->number("Wide", value), 0);
    EXPECT_FLOAT_EQ(value, 25.0f);
    EXPECT_EQ(second->number("Tall", value), 0);
    EXPECT_FLOAT_EQ(value, 41.0f);

    // An instance asking finds the instance of the named node.
    ILfx* secondClone = ILgraph::instanceFor(second, false, true, 9);
    ILfx* found9 = ILgraph::findNode(secondClone, "src", true);
    ASSERT_NE(found9, nullptr);
    EXPECT_EQ(found9->instanceId, 9u);
    EXPECT_EQ(found9->prototype, source);
    EXPECT_EQ(ILgraph::findNode(secondClone, "src", false), source);
}

TEST(ILgraphTest, ARenderWithoutWritersOnlyRunsThePhases)
{
    // Declared before the graph and so destroyed after it; the phases stay installed for the
    // graph's whole life.
    PhaseRecording recording;
    ILgraph graph;
    auto* source = add<TestSource>(graph, 8, 4);
    (void)add<TestPass>(graph);
    // With no writer nothing pulls lines, so the source is not even set up. The phases still run,
    // lower number first, and the time reaches both the graph and the variable t of its scope.
    EXPECT_EQ(graph.render(2.0f, nullptr), 0);
    EXPECT_EQ(phasesRun, (std::vector<std::string> { "phase 3", "phase 4" }));
    EXPECT_TRUE(source->setupTimes.empty());
    EXPECT_FLOAT_EQ(graph.time, 2.0f);
    EXPECT_FLOAT_EQ(XlexGetElement(&graph.scope, "t", 0, nullptr), 2.0f);
}

TEST(ILgraphTest, AGivenNodeThatNothingUsesIsPrunedAfterItsRegion)
{
    ILgraph graph;
    auto* source = add<TestSource>(graph, 8, 4);
    auto* pass = add<TestPass>(graph);
    testing::internal::CaptureStderr();
    // source is set up and gets one region request before pass is removed, yet it computes no
    // line. It remains as the head of the list with no reader.
    EXPECT_EQ(graph.render(1.0f, pass), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: 1 node is not used and has been removed\n");
    EXPECT_EQ(source->setupTimes.size(), 1u);
    EXPECT_EQ(source->requested.size(), 1u);
    EXPECT_EQ(source->output, nullptr);
    EXPECT_EQ(graph.nodes, source);
    EXPECT_TRUE(source->computed.empty());
}

TEST(ILgraphTest, WritersOfDifferentHeightsAreReadInterleaved)
{
    ILgraph graph;
    (void)add<TestSource>(graph, 8, 100);
    auto* tall = add<TestWriter>(graph);
    (void)add<TestSource>(graph, 8, 50);
    auto* shortWriter = add<TestWriter>(graph);
    (void)shortWriter->connect(graph.nodes->nextNode); // the second source
    std::vector<float> fractions;
    int mismatches = 0;
    const auto progress = [&](float fraction) {
        fractions.push_back(fraction);
        if (fraction > 0 && fraction < 1) {
            // The fraction is the share of the tall writer's 100 lines taken so far, rounded
            // because the float product may fall just below a whole number. Row 0 expects int(1.5)
            // = 1 short line, row 1 int(2.0) = 2, row 2 still int(2.5) = 2, and row 98 reaches the
            // full 50.
            const int row = int(std::lround(fraction * 100)) - 1;
            const int expected = std::min(50, int(float(row) * 0.5f + 1.5f));
            if (int(shortWriter->seen.size()) != expected || int(tall->seen.size()) != row + 1)
                ++mismatches;
        }
        return 0;
    };
    EXPECT_EQ(graph.render(1.0f, nullptr, {}, progress), 0);
    EXPECT_EQ(mismatches, 0);
    ASSERT_EQ(fractions.size(), 101u);
    EXPECT_FLOAT_EQ(fractions.front(), 0.0f);
    EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
    EXPECT_EQ(tall->seen.size(), 100u);
    EXPECT_EQ(shortWriter->seen.size(), 50u);
    EXPECT_EQ(tall->finishes, 1);
    EXPECT_EQ(shortWriter->finishes, 1);
}

TEST(ILgraphTest, ProgressAndAbortEndTheRender)
{
    ILgraph graph;
    (void)add<TestSource>(graph, 8, 10);
    auto* writer = add<TestWriter>(graph);
    std::vector<float> fractions;
    // Progress asks to stop at 0.3, after 3 of 10 lines. The render answers with its own code 5,
    // not the callback's 1, and still reports 1.0 and finishes the writer.
    EXPECT_EQ(graph.render(1.0f, nullptr, {},
                  [&](float f) {
                      fractions.push_back(f);
                      return f >= 0.3f && f < 1.0f ? 1 : 0;
                  }),
        5);
    EXPECT_EQ(writer->seen.size(), 3u);
    EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
    EXPECT_EQ(writer->finishes, 1);

    // Abort gives 1 and takes effect before a line is read: seen stays at the 3 lines of the first
    // render, while the writer is finished once more.
    EXPECT_EQ(graph.render(1.0f, nullptr, [] { return 1; }), 1);
    EXPECT_EQ(writer->seen.size(), 3u);
    EXPECT_EQ(writer->finishes, 2);
}

TEST(ILgraphTest, EveryDrivenAndPulledNodeFinishesAfterAFailure)
{
    ILgraph graph;
    auto* failing = add<TestSource>(graph, 8, 20);
    failing->failAtRow = 5;
    auto* first = add<TestWriter>(graph);
    auto* pulled = add<TestWriter>(graph); // a writer read by another writer
    auto* pulling = add<TestWriter>(graph);
    auto* other = add<TestSource>(graph, 8, 20);
    auto* second = add<TestWriter>(graph);
    (void)second->connect(other);
    EXPECT_EQ(pulled->inputNode, first);
    EXPECT_EQ(pulling->inputNode, pulled);
    EXPECT_EQ(graph.render(1.0f, nullptr), -1);
    EXPECT_EQ(failing->computed.size(), 5u);
    // pulled is driven as a writer and also read by pulling, so more than one finish is accepted
    // here.
    EXPECT_GE(pulled->finishes, 1);
    EXPECT_EQ(pulling->finishes, 1);
    EXPECT_EQ(second->finishes, 1);
    EXPECT_EQ(other->finishes, 1);

    failing->failSetup = true;
    EXPECT_EQ(graph.render(1.0f, nullptr), 1);
}

TEST(ILgraphTest, ASharedTimeDependentSourceIsClonedForASecondTime)
{
    ILgraph graph;
    auto* source = add<TestSource>(graph, 8, 4);
    auto* now = add<TestWriter>(graph);
    auto* later = add<TestWriter>(graph);
    (void)later->connect(source);
    ASSERT_NE(source->tee, nullptr);
    // The order matters: source is set up for time 1 first, so the second consumer is the one that
    // has to move to a clone.
    ASSERT_EQ(now->init(1.0f, nullptr, 1), 0);
    ASSERT_EQ(later->init(2.0f, nullptr, 1), 0);
    ILfx* clone = later->inputNode;
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->prototype, source);
    EXPECT_EQ(source->tee, nullptr); // its last branch went with the move
    EXPECT_EQ(source->setupTimes, std::vector<float> { 1.0f });
    EXPECT_EQ(static_cast<TestSource*>(clone)->setupTimes, std::vector<float> { 2.0f });
    std::vector<unsigned char> line(32);
    ASSERT_EQ(later->getLine(ILlines { line.data(), nullptr, nullptr }), 0);
    EXPECT_EQ(later->seen.at(0).time, 2);
}

TEST(ILgraphTest, WithoutACloneTheSecondTimeReadsTheSharedSourceAsItIs)
{
    ILgraph graph;
    auto* source = add<TestSource>(graph, 8, 4, false, true);
    auto* now = add<TestWriter>(graph);
    auto* later = add<TestWriter>(graph);
    (void)later->connect(source);
    // As a render does: every consumer is set up before any sends its region.
    ASSERT_EQ(now->init(1.0f, kILsetupOnly, 1), 0);
    ASSERT_EQ(later->init(2.0f, kILsetupOnly, 1), 0);
    ASSERT_EQ(now->init(1.0f, nullptr, 1), 0);
    ASSERT_EQ(later->init(2.0f, nullptr, 1), 0);
    ASSERT_NE(source->tee, nullptr);
    // later stays on the first branch of the tee, as no clone can take over time 2, and source is
    // not set up again.
    EXPECT_EQ(later->inputNode, source->tee->branch(0));
    EXPECT_EQ(source->setupTimes, std::vector<float> { 1.0f });
    std::vector<unsigned char> line(32);
    ASSERT_EQ(now->getLine(ILlines { line.data(), nullptr, nullptr }), 0);
    ASSERT_EQ(later->getLine(ILlines { line.data(), nullptr, nullptr }), 0);
    EXPECT_EQ(later->seen.at(0).time, 1); // the time the shared source holds
}

TEST(ILgraphTest, ASecondRenderLeavesTheMemoryWhereTheFirstDid)
{
    ILgraph graph;
    (void)add<TestSource>(graph, 256, 64);
    auto* pass = add<TestPass>(graph);
    std::vector<TestWriter*> writers;
    for (int i = 0; i < 3; ++i) {
        writers.push_back(add<TestWriter>(graph));
        (void)writers.back()->connect(pass);
    }
    // The writers record nothing: their records would be new memory of the test's own.
    for (TestWriter* writer : writers)
        writer->record = false;
    auto* source = static_cast<TestSource*>(pass->inputNode);
    source->record = false;
    // Two renders append to these vectors; room for four keeps them from growing while memory is
    // measured.
    source->setupTimes.reserve(4);
    source->requested.reserve(4);
    ASSERT_EQ(graph.render(1.0f, nullptr), 0);
    const std::uint64_t afterFirst = lwtest::liveAllocationBytes();
    ASSERT_EQ(graph.render(2.0f, nullptr), 0);
    EXPECT_EQ(lwtest::liveAllocationBytes(), afterFirst);
    ASSERT_NE(pass->tee, nullptr);
    EXPECT_EQ(pass->tee->cacheHighWater(), 1); // readers in step
    // Each of the 64 lines is fetched once though three writers read it, and the count covers one
    // render, not both.
    EXPECT_EQ(pass->tee->linesFetched(), 64);
}

TEST(ILgraphTest, AScriptFunctionAnsweringALabelMovesTheCurrentNode)
{
    ILgraph graph;
    auto* source = add<TestSource>(graph, 8, 4);
    auto* blurred = add<TestPass>(graph);
    auto* last = add<TestPass>(graph);
    (void)ILgraph::newLabel(blurred, "blurred");
    XLexpressionHolder holder;
    ASSERT_EQ(
        XlexParse(&holder, "image pick(string s) { return stoi(s); } pick(\"blurred\")", &last->scope, 0), 0);
    (void)evaluateHolder(&holder); // the node's scope runs with its graph as context
    deleteTree(&holder);
    // The value of pick stands for the node labelled blurred, so the graph moves its current node
    // there, and last, current until then, becomes its predecessor.
    EXPECT_EQ(graph.current, blurred);
    EXPECT_EQ(blurred->predecessor, last);
    EXPECT_EQ(graph.macroScope, nullptr);
    EXPECT_NE(source, nullptr);
}
