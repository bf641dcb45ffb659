/*
 * Defines script functions in scopes, then checks which record a call is matched to, what is
 * printed when none fits, and which operand types the operators accept. The helper resolve hands
 * back the record, the argument letters after the call and the captured stderr text together.
 * Operators are checked apart from this, on small hand-built node trees given to checkOperator.
 * The global scope outlives a test, so a record put there has to be removed by the test that made
 * it.
 */
#include "FLpool.h"
#include "XLfunction.h"
#include "XLlex.h"
#include "XLnode.h"

#include <gtest/gtest.h>

#include <string>

using namespace Glimmard;

namespace
{

// Pairs initScope with destroyScope, so a scope is released even when an ASSERT returns early.
// Scopes declared later go first, which lets a child go before its parent.
struct NodeScope {
    XLscope scope;
    NodeScope() { initScope(&scope); }
    ~NodeScope() { destroyScope(&scope); }
};

// No test here runs a call, so just the address matters: it gives a record a native function.
int nativeStub(void**, int, void*)
{
    return 0;
}

struct Resolved {
    XLfunction* function;
    std::string letters;
    std::string messages;
};

Resolved resolve(XLscope* scope, const char* name, const char* callLetters)
{
    // resolveFunction may overwrite the letters, as when "ff" becomes "fq", so it gets a writable
    // copy. The buffer holds 31 letters and the terminator; snprintf cuts off the rest.
    char letters[32];
    std::snprintf(letters, sizeof letters, "%s", callLetters);
    XLplace place { "call.xl", 0, 4 };
    testing::internal::CaptureStderr();
    XLfunction* function = resolveFunction(scope, name, letters, &place, 0, -1000, nullptr);
    return { function, letters, testing::internal::GetCapturedStderr() };
}

} // namespace

// Names match without regard to case, so F with letter f collides with f. The refused definition
// returns null, leaves the first record as it was and is reported under its own spelling.
TEST(XLfunctionTest, SecondDefinitionIsReportedOverloadsAreNot)
{
    NodeScope scope;
    XLplace first { "/scripts/lib.xl", 2, 6 };
    XLplace again { "/scripts/main.xl", 0, 11 };
    testing::internal::CaptureStderr();
    XLfunction* f = defineFunction(&scope.scope, "f", "f", kXLfloat, 0, nullptr, nullptr, &first, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(
        defineFunction(&scope.scope, "F", "f", kXLfloat, 0, nullptr, nullptr, &again, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "main.xl, line 12: F() already defined in /scripts/lib.xl, line 7\n");
    // The record keeps the full path and counts lines from one, so the place's 6 is stored as 7.
    EXPECT_STREQ(f->definitionFile, "/scripts/lib.xl");
    EXPECT_EQ(f->definitionLine, 7);

    // One capture spans three definitions, and the first two must add nothing to it. The first
    // native record was given no place, so the message has no file to name.
    testing::internal::CaptureStderr();
    XLfunction* overload
        = defineFunction(&scope.scope, "F", "s", kXLstring, 0, nullptr, nullptr, &again, nullptr);
    EXPECT_NE(overload, nullptr);
    (void)defineFunction(&scope.scope, "native", "+ss", kXLvoid, 0, nativeStub, nullptr, nullptr, nullptr);
    EXPECT_EQ(defineFunction(&scope.scope, "NATIVE", "+ss", kXLvoid, 0, nativeStub, nullptr, &again, nullptr),
        nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "main.xl, line 12: NATIVE() already defined (builtin or plugin)\n");

    // The same name and signature in a child scope is a new definition that hides the first.
    NodeScope child;
    setParent(&child.scope, &scope.scope);
    XLfunction* local
        = defineFunction(&child.scope, "f", "f", kXLfloat, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(resolve(&child.scope, "f", "f").function, local);
    EXPECT_EQ(resolve(&scope.scope, "f", "f").function, f);
    // Hiding goes by signature, not by name alone: the child's f takes a float, so a string
    // argument still reaches the parent's overload.
    EXPECT_EQ(resolve(&child.scope, "f", "s").function, overload);
}

TEST(XLfunctionTest, CallResolutionAndItsMessages)
{
    NodeScope scope;
    (void)defineFunction(&scope.scope, "defdriver", "+ss", kXLvoid, 0, nativeStub, nullptr, nullptr, nullptr);
    (void)defineFunction(&scope.scope, "mix", "fq", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    (void)defineFunction(&scope.scope, "pick", "+fQ", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    (void)defineFunction(&scope.scope, "any", "*v", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    (void)defineFunction(&scope.scope, "none", "", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    (void)defineFunction(&scope.scope, "img", "Iv", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    const struct {
        const char* name;
        const char* letters;
        bool resolves;
        // A channel parameter takes a float or a string and puts its own letter in place of
        // theirs: "fsf" against +fQ becomes "fQQ". A failed call leaves the letters as given, so
        // "ffs" against fq is not half rewritten.
        const char* rewritten;
        const char* message;
    } cases[] = {
        { "defdriver", "s", false, "s", "call.xl, line 5 : missing argument for function defdriver\n" },
        { "defdriver", "ss", true, "ss", "" },
        { "DefDriver", "sss", true, "sss", "" },
        { "defdriver", "ssf", false, "ssf",
            "call.xl, line 5 : bad type for argument 3 of defdriver, string expected\n" },
        { "defdriver", "", false, "", "call.xl, line 5 : missing argument for function defdriver\n" },
        { "mix", "ff", true, "fq", "" },
        { "mix", "fs", true, "fq", "" },
        { "mix", "fv", false, "fv", "call.xl, line 5 : bad type for argument 2 of mix, channel expected\n" },
        { "mix", "ffs", false, "ffs", "call.xl, line 5 : too many arguments for function mix\n" },
        { "pick", "fsf", true, "fQQ", "" },
        { "pick", "vs", false, "vs", "call.xl, line 5 : bad type for argument 1 of pick, float expected\n" },
        { "any", "vfs", true, "vfs", "" },
        { "any", "f", false, "f", "call.xl, line 5 : bad type for argument 1 of any, vector expected\n" },
        { "none", "", true, "", "" },
        { "none", "f", false, "f", "call.xl, line 5 : too many arguments for function none\n" },
        { "img", "fv", false, "fv", "call.xl, line 5 : bad type for argument 1 of img, image expected\n" },
        { "missing", "f", false, "f", "call.xl, line 5 : unknown function missing\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + c.letters + ")");
        const Resolved resolved = resolve(&scope.scope, c.name, c.letters);
        EXPECT_EQ(resolved.function != nullptr, c.resolves);
        EXPECT_EQ(resolved.letters, c.rewritten);
        EXPECT_EQ(resolved.messages, c.message);
    }
}

// The vvv record is defined first, so a message that simply followed the first record would not
// ask for a string.
TEST(XLfunctionTest, BestCandidateExplainsTheFailure)
{
    NodeScope scope;
    (void)defineFunction(&scope.scope, "g", "vvv", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    (void)defineFunction(&scope.scope, "g", "fs", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    // "fs" misses by one letter, "vvv" by three and a length: the message follows "fs".
    EXPECT_EQ(resolve(&scope.scope, "g", "ff").messages,
        "call.xl, line 5 : bad type for argument 2 of g, string expected\n");
}

// Indexes count from zero, so index 1 of mix is its q. Past the end the answer is 0 unless +
// repeats the last letter, as for index 5 of +fQ. Unknown names give 0 too.
TEST(XLfunctionTest, ChannelArguments)
{
    NodeScope scope;
    (void)defineFunction(&scope.scope, "mix", "fq", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    (void)defineFunction(
        globalScope(), "xlFunctionTestTail", "+fQ", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    const struct {
        const char* name;
        int index;
        int channel;
    } cases[] = { { "mix", 0, 0 }, { "MIX", 1, 1 }, { "mix", 2, 0 }, { "xlFunctionTestTail", 1, 1 },
        { "xlFunctionTestTail", 5, 1 }, { "xlFunctionTestTail", 0, 0 }, { "other", 0, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ(isChannelArgument(&scope.scope, c.name, c.index), c.channel) << c.name << " " << c.index;
    // Remove the global record again so other tests see a clean global scope.
    char letters[] = "ff";
    testing::internal::CaptureStderr();
    XLfunction* tail = resolveFunction(globalScope(), "xlFunctionTestTail", letters, nullptr);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_NE(tail, nullptr);
    // deleteFunction unlinks the record and frees what it owns; the record's own memory is handed
    // back to the pool afterwards, with its size.
    deleteFunction(tail);
    XLfunctionPool().free(tail, sizeof(XLfunction));
    EXPECT_EQ(isChannelArgument(&scope.scope, "xlFunctionTestTail", 1), 0);
}

// Fills one record by hand with a scope, a node tree, a parameter and a vector cell. Ownership
// passes to the record, so the test frees none of them itself.
TEST(XLfunctionTest, DeletingFreesWhatTheRecordOwns)
{
    NodeScope scope;
    XLfunction* function
        = defineFunction(&scope.scope, "user", "fv", kXLvector, 0, nullptr, "help", nullptr, nullptr);
    ASSERT_NE(function, nullptr);
    function->localScope = new XLscope;
    initScope(function->localScope);
    setParent(function->localScope, &scope.scope);
    (void)lookupVariable(function->localScope, "a", -1);
    function->body = XLnewNode(59, nullptr);
    XLaddChild(function->body, XLnewNode(kXLidentifier, nullptr));
    function->parameters = new XLparameter { nullptr, nullptr, strdup("a"), kXLfloat, 0, nullptr };
    function->returnValue.type = kXLvector;
    // A vector result is a cell pointer stored in the value word; the type tells how to read that
    // word, so both are set.
    function->returnValue.value = reinterpret_cast<XLword>(XLnewVectorCell());
    // Deleting the second of two records of one bucket keeps the first reachable.
    XLfunction* other
        = defineFunction(&scope.scope, "USER", "f", kXLfloat, 0, nullptr, nullptr, nullptr, nullptr);
    deleteFunction(other);
    XLfunctionPool().free(other, sizeof(XLfunction));
    EXPECT_EQ(resolve(&scope.scope, "user", "fv").function, function);
    // The rest is freed by destroying the scope; leaks would fail the sanitizer build.
}

TEST(XLfunctionTest, OperatorTypeRules)
{
    enum : int { F = kXLfloat, S = kXLstring, V = kXLvector, I = kXLimage };
    const struct {
        // Single-character operators use their character code; 51 and 53 are the kinds whose
        // messages name || and ==.
        int op;
        int a;
        int b;
        int result; // 0, or -1
        // For % a mismatch is reported ahead of an unsuitable type, so F % V and V % V differ.
        // Mixed + names its types in a fixed order: V + S still reads "string and vector".
        const char* message; // after "x.xl, line 1 : "
        // True where the node itself must become a vector with a value word set: F + V does, while
        // V . V does not.
        bool becomesVector;
    } cases[] = {
        { '%', F, V, -1, "arguments of operator % must be of the same type\n", false },
        { '%', V, V, -1, "operator % undefined on vectors\n", false },
        { '%', F, F, 0, "", false },
        { kXLpower, S, S, -1, "operator ** undefined on strings\n", false },
        { '+', S, F, -1, "illegal combination of string and float\n", false },
        { '+', V, S, -1, "illegal combination of string and vector\n", false },
        { '+', S, S, 0, "", false },
        { '+', F, V, 0, "", true },
        { '+', I, F, -1, "operator + undefined on images\n", false },
        { '-', S, S, -1, "operator - undefined on strings\n", false },
        { '*', V, F, 0, "", true },
        { '/', F, F, 0, "", false },
        { 53, S, S, 0, "", false },
        { '<', F, S, -1, "arguments of operator < must be of the same type\n", false },
        { 51, V, V, -1, "operator || undefined on vectors\n", false },
        { 53, I, I, -1, "operator == undefined on images\n", false },
        { '.', F, F, -1, "both arguments of operator . must be vectors\n", false },
        { '.', V, V, 0, "", false },
        { '^', V, V, 0, "", true },
        { '^', F, F, -1, "both arguments of operator ^ must be vectors\n", false },
        { '=', V, F, 0, "", false },
        { '=', I, I, 0, "", false },
        { '=', F, S, -1, "operator = undefined on strings\n", false },
    };
    XLtoken token;
    token.place = XLplace { "x.xl", 0, 0 };
    for (const auto& c : cases) {
        token.kind = c.op;
        token.text = c.op == kXLpower ? "**" : nullptr;
        XLnode* node = XLnewNode(c.op, &token);
        XLnode* left = XLnewNode(kXLidentifier, &token);
        left->type = c.a;
        XLnode* right = XLnewNode(kXLidentifier, &token);
        right->type = c.b;
        XLaddChild(node, left);
        XLaddChild(node, right);
        testing::internal::CaptureStderr();
        const int result = checkOperator(node);
        const std::string messages = testing::internal::GetCapturedStderr();
        // A std::string cannot be built from a null pointer, so a kind without a token name is
        // traced as **.
        SCOPED_TRACE(std::string(XLtokenName(c.op) ? XLtokenName(c.op) : "**") + " " + std::to_string(c.a)
            + " " + std::to_string(c.b));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(messages, *c.message ? "x.xl, line 1 : " + std::string(c.message) : "");
        EXPECT_EQ(node->type == kXLvector, c.becomesVector);
        EXPECT_EQ(node->value != 0, c.becomesVector);
        // The operands were added as children and go with the node, so they are not freed
        // separately.
        freeNode(node);
    }
    // A node without its two operands.
    token.kind = '*';
    token.text = nullptr;
    XLnode* lonely = XLnewNode('*', &token);
    XLaddChild(lonely, XLnewNode(kXLidentifier, &token));
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkOperator(lonely), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x.xl, line 1 : missing argument for operator *\n");
    freeNode(lonely);
}
