/*
 * Checks the behaviour that image nodes share: linking into chains, reading numeric properties as
 * expressions, set-up by generation, clipping of regions and error reports. The chain cases run
 * from a table, where a small set of named nodes is linked, changed by one operation and written
 * out as text for comparison. Most other cases connect a test source to a pass-through node and
 * call init first, because variables such as w and h take their values from the input's image.
 * Messages on standard error are captured and, where their text matters, compared.
 */
#include "ILTestNodes.h"
#include "ILfx.h"
#include "ILtee.h"
#include "XLinterpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

// Four unconnected pass-through nodes named a, b, c and x; the links are written as "a>b" for
// each node and its consumer, and every link must be seen from both ends.
struct Nodes {
    // An entry is set to null once a test has deleted its node; links() and the destructor skip
    // such entries.
    std::map<std::string, ILfx*> byName;
    std::vector<std::string> released;

    Nodes()
    {
        for (const char* name : { "a", "b", "c", "x" })
            byName[name] = new TestPass;
    }
    ~Nodes()
    {
        for (auto& [name, node] : byName)
            if (node) {
                // Both links are cleared before the delete, since deleting a linked node splices
                // its neighbours and reports a damaged chain. Some of those neighbours may already
                // be gone at this point.
                node->inputNode = node->output = nullptr;
                delete node;
            }
    }
    // at() throws for an unknown name, where the map's own operator would quietly add a null node.
    ILfx* operator[](const char* name) { return byName.at(name); }
    // Gives "?" for a node outside the set. Callers pass pointers that are not null, because the
    // null entry of a deleted node would otherwise match.
    std::string nameOf(const ILfx* node) const
    {
        for (const auto& [name, n] : byName)
            if (n == node)
                return name;
        return node ? "?" : "-";
    }
    // Walks the nodes in alphabetical order and writes one link per consumer. A "!" marks a
    // consumer that does not point back, and "?>" an input that does not know its reader. If a
    // feeds b while c also claims a, the text is "a>b a?>c".
    std::string links() const
    {
        std::string text;
        for (const auto& [name, node] : byName) {
            if (!node)
                continue;
            if (node->output) {
                text += (text.empty() ? "" : " ") + name + ">" + nameOf(node->output);
                if (node->output->inputNode != node)
                    text += "!";
            }
            if (node->inputNode && node->inputNode->output != node)
                text += " " + nameOf(node->inputNode) + "?>" + name;
        }
        return text;
    }
};

ILfx* sourceOf(ILfx* node)
{
    return node->inputNode;
}

} // namespace

TEST(ILfxTest, ChainOperations)
{
    // build prepares the links, operation makes the single change under test, and links, answer
    // and message describe the state afterwards.
    struct Case {
        const char* what;
        std::function<void(Nodes&)> build;
        std::function<int(Nodes&)> operation;
        const char* links;
        int answer;
        const char* message;
    };
    const auto chainABC = [](Nodes& n) {
        (void)n["b"]->connect(n["a"]);
        (void)n["c"]->connect(n["b"]);
    };
    // The answers differ for a damaged chain: disconnect reports it with -1, while connect repairs
    // it, prints the message and still returns 0.
    const std::vector<Case> cases = {
        { "connect", [](Nodes&) {}, [](Nodes& n) { return n["b"]->connect(n["a"]); }, "a>b", 0, "" },
        { "connect again changes nothing", [](Nodes& n) { (void)n["b"]->connect(n["a"]); },
            [](Nodes& n) { return n["b"]->connect(n["a"]); }, "a>b", 0, "" },
        { "connect to another source frees the old one", chainABC,
            [](Nodes& n) { return n["b"]->connect(n["x"]); }, "b>c x>b", 0, "" },
        { "connect to none", chainABC, [](Nodes& n) { return n["c"]->connect(nullptr); }, "a>b", 0, "" },
        { "disconnect", chainABC, [](Nodes& n) { return n["c"]->disconnect(); }, "a>b", 0, "" },
        { "disconnect without input", [](Nodes&) {}, [](Nodes& n) { return n["c"]->disconnect(); }, "", 0,
            "" },
        { "insert after a source with a consumer", [](Nodes& n) { (void)n["c"]->connect(n["a"]); },
            [](Nodes& n) {
                // The node goes between a and its consumer, so c, which read a before, now reads
                // b.
                n["b"]->insertAfter(n["a"]);
                return 0;
            },
            "a>b b>c", 0, "" },
        { "insert after a chain end", [](Nodes&) {},
            [](Nodes& n) {
                // With no consumer behind a, inserting amounts to a plain connect.
                n["b"]->insertAfter(n["a"]);
                return 0;
            },
            "a>b", 0, "" },
        { "remove splices the node out", chainABC,
            [](Nodes& n) {
                // The consumer c takes over the input of b, and b is left without links on either
                // side.
                n["b"]->remove();
                return 0;
            },
            "a>c", 0, "" },
        { "remove the chain end", chainABC,
            [](Nodes& n) {
                n["c"]->remove();
                return 0;
            },
            "a>b", 0, "" },
        { "delete from the middle splices input to consumer", chainABC,
            [](Nodes& n) {
                delete n["b"];
                // The entry is cleared because the node is gone; otherwise links() would read
                // freed memory and the destructor would delete it twice.
                n.byName["b"] = nullptr;
                return 0;
            },
            "a>c", 0, "" },
        { "corrupted chain is repaired on disconnect",
            [](Nodes& n) {
                (void)n["b"]->connect(n["a"]);
                // The output of a still names b, so the two ends disagree. The repair must drop
                // the claim of c and leave the link from a to b alone.
                n["c"]->inputNode = n["a"]; // a does not know c
            },
            [](Nodes& n) { return n["c"]->disconnect(); }, "a>b", -1,
            "internal error: corrupted fx chain\n" },
        { "corrupted chain is repaired on connect",
            [](Nodes& n) {
                (void)n["b"]->connect(n["a"]);
                // The same damage as above, but c then gets x as its new source, so the link x>c
                // must appear beside the untouched a>b.
                n["c"]->inputNode = n["a"];
            },
            [](Nodes& n) { return n["c"]->connect(n["x"]); }, "a>b x>c", 0,
            "internal error: corrupted fx chain\n" },
        { "corrupted chain is repaired on delete",
            [](Nodes& n) {
                (void)n["b"]->connect(n["a"]);
                n["c"]->inputNode = n["a"];
            },
            [](Nodes& n) {
                // Deleting c must not clear the output of a, which belongs to b.
                delete n["c"];
                n.byName["c"] = nullptr;
                return 0;
            },
            "a>b", 0, "internal error: corrupted fx chain\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh nodes for each case, so that links damaged on purpose do not leak into the next
        // one.
        Nodes nodes;
        c.build(nodes);
        // Capturing starts after build, so the message holds just what the operation itself
        // printed.
        testing::internal::CaptureStderr();
        const int answer = c.operation(nodes);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(nodes.links(), c.links);
        EXPECT_EQ(message, c.message);
    }
}

TEST(ILfxTest, DeleteChainReleasesAndDeletesFromTheFarthestNode)
{
    // The log is static because a local class cannot use the automatic variables of its function.
    // Clearing it keeps the test right when it is run repeatedly in one process.
    static std::vector<std::string> log;
    log.clear();
    struct Logged : TestPass {
        explicit Logged(std::string n)
            : name(std::move(n))
        {
        }
        ~Logged() override { log.push_back("delete " + name); }
        void release() override { log.push_back("release " + name); }
        std::string name;
    };
    auto* a = new Logged("a");
    auto* b = new Logged("b");
    auto* c = new Logged("c");
    // This consumer lies outside the deleted chain and lives on the stack, so it outlives the
    // three nodes.
    TestPass after;
    (void)b->connect(a);
    (void)c->connect(b);
    (void)after.connect(c);
    // The last node is passed in, yet the work starts at the far source. Each node is released and
    // deleted before the next one towards the consumer is touched.
    ILfx::deleteChain(c);
    EXPECT_EQ(log,
        (std::vector<std::string> {
            "release a", "delete a", "release b", "delete b", "release c", "delete c" }));
    // Without this cut the surviving consumer would point at freed memory when it is destroyed.
    EXPECT_EQ(after.inputNode, nullptr);
}

TEST(ILfxTest, ParametersAreNumbersOrExpressionsInTheNodesScope)
{
    TestSource source(64, 32);
    TestPass node;
    (void)node.connect(&source);
    // The set-up fills the node's scope from the 64 x 32 source. The expressions below rely on it:
    // w/2 = 32, h - w = -32 and cx + cy = 32 + 16 = 48.
    ASSERT_EQ(node.init(1.0f, kILsetupOnly, 0), 0);
    struct Case {
        const char* text; // none: the property is missing
        float value;
        int answer;
        int error;
    };
    const std::vector<Case> cases = {
        { "3.5", 3.5f, 0, 0 },
        { "-2", -2.0f, 0, 0 },
        { "w/2", 32.0f, 0, 0 },
        { "2e3", 2000.0f, 0, 0 },
        { "h - w", -32.0f, 0, 0 },
        { "cx + cy", 48.0f, 0, 0 },
        { "w/", 0.0f, -1, kILinvalidExpression },
        { nullptr, 0.0f, -1, kILunknownVariable },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        // The value of the previous case is erased first; otherwise the case without a text would
        // still find one.
        ILproplist::Entry* old = node.properties.find("Value");
        if (old)
            node.properties.erase(old);
        if (c.text) {
            ASSERT_EQ(node.properties.define("Value", c.text), 0);
        }
        // The code is reset so that a failure of an earlier case cannot be taken for one of this
        // case.
        node.errorCode = 0;
        // 99 is a marker: a failing call must overwrite it with 0, not leave it as it was.
        float out = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(node.number("Value", out), c.answer);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_FLOAT_EQ(out, c.value);
        EXPECT_EQ(node.error(), c.error);
    }

    int rounded = 0;
    // Halves are rounded away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    ASSERT_EQ(node.properties.define("Half", "2.5"), 0);
    ASSERT_EQ(node.properties.define("MinusHalf", "-2.5"), 0);
    EXPECT_EQ(node.integer("Half", rounded), 0);
    EXPECT_EQ(rounded, 3);
    EXPECT_EQ(node.integer("MinusHalf", rounded), 0);
    EXPECT_EQ(rounded, -3);

    ASSERT_EQ(node.properties.define("Twice", "w * 2"), 0);
    // An expression can be kept and evaluated later in the node's scope, here 64 x 2 = 128. A
    // failure gives an empty holder, and the error code tells a missing property from text that
    // does not parse.
    ILexpression twice = node.expression("Twice");
    ASSERT_TRUE(twice);
    EXPECT_FLOAT_EQ(evaluateHolder(twice.get()), 128.0f);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(node.expression("Nowhere"));
    EXPECT_EQ(node.error(), kILunknownVariable);
    ASSERT_EQ(node.properties.define("Broken", "(w"), 0);
    EXPECT_FALSE(node.expression("Broken"));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(node.error(), kILinvalidExpression);
}

TEST(ILfxTest, PixelSizesScaleLengthsUnlessTheUnitOverrideIsSet)
{
    TestSource source(64, 32);
    TestPass node;
    (void)node.connect(&source);
    ASSERT_EQ(node.init(1.0f, kILsetupOnly, 0), 0);
    ASSERT_EQ(node.properties.define("Size", "3.5"), 0);
    ASSERT_EQ(node.properties.define("XPixelSize", "2"), 0);
    // Pixel sizes are expressions too, so "1/2" gives 0.5.
    ASSERT_EQ(node.properties.define("YPixelSize", "1/2"), 0);

    float x = 0, y = 0, length = 0;
    int pixels = 0;
    node.pixelSizes(x, y);
    EXPECT_FLOAT_EQ(x, 2.0f);
    EXPECT_FLOAT_EQ(y, 0.5f);
    // A length is multiplied by the pixel size of its own axis: 3.5 x 2 = 7 across and 3.5 x 0.5 =
    // 1.75 up. The pixel call rounds the latter to 2.
    EXPECT_EQ(node.lengthX("Size", length), 0);
    EXPECT_FLOAT_EQ(length, 7.0f);
    EXPECT_EQ(node.lengthY("Size", length), 0);
    EXPECT_FLOAT_EQ(length, 1.75f);
    EXPECT_EQ(node.pixelsY("Size", pixels), 0);
    EXPECT_EQ(pixels, 2);
    ASSERT_EQ(node.properties.define("Width", "w"), 0);
    EXPECT_EQ(node.number("Width", length), 0);
    EXPECT_FLOAT_EQ(length, 32.0f); // 64 pixels of size 2

    // With the override set, both sizes count as 1: the length stays 3.5, which rounds to 4
    // pixels, and w is 64 again. No new init is needed for the change to take effect.
    node.unitOverride = 1;
    node.pixelSizes(x, y);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f);
    EXPECT_EQ(node.lengthX("Size", length), 0);
    EXPECT_FLOAT_EQ(length, 3.5f);
    EXPECT_EQ(node.pixelsX("Size", pixels), 0);
    EXPECT_EQ(pixels, 4);
    EXPECT_EQ(node.number("Width", length), 0);
    EXPECT_FLOAT_EQ(length, 64.0f);

    node.unitOverride = 0;
    // Zero, a negative number and text that does not parse all fall back to a size of 1, so
    // lengths are not zeroed or mirrored.
    for (const char* invalid : { "0", "-1", "(" }) {
        SCOPED_TRACE(invalid);
        ASSERT_EQ(node.properties.define("XPixelSize", invalid), 0);
        testing::internal::CaptureStderr();
        node.pixelSizes(x, y);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_FLOAT_EQ(x, 1.0f);
    }

    ILproplist properties;
    // Absent sizes count as 1, so the first call stores 2 and 3. The second multiplies what is
    // there: 2 x 1.5 = 3 and 3 x 0.5 = 1.5.
    ILfx::scalePixelSizes(properties, 2.0f, 3.0f);
    EXPECT_STREQ(properties.get("XPixelSize"), "2");
    EXPECT_STREQ(properties.get("YPixelSize"), "3");
    ILfx::scalePixelSizes(properties, 1.5f, 0.5f);
    EXPECT_STREQ(properties.get("XPixelSize"), "3");
    EXPECT_STREQ(properties.get("YPixelSize"), "1.5");
}

TEST(ILfxTest, DegradeIsSetByANonZeroNearestInteger)
{
    TestPass node;
    // A node without the property is not degraded.
    EXPECT_FALSE(node.degrade());
    // The value is rounded before it is compared with zero, so 0.4 counts as off and 0.5 as on;
    // the sign does not matter.
    for (const auto& [text, expected] : std::vector<std::pair<const char*, bool>> {
             { "0", false }, { "0.4", false }, { "0.5", true }, { "-1", true } }) {
        SCOPED_TRACE(text);
        ASSERT_EQ(node.properties.define("Degrade", text), 0);
        EXPECT_EQ(node.degrade(), expected);
    }
}

TEST(ILfxTest, ErrorsCarryTheNodeDomainAndText)
{
    TestPass node;
    node.setError(kILunknownVariable);
    EXPECT_EQ(node.error(), kILunknownVariable);
    EXPECT_STREQ(node.errorText(), "(QelFx7) unknown variable");
    testing::internal::CaptureStderr();
    node.printError("crop");
    node.setError(kILinterrupted);
    // Without a caller's name the prefix and its colon are left out.
    node.printError(nullptr);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "crop: (QelFx7) unknown variable\n(QelFx5) interrupted\n");

    testing::internal::CaptureStderr();
    // The base class cannot make a copy of itself; it reports that and returns null.
    ILfx plain;
    EXPECT_EQ(plain.instantiate(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "internal error: node 0 doesn't have an instanciation method\n");
}

TEST(ILfxTest, InitRunsOncePerGenerationAndWrapsToOne)
{
    TestSource source(16, 8);
    TestPass node;
    (void)node.connect(&source);
    // A generation argument of 0 lets the node choose the next number itself, here 1, and the
    // source is set up under the same number.
    ASSERT_EQ(node.init(2.0f, nullptr, 0), 0);
    EXPECT_EQ(node.generation, 1u);
    EXPECT_EQ(source.generation, 1u);
    EXPECT_EQ(source.setupTimes.size(), 1u);
    // The node already stands at generation 1, so this call succeeds without reaching the source:
    // one set-up and one request remain on record.
    EXPECT_EQ(node.init(2.0f, nullptr, 1), 0);
    EXPECT_EQ(source.setupTimes.size(), 1u);
    EXPECT_EQ(source.requested.size(), 1u);

    // A restart begins the count anew, so the generation is 1 again and not 2.
    ASSERT_EQ(node.init(2.0f, nullptr, kILrestart), 0);
    EXPECT_EQ(node.generation, 1u);
    EXPECT_EQ(node.setupGeneration, 1u);

    // One more than the largest value would be 0, which as an argument asks for a new generation.
    // The count therefore skips 0 and goes on at 1.
    node.generation = ~0u;
    ASSERT_EQ(node.init(3.0f, kILsetupOnly, 0), 0);
    EXPECT_EQ(node.generation, 1u);
    EXPECT_EQ(node.setupGeneration, 1u);

    // The image description and the variables come from the input.
    ASSERT_EQ(node.init(3.0f, nullptr, 7), 0);
    EXPECT_EQ(node.desc.width, 16);
    // Sixteen pixels of four bytes each.
    EXPECT_EQ(node.desc.colourLineBytes, 64);
    EXPECT_EQ(source.desc.dataWindow, (ILrect { 0, 0, 16, 8 }));
    EXPECT_FLOAT_EQ(node.desc.time, 3.0f);
    float w = 0;
    ASSERT_EQ(node.properties.define("W", "w + t"), 0);
    EXPECT_EQ(node.number("W", w), 0);
    // Width 16 plus time 3.
    EXPECT_FLOAT_EQ(w, 19.0f);
    // The scope holds a variable with its own address, and it must be the address of this node's
    // scope, not of the source's.
    XLvariable* self = lookupVariable(&node.scope, "__scope", -1);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(XLcontextWord(self->values), reinterpret_cast<XLword>(&node.scope));

    // A new generation number is needed here: with 7 again the node would count as ready, and the
    // failing set-up of the source would not be reached.
    source.failSetup = true;
    EXPECT_EQ(node.init(3.0f, nullptr, 8), -1);
}

TEST(ILfxTest, RegionsAreClippedToTheImage)
{
    struct Case {
        ILrect asked;
        ILrect clipped;
    };
    // Cutting the left edge shortens the width by the same amount: x = -5 with width 20 becomes x
    // = 0 with width 15. A region wholly outside ends up with size 0 at the nearest edge, so its
    // origin still lies inside the image.
    const std::vector<Case> cases = {
        { { 10, 5, 20, 10 }, { 10, 5, 20, 10 } },
        { { -5, 0, 20, 10 }, { 0, 0, 15, 10 } },
        { { 120, 0, 10, 10 }, { 99, 0, 0, 10 } }, // right of the image: empty at the last column
        { { -50, 0, 20, 10 }, { 0, 0, 0, 10 } }, // left of it: empty at column 0
        { { 0, 60, 10, 10 }, { 0, 49, 10, 0 } }, // above it: empty at the last row
        { { 90, 45, 20, 20 }, { 90, 45, 10, 5 } },
    };
    TestSource source(100, 50);
    TestPass node;
    (void)node.connect(&source);
    // Each case gets its own generation; a repeated number would make init return early and leave
    // the region of the case before.
    std::uint32_t generation = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.asked.x << "," << c.asked.y << " " << c.asked.w << "x" << c.asked.h);
        EXPECT_EQ(ILclipRect(c.asked, 100, 50), c.clipped);
        ASSERT_EQ(node.init(1.0f, &c.asked, ++generation), 0);
        EXPECT_EQ(node.desc.roi, c.clipped);
        // The source is asked for the clipped region, not for the one the caller gave.
        EXPECT_EQ(source.requested.back(), c.clipped);
        // An empty region gives a line of 0 bytes.
        EXPECT_EQ(node.desc.colourLineBytes, 4 * c.clipped.w);
    }
}

TEST(ILfxTest, AnEmptyInputImageIsReportedAndSetUpGoesOn)
{
    TestSource source(0, 8);
    TestPass node;
    (void)node.connect(&source);
    testing::internal::CaptureStderr();
    // A width of 0 is reported on standard error, but the call still answers 0, so callers cannot
    // detect an empty image from the result alone.
    EXPECT_EQ(node.init(1.0f, kILsetupOnly, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "internal error: null image node\n");
}

TEST(ILfxTest, AConnectorStandsForItsSource)
{
    TestSource source(8, 4);
    ILconnector* connector = ILconnector::make(&source);
    TestWriter writer;
    (void)writer.connect(connector);
    EXPECT_EQ(sourceOf(&writer), connector);
    EXPECT_EQ(connector->transparent, 1);
    ASSERT_EQ(writer.init(1.0f, nullptr, 1), 0);
    // Eight pixels of four bytes each.
    std::vector<unsigned char> line(32);
    ASSERT_EQ(writer.getLine(ILlines { line.data(), nullptr, nullptr }), 0);
    EXPECT_EQ(writer.seen.size(), 1u);
    EXPECT_EQ(connector->input(0), nullptr); // the source's own input
    (void)writer.disconnect();
    // The writer is disconnected first, so the deletion has just the source to let go of. The
    // source lives on the stack and outlives the connector, so its output must not keep the old
    // address.
    delete connector;
    EXPECT_EQ(source.output, nullptr);

    // A connector without a source has nothing to pass on, so both set-up and reading fail with
    // -1.
    ILconnector lonely;
    EXPECT_EQ(lonely.init(1.0f, kILsetupOnly, 1), -1);
    EXPECT_EQ(lonely.getLine(ILlines {}), -1);
}

TEST(ILfxTest, LookupTablesHoldUnitFractions)
{
    // The divisor is the largest value, not the number of values: 51 / 255 = 0.2 and 13107 / 65535
    // = 0.2, and the last entry is exactly 1.
    EXPECT_FLOAT_EQ(byteToFloat()[0], 0.0f);
    EXPECT_FLOAT_EQ(byteToFloat()[51], 0.2f);
    EXPECT_FLOAT_EQ(byteToFloat()[255], 1.0f);
    EXPECT_FLOAT_EQ(wordToFloat()[65535], 1.0f);
    EXPECT_FLOAT_EQ(wordToFloat()[13107], 0.2f);
    EXPECT_EQ(byteToFloat(), byteToFloat());
}
