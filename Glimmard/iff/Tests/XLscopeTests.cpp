/*
 * Exercises the variable scopes of the expression language: name hashing, lookup along the chain
 * of parents, string, channel and context slots, definition texts, copying, and the word, type and
 * array helpers. Each NodeScope has the shared global scope as its parent, so what a test puts in
 * the global scope would outlive it; those names start with xlScopeTest and are deleted on the
 * last line of their test. Many checks build on state left by the statements above them, so their
 * order matters.
 */
#include "XLlex.h"
#include "XLscope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Glimmard;

namespace
{

// A node's scope under the global one, destroyed with the test.
struct NodeScope {
    XLscope scope;
    NodeScope() { initScope(&scope); }
    ~NodeScope() { destroyScope(&scope); }
};

} // namespace

TEST(XLscopeTest, NameHashAndBuckets)
{
    // The hash ignores case, so the three spellings of gain share 7839. Buckets are the hash
    // modulo 15 for variables and modulo 63 for functions: 5298 gives 3 and 6, while 5368 gives 13
    // for both because 5355 is a multiple of 15 and of 63.
    const struct {
        const char* name;
        std::uint32_t hash;
        std::uint32_t variableBucket;
        std::uint32_t functionBucket;
    } cases[] = {
        { "", 0, 0, 0 },
        { "x", 5368, 13, 5368 % 63 },
        { "abc", 5298, 3, 6 },
        { "defdriver", 24519, 24519 % 15, 12 },
        { "Gain", 7839, 7839 % 15, 7839 % 63 },
        { "gain", 7839, 7839 % 15, 7839 % 63 },
        { "GAIN", 7839, 7839 % 15, 7839 % 63 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XLnameHash(c.name), c.hash) << c.name;
        EXPECT_EQ(XLnameHash(c.name) % kXLvariableBuckets, c.variableBucket) << c.name;
        EXPECT_EQ(XLnameHash(c.name) % kXLfunctionBuckets, c.functionBucket) << c.name;
    }
}

TEST(XLscopeTest, LookupModes)
{
    NodeScope child;
    ASSERT_EQ(child.scope.parent, globalScope());
    // Mode 0 only searches, from the asked scope up through its parents, and answers null without
    // creating anything.
    EXPECT_EQ(lookupVariable(&child.scope, "xlScopeTestX", 0), nullptr);
    // Mode -1 looks in the asked scope alone and creates the variable there when it is missing. A
    // fresh one holds a single 0 and has string type.
    XLvariable* global = lookupVariable(globalScope(), "xlScopeTestX", -1);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(XLarrayCount(global->values), 1u);
    EXPECT_EQ(global->values[0], 0.0f);
    EXPECT_EQ(global->type, kXLstring);

    EXPECT_EQ(lookupVariable(&child.scope, "xlScopeTestX", 0), global);
    EXPECT_EQ(lookupVariable(&child.scope, "xlScopeTestX", 1), global);
    // The global variable is visible from here, yet mode -1 still makes a second one in the child,
    // which then hides the global one from lookups that start at the child.
    XLvariable* hiding = lookupVariable(&child.scope, "xlScopeTestX", -1);
    EXPECT_NE(hiding, global);
    EXPECT_EQ(lookupVariable(&child.scope, "xlScopeTestX", 0), hiding);
    EXPECT_EQ(lookupVariable(&child.scope, "xlScopeTestX", -1), hiding);
    // Mode 1 creates in the asking scope when found nowhere.
    XLvariable* made = lookupVariable(&child.scope, "xlScopeTestY", 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(lookupVariable(globalScope(), "xlScopeTestY", 0), nullptr);

    // Names differing in case share a bucket and stay two variables.
    XLvariable* upper = lookupVariable(&child.scope, "Gain", -1);
    XLvariable* lower = lookupVariable(&child.scope, "gain", -1);
    EXPECT_NE(upper, lower);
    EXPECT_STREQ(upper->name, "Gain");
    // The delete has to choose by exact spelling within the shared bucket, or Gain could go in
    // place of gain.
    deleteVariable(&child.scope, "gain");
    EXPECT_EQ(lookupVariable(&child.scope, "gain", 0), nullptr);
    EXPECT_EQ(lookupVariable(&child.scope, "Gain", 0), upper);

    // Deleting touches this scope only.
    deleteVariable(&child.scope, "xlScopeTestX");
    EXPECT_EQ(lookupVariable(&child.scope, "xlScopeTestX", 0), global);
    // The child no longer has this variable, so a second delete must do nothing rather than climb
    // to the global one.
    deleteVariable(&child.scope, "xlScopeTestX");
    EXPECT_EQ(lookupVariable(globalScope(), "xlScopeTestX", 0), global);
    deleteVariable(globalScope(), "xlScopeTestX");
    EXPECT_EQ(lookupVariable(&child.scope, "xlScopeTestX", 0), nullptr);
}

TEST(XLscopeTest, StringAndChannelSlots)
{
    NodeScope node;
    float** values = variableSlot(&node.scope, "n", -1, nullptr);
    ASSERT_NE(values, nullptr);
    (*values)[0] = 2.5f;
    // The variable exists but holds no text yet, and mode 0 does not make one, so the answer is
    // null just as for a missing name.
    EXPECT_EQ(stringSlot(&node.scope, "n", 0, nullptr), nullptr);
    EXPECT_EQ(stringSlot(&node.scope, "missing", 0, nullptr), nullptr);
    EXPECT_EQ(lookupVariable(&node.scope, "missing", 0), nullptr);

    // New variables start with string type, so it is set to float first; otherwise the change back
    // to string made by mode 1 would not show.
    lookupVariable(&node.scope, "n", 0)->type = kXLfloat;
    char** text = stringSlot(&node.scope, "n", 1, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(*text, "");
    EXPECT_EQ(lookupVariable(&node.scope, "n", 0)->type, kXLstring);
    EXPECT_EQ(stringSlot(&node.scope, "n", 0, nullptr), text);

    char** channel = channelSlot(&node.scope, "c");
    ASSERT_NE(channel, nullptr);
    EXPECT_STREQ(*channel, "");
    EXPECT_EQ(lookupVariable(&node.scope, "c", 0)->attribute, kXLchannelAttribute);
}

TEST(XLscopeTest, ContextNamesGoThroughTheResolver)
{
    NodeScope other;
    NodeScope asking;
    EXPECT_EQ(variableSlot(&asking.scope, "v", -1, ":1"), nullptr); // no resolver
    // The resolver receives resolverContext as its first argument, so this lambda needs no
    // captures: ":1" gives the other scope, and other names give null.
    asking.scope.resolver = [](void* context, const char* name) -> XLscope* {
        return std::strcmp(name, ":1") == 0 ? static_cast<XLscope*>(context) : nullptr;
    };
    asking.scope.resolverContext = &other.scope;
    float** slot = variableSlot(&asking.scope, "v", -1, ":1");
    ASSERT_NE(slot, nullptr);
    // The slot is the address of the values field itself, so a write through it changes the
    // variable in the other scope.
    EXPECT_EQ(slot, &lookupVariable(&other.scope, "v", 0)->values);
    EXPECT_EQ(lookupVariable(&asking.scope, "v", -1) == lookupVariable(&other.scope, "v", 0), false);
    EXPECT_EQ(stringSlot(&asking.scope, "v", 1, ":2"), nullptr); // no such context
}

TEST(XLscopeTest, DefinitionTexts)
{
    NodeScope node;
    EXPECT_EQ(definitionText(&node.scope, "d"), nullptr);
    setDefinitionText(&node.scope, "d", "a + 1");
    EXPECT_STREQ(definitionText(&node.scope, "d"), "a + 1");
    setDefinitionText(&node.scope, "d", "b");
    EXPECT_STREQ(definitionText(&node.scope, "d"), "b");
    setDefinitionText(&node.scope, "d", nullptr);
    EXPECT_EQ(definitionText(&node.scope, "d"), nullptr);

    setDefinitionText(globalScope(), "xlScopeTestD", "g");
    EXPECT_STREQ(definitionText(&node.scope, "xlScopeTestD"), "g"); // found through the chain
    setDefinitionText(&node.scope, "xlScopeTestD", "here"); // set where found
    EXPECT_STREQ(definitionText(globalScope(), "xlScopeTestD"), "here");
    deleteVariable(globalScope(), "xlScopeTestD");
}

TEST(XLscopeTest, CopyVariablesNearerScopesWin)
{
    XLscope outer;
    initScope(&outer);
    XLscope inner;
    initScope(&inner);
    setParent(&inner, &outer);
    NodeScope copy;

    // Values: a vector in the outer scope; a scalar of the inner one hides the outer one.
    XLvariable* outerW = lookupVariable(&outer, "w", -1);
    void* values = outerW->values;
    // Growing by 2 takes the array from 1 element to 3 and returns the first new one, so added[1]
    // is values[2]. The block may move, which is why the new pointer is stored back into the
    // variable afterwards.
    float* added = static_cast<float*>(XLarrayGrow(XLpool::Values, &values, 2));
    ASSERT_NE(added, nullptr);
    added[1] = 3.0f;
    outerW->values = static_cast<float*>(values);
    lookupVariable(&outer, "v", -1)->values[0] = 1.0f;
    lookupVariable(&inner, "v", -1)->values[0] = 7.0f;
    char** text = stringSlot(&inner, "s", -1, nullptr);
    std::free(*text);
    *text = strdup("text");
    char** channel = channelSlot(&inner, "ch");
    std::free(*channel);
    *channel = strdup("R");
    setDefinitionText(&outer, "d", "1 + 2");

    copyVariables(&copy.scope, &inner);
    // Mode -1 keeps the parents out of the answer. Had the copy missed a name, this lookup would
    // create it with a single 0 and the checks would fail.
    XLvariable* v = lookupVariable(&copy.scope, "v", -1);
    EXPECT_EQ(XLarrayCount(v->values), 1u);
    EXPECT_EQ(v->values[0], 7.0f);
    XLvariable* w = lookupVariable(&copy.scope, "w", -1);
    ASSERT_EQ(XLarrayCount(w->values), 3u);
    EXPECT_EQ(w->values[2], 3.0f);
    EXPECT_NE(w->values, lookupVariable(&outer, "w", 0)->values);
    EXPECT_STREQ(lookupVariable(&copy.scope, "s", -1)->string, "text");
    XLvariable* copiedChannel = lookupVariable(&copy.scope, "ch", -1);
    // A channel keeps its text in definition and leaves string null; the copy must preserve that
    // split.
    EXPECT_STREQ(copiedChannel->definition, "R");
    EXPECT_EQ(copiedChannel->string, nullptr);
    EXPECT_EQ(copiedChannel->attribute, kXLchannelAttribute);
    EXPECT_STREQ(definitionText(&copy.scope, "d"), "1 + 2");

    // Copying a scope onto itself changes nothing.
    copyVariables(&inner, &inner);
    EXPECT_STREQ(lookupVariable(&inner, "s", 0)->string, "text");

    destroyScope(&inner);
    destroyScope(&outer);
}

TEST(XLscopeTest, ValueWordsAndTypes)
{
    // -1.5 has sign 1, biased exponent 127 and fraction one half, which packs to 0xBFC00000. The
    // word is as wide as a pointer, so it can also carry an address.
    const XLword word = XLfloatWord(-1.5f);
    EXPECT_EQ(word, XLword(0xBFC00000u)); // the 32-bit pattern, upper bits zero
    EXPECT_EQ(XLwordFloat(word), -1.5f);
    EXPECT_EQ(XLfloatWord(0.0f), XLword(0));
    static_assert(sizeof(XLword) == sizeof(void*));

    const struct {
        const char* source;
        int type;
    } cases[] = { { "float", kXLfloat }, { "int", kXLfloat }, { "void", kXLvoid }, { "cli", kXLvoid },
        { "image", kXLimage }, { "string", kXLstring }, { "channel", kXLstring }, { "vector", kXLvector } };
    for (const auto& c : cases) {
        xlex lexer;
        (void)lexer.setText("t.xl", c.source);
        (void)lexer.next();
        EXPECT_EQ(XLtypeOfToken(lexer.token()), c.type) << c.source;
    }
    xlex lexer;
    (void)lexer.setText("t.xl", "\n double");
    (void)lexer.next();
    testing::internal::CaptureStderr();
    EXPECT_EQ(XLtypeOfToken(lexer.token()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "t.xl, line 2: missing type specifier\n");
    EXPECT_STREQ(XLtypeName(kXLvector), "vector");
    EXPECT_EQ(XLtypeName(7), nullptr);
}

TEST(XLscopeTest, CountedArrays)
{
    void* array = nullptr;
    EXPECT_EQ(XLarrayCount(array), 0u);
    auto* first = static_cast<void**>(XLarrayGrow(XLpool::Pointers, &array, 3));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(XLarrayCount(array), 3u);
    first[2] = &array;
    // 3 elements plus 40 single ones make 43, so index 42 is the last. Each step may move the
    // block, so first must not be used after this loop; array holds the current address.
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(XLarrayGrow(XLpool::Pointers, &array, 1), nullptr);
    EXPECT_EQ(static_cast<void**>(array)[2], &array); // kept across moves
    EXPECT_EQ(static_cast<void**>(array)[42], nullptr); // new elements are 0
    XLarrayShrink(XLpool::Pointers, &array, 5);
    EXPECT_EQ(XLarrayCount(array), 5u);
    // Asking for more than the present count changes nothing: 9 is asked, 5 stay.
    XLarrayShrink(XLpool::Pointers, &array, 9);
    EXPECT_EQ(XLarrayCount(array), 5u);
    XLarrayRelease(XLpool::Pointers, &array);
    EXPECT_EQ(array, nullptr);
}
