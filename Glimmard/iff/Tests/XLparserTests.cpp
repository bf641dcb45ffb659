/*
 * Feeds XL source to the parser and compares the status, a printed form of the tree and the
 * messages. The rows of most tables each run in a fresh scope, so a row must itself create the
 * variables and functions it uses. The later tests keep one scope across several parses, because
 * they examine what registrations and earlier text leave in it: definitions, context lookups and
 * bound native functions. Macro proposals gather in a list outside the scope, which its test
 * clears before and after use.
 */
#include "XLfunction.h"
#include "XLmacro.h"
#include "XLtreeText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Glimmard;
using xltest::parse;

namespace
{

// Status and tree are checked separately because they can disagree: "1 + 2)" returns -1 yet leaves
// ADD(1, 2), and "x = 1; y = 2 +" returns 0 with a message. The word none stands for no tree.
struct Case {
    const char* text;
    int status;
    const char* tree;
    const char* messages;
};

void expectCases(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->text);
        // Declared inside the loop so that names set by one row are unknown to the next; "b[1]"
        // can then expect an unknown variable whatever ran before it.
        xltest::Scope scope;
        const xltest::Parsed parsed = parse(c->text, scope.get());
        EXPECT_EQ(parsed.status, c->status);
        EXPECT_EQ(parsed.tree, c->tree);
        EXPECT_EQ(parsed.messages, c->messages);
    }
}

int nativeStub(void**, int, void*)
{
    return 0;
}

} // namespace

// A statement list nests to the right, so three assignments become SEQ(a, SEQ(b, c)), and a single
// statement has no SEQ around it. Semicolons between statements may be left out, as in "1 2".
// Empty parts of a for are filled with 0, 1 and 0, which makes the missing condition true, while
// an empty body adds no child.
TEST(XLparserTest, ProgramsAndStatements)
{
    // What surrounds an error decides the result. After a good statement, "y = 2 +" at the very
    // end is dropped and the status stays 0; alone it gives -1; and with "; z = 3" behind it the
    // whole parse gives -1 and no tree.
    static const Case cases[] = {
        { "", 0, "none", "" },
        { ";;", 0, "none", "" },
        { "1 2", 0, "SEQ(1, 2)", "" },
        { "a = 1; b = 2; c = 3", 0,
            "SEQ(ASSIGN(VAR_REF:a, 1), SEQ(ASSIGN(VAR_REF:b, 2), ASSIGN(VAR_REF:c, 3)))", "" },
        { "1, 2, 3", 0, "COMMA(1, COMMA(2, 3))", "" },
        { "for (;;) ;", 0, "FOR(0, 1, 0)", "" },
        { "for (i = 0; i < 2; i++) i", 0,
            "FOR(ASSIGN(VAR_REF:i, 0), LT(SCALAR_VAR:i, 2), INCREMENT(VAR_REF:i), SCALAR_VAR:i)", "" },
        { "if 1 > 0 x = 2; else x = 3", 0, "IF(GT(1, 0), ASSIGN(VAR_REF:x, 2), ASSIGN(VAR_REF:x, 3))", "" },
        { "do x = 1; while 0", 0, "DO(ASSIGN(VAR_REF:x, 1), 0)", "" },
        { "foreach f in \"a b\" { f }", 0, "FOREACH(\"a b\", PAREN(VAR_WORD:f))", "" },
        { "foreach f in \"a b\";", 0, "FOREACH(\"a b\")", "" },
        { "1 ? 2 : 0 ? 3 : 4", 0, "COND(1, 2, COND(0, 3, 4))", "" },
        // A statement cut off by the end of the input after earlier ones is dropped.
        { "x = 1; y = 2 +", 0, "ASSIGN(VAR_REF:x, 1)",
            "expression, line 1 : missing argument for operator +\n" },
        { "y = 2 +", -1, "none", "expression, line 1 : missing argument for operator +\n" },
        { "1 + 2)", -1, "ADD(1, 2)", "expression, line 1 : ) without a matching (\n" },
        { "1 }", -1, "1", "expression, line 1 : missing ;\n" },
        { "x = 1; y = 2 + ; z = 3", -1, "none", "expression, line 1 : unexpected symbol ;\n" },
        { "foreach f of \"a\"", -1, "none", "expression, line 1 : 'in' expected after foreach\n" },
        { "foreach f in 3", -1, "none", "expression, line 1 : foreach list must be a string\n" },
        { "foreach 3 in \"a\"", -1, "none", "expression, line 1 : variable name expected after foreach\n" },
        { "do 1 2", -1, "none", "expression, line 1 : while expected\n" },
        { "for 1", -1, "none", "expression, line 1 : ( expected after for\n" },
        { "for (1 2", -1, "none", "expression, line 1 : ; expected after init statement\n" },
        { "for (;1 2", -1, "none", "expression, line 1 : ; expected after condition statement\n" },
        { "for (;;1 2", -1, "none", "expression, line 1 : ) expected\n" },
        { "1 ? 2 3", -1, "none", "expression, line 1 : missing : in conditional expression\n" },
        { "1 ? 2 : \"a\"", -1, "none",
            "expression, line 1 : branches of conditional expression have different types\n" },
        { "x =", -1, "none", "expression, line 1 : unexpected end of input\n" },
    };
    expectCases(std::begin(cases), std::end(cases));
}

// Division and power both group to the left: "2 ** 3 ** 2" is POW(POW(2, 3), 2), which is 64 and
// not 512. Unary minus binds tighter than **, so "-a ** 2" negates first. A unary operator on a
// numeric constant is folded, turning "- -3" into 3, while "1 + 2" remains an ADD node.
TEST(XLparserTest, OperatorsAndPrimaries)
{
    // Operand types choose the node: a vector with a scalar gives VS_ADD, a scalar with a vector
    // SV_MUL, two vectors VV_SUB, and abs() of a vector VABS. Plain assignment creates a variable
    // or an array element, whereas +=, -= and reading need one that was set before, so rows such
    // as "a = 1; !a" begin with an assignment. A combination without a meaning, such as a negated
    // string, is rejected while parsing.
    static const Case cases[] = {
        { "1 + 2 * 3", 0, "ADD(1, MUL(2, 3))", "" },
        { "8 / 2 / 2", 0, "DIV(DIV(8, 2), 2)", "" },
        { "2 ** 3 ** 2", 0, "POW(POW(2, 3), 2)", "" },
        { "1 - 2 < 3 == 1 && 1 || 0", 0, "OR(AND(EQ(LT(SUB(1, 2), 3), 1), 1), 0)", "" },
        { "a = 1; -a ** 2", 0, "SEQ(ASSIGN(VAR_REF:a, 1), POW(NEGATE(SCALAR_VAR:a), 2))", "" },
        { "-3", 0, "-3", "" },
        { "- -3", 0, "3", "" },
        { "!0", 0, "1", "" },
        { "!2.5", 0, "0", "" },
        { "a = 1; !a", 0, "SEQ(ASSIGN(VAR_REF:a, 1), NOT(SCALAR_VAR:a))", "" },
        { "!\"s\"", -1, "none", "expression, line 1 : operator ! undefined on string\n" },
        { "-\"s\"", -1, "none", "expression, line 1 : unary - undefined on string\n" },
        { "+4", 0, "4", "" },
        { "0x10 + 010", 0, "ADD(16, 8)", "" },
        { "(1 + 2", -1, "none", "expression, line 1 : ) expected\n" },
        { "{ 1; 2 }", 0, "PAREN(SEQ(1, 2))", "" },
        { "()", 0, "PAREN(0)", "" },
        { "{ ; }", 0, "PAREN(0)", "" },
        { "3 = x", -1, "none", "expression, line 1 : unexpected symbol =\n" },
        { ")", -1, "none", "expression, line 1 : ) without a matching (\n" },
        { "\"ab\" \"cd\"", 0, "\"abcd\"", "" },
        { "\"ab\" + \"cd\"", 0, "CONCAT(\"ab\", \"cd\")", "" },
        { "[]", 0, "0", "" },
        { "[1 2, 3]", 0, "VECTOR(1, 2, 3)", "" },
        { "[1 \"a\"]", -1, "none", "expression, line 1 : vector elements must be floats" },
        { "v = [1, 2, 3]", 0, "ASSIGN(VAR_REF:v, VECTOR(1, 2, 3))", "" },
        { "v = [1]; v", 0, "SEQ(ASSIGN(VAR_REF:v, VECTOR(1)), VECTOR_VAR:v)", "" },
        { "[1, 2] + 1", 0, "VS_ADD(VECTOR(1, 2), 1)", "" },
        { "2 * [1, 2]", 0, "SV_MUL(2, VECTOR(1, 2))", "" },
        { "[1] - [2]", 0, "VV_SUB(VECTOR(1), VECTOR(2))", "" },
        { "[1] ^ [2]", 0, "CROSS(VECTOR(1), VECTOR(2))", "" },
        { "[1] . [2]", 0, "DOT(VECTOR(1), VECTOR(2))", "" },
        { "-[1]", 0, "VNEGATE(VECTOR(1))", "" },
        { "[1] % [2]", -1, "none", "expression, line 1 : operator % undefined on vectors\n" },
        { "a[1] = 5", 0, "ASSIGN(ELEMENT_REF:a(1), 5)", "" },
        { "a[1] = 5; a[2] += 1; a[1]++; a[2]", 0,
            "SEQ(ASSIGN(ELEMENT_REF:a(1), 5), SEQ(ADD_ASSIGN(ELEMENT_REF:a(2), 1), "
            "SEQ(INCREMENT(ELEMENT_REF:a(1)), ELEMENT:a(2))))",
            "" },
        { "b[1] += 5", -1, "none", "expression, line 1 : variable b used before set\n" },
        { "b[1]", -1, "none", "expression, line 1 : unknown variable b\n" },
        { "a[1 = 2", -1, "none", "expression, line 1 : missing ']'\n" },
        { "a[1] = \"s\"", -1, "none", "expression, line 1 : right side of assignment must be a scalar\n" },
        { "s = \"ab\"; s += \"cd\"", 0, "SEQ(TEXT_ASSIGN(\"ab\"), ADD_ASSIGN(\"cd\"))", "" },
        { "s = \"ab\"; s -= \"x\"; 1", -1, "none",
            "expression, line 1 : operator -= is not defined one strings\n" },
        // Failing at the end of the input, the last statement is dropped after its message.
        { "s = \"ab\"; s -= \"x\"", 0, "TEXT_ASSIGN(\"ab\")",
            "expression, line 1 : operator -= is not defined one strings\n" },
        { "t += \"x\"", -1, "none", "expression, line 1 : variable t used before set\n" },
        { "u -= 1", -1, "none", "expression, line 1 : variable u used before set\n" },
        { "s = \"ab\"; s", 0, "SEQ(TEXT_ASSIGN(\"ab\"), VAR_WORD:s)", "" },
        { "x = 1; x++; x--", 0, "SEQ(ASSIGN(VAR_REF:x, 1), SEQ(INCREMENT(VAR_REF:x), DECREMENT(VAR_REF:x)))",
            "" },
        { "nothing", -1, "none", "expression, line 1 : unknown variable nothing\n" },
        { "x = ::g1", -1, "none", "expression, line 1 : unknown variable g1\n" },
        { "abs(1, 2)", -1, "none", "expression, line 1 : ) expected\n" },
        { "pow(2)", -1, "none", "expression, line 1 : 2 arguments required for function pow()\n" },
        { "sqrt(1 2)", -1, "none", "expression, line 1 : ) expected\n" },
        { "ABS(-2)", 0, "ABS(-2)", "" },
        { "abs([1, -2])", 0, "VABS(VECTOR(1, -2))", "" },
        { "abs(\"s\")", -1, "none", "expression, line 1 : abs() undefined on string\n" },
        { "str(2)", 0, "FORMAT(2)", "" },
        { "str(\"s\")", -1, "none", "expression, line 1 : str() undefined on string\n" },
        { "stoi(\"s\")", 0, "TO_IMAGE(\"s\")", "" },
        { "stoi(1)", -1, "none", "expression, line 1 : stoi() undefined on float\n" },
        { "push(1, 2)", 0, "PUSH(1, 2)", "" },
        { "Floor(\"s\")", -1, "none", "expression, line 1 : Floor() undefined on string\n" },
        { "pow(2, 3) + ceil(1) + sqrt(4)", 0, "ADD(ADD(POW(2, 3), CEIL(1)), SQRT(4))", "" },
        { "pow(1", -1, "none", "expression, line 1 : missing parenthesis\n" },
        { "pow(1 ; 2)", -1, "none", "expression, line 1 : comma expected between function arguments\n" },
        { "return 1", -1, "none", "expression, line 1 : return statement outside of a function body\n" },
        { "int x = 1", -1, "none", "expression, line 1 : unexpected symbol int\n" },
    };
    expectCases(std::begin(cases), std::end(cases));
}

// A definition adds nothing to the tree, so a call is needed to see the parameters. The call holds
// one assignment per parameter, chosen by type: f(1, [1, 2], "a") sets x and v with ASSIGN and s
// with TEXT_ASSIGN.
TEST(XLparserTest, FunctionDefinitions)
{
    // A failure inside a body can bring two messages, first the cause and then that the function
    // has no body, as in the row returning 1 from a string function. Functions declared void or
    // cli need no return, while float ones do.
    static const Case cases[] = {
        { "float f(float x) { return x * 2; } f(3)", 0, "CALL(ASSIGN(VAR_REF:x, 3))", "" },
        { "function int f(float x, vector v string s) { return x; } f(1, [1, 2], \"a\")", 0,
            "CALL(ASSIGN(VAR_REF:x, 1), ASSIGN(VAR_REF:v, VECTOR(1, 2)), TEXT_ASSIGN(\"a\"))", "" },
        { "float g(float x) { x; }", -1, "none", "expression, line 1 : function g doesn't return a value\n" },
        { "float g(float x) 3", -1, "none", "expression, line 1 : function g doesn't return a value\n" },
        { "float g(float x) )", -1, "none",
            "expression, line 1 : ) without a matching (\nexpression, line 1 : function g doesn't have a "
            "body\n" },
        { "cli h() : hide { }", 0, "none", "" },
        { "void h() : hide 1; h()", 0, "CALL", "" },
        { "float x;", -1, "none", "expression, line 1 : ( expected after function name\n" },
        { "float f(int x) { return x; }", 0, "none", "" },
        { "float f(void x) { return 1; }", -1, "none", "expression, line 1 : illegal argument type void\n" },
        { "float f(thing x) { return 1; }", -1, "none", "expression, line 1: missing type specifier\n" },
        { "float f() : 3 { return 1; }", -1, "none",
            "expression, line 1 : help string expected after function arguments\n" },
        { "string f() { return 1; }", -1, "none",
            "expression, line 1 : return type (float) doesn't match function type (string)\n"
            "expression, line 1 : function f doesn't have a body\n" },
        { "float f() { return 1; } float f() { return 2; }", -1, "none",
            "expression, line 1: f() already defined in expression, line 1\n" },
        { "x = 1; float g(float y) { y; }", -1, "none",
            "expression, line 1 : function g doesn't return a value\n" },
        { "float f(float x) { return x; } f(\"s\")", -1, "none",
            "expression, line 1 : bad type for argument 1 of f, float expected\n" },
        { "nope(1)", -1, "none", "expression, line 1 : unknown function nope\n" },
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(XLparserTest, ImageFunctionsAtTheTopOfARootScopeAreProposedAsMacros)
{
    XLclearMacroCandidates();
    XLscope root;
    initScope(&root);
    // The null parent is what makes this a root scope; the same kind of image function parsed
    // under a parent is not proposed, as the last part shows.
    setParent(&root, nullptr);
    xltest::Parsed parsed = parse("image blur(image in, float size, channel c) : \"Softens\" { return in; }\n"
                                  "cli shown() { 1 }\n"
                                  "cli hidden() : hide { 1 }\n"
                                  "image second(float size, image in) { return in; }\n"
                                  "float notImage() { return 1; }",
        &root);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.messages, "");
    const auto& candidates = XLmacroCandidates();
    // Two of the five functions qualify. Of the others, hidden is marked hide, second has its
    // image after a float instead of first, and notImage returns a float. A help string is not
    // required, since shown has none.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].name, "blur");
    EXPECT_EQ(candidates[0].parameters, (std::vector<std::string> { "in", "size", "c" }));
    EXPECT_EQ(candidates[0].signature, "Ifq");
    EXPECT_TRUE(candidates[0].takesImage);
    EXPECT_EQ(candidates[0].help, "\"Softens\"");
    EXPECT_EQ(candidates[1].name, "shown");
    EXPECT_FALSE(candidates[1].hasHelp);

    // Under a parent scope nothing is proposed.
    xltest::Scope child;
    EXPECT_EQ(parse("image other(image in) { return in; }", child.get()).status, 0);
    EXPECT_EQ(XLmacroCandidates().size(), 2u);
    destroyScope(&root);
    XLclearMacroCandidates();
}

TEST(XLparserTest, DefinitionsAreParsedWhereTheyAreUsed)
{
    xltest::Scope scope;
    xltest::Parsed parsed = parse("define(k, 2 * unknown )", scope.get());
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.tree, "none");
    // The text is stored unparsed, with the blank before the closing parenthesis removed, which is
    // why the undefined name causes no message yet.
    EXPECT_STREQ(definitionText(scope.get(), "k"), "2 * unknown");

    // Used before unknown exists, the definition's text does not parse.
    parsed = parse("k + 1", scope.get());
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.messages, "expression, line 1 : unknown variable unknown\n");
    // The scope is the same, so k is still defined. The assignment comes first in the source, and
    // parsing it is enough to make the name known by the time the text of k is read. The use of k
    // appears as an EXPR_REF node.
    parsed = parse("unknown = 4; k + 1", scope.get());
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.tree, "SEQ(ASSIGN(VAR_REF:unknown, 4), ADD(EXPR_REF, 1))");

    // The row with "k + 1" needs the trailing k, because a definition is first parsed when it is
    // used and only then can it be found to refer to itself.
    static const Case cases[] = {
        { "define k", -1, "none", "expression, line 1 : expecting ( after define\n" },
        { "define(1, 2)", -1, "none", "expression, line 1 : expecting variable name for define()\n" },
        { "define(k 2)", -1, "none", "expression, line 1 : comma expected after variable name\n" },
        { "define(k, 2 3)", -1, "none", "expression, line 1 : missing ) after variable definition\n" },
        { "define(k, k + 1) k", -1, "none", "expression, line 1 : definition of k refers to itself\n" },
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(XLparserTest, ContextVariablesAreFoundThroughTheResolver)
{
    // Static, as is asked below, because the resolver lambda captures nothing and can reach only
    // variables with static storage.
    static XLscope other;
    initScope(&other);
    lookupVariable(&other, "x", -1)->values[0] = 4.0f;
    XlexSetElement(&other, "v", 2.0f, 2);
    XLscope scope;
    initScope(&scope);
    static std::string asked;
    // A number before :: is asked for with a colon in front, as ":12", and a name as it stands. A
    // null answer leaves the variable unknown, and the message repeats the whole "13::x".
    scope.resolver = [](void*, const char* name) -> XLscope* {
        asked += std::string(name) + " ";
        return std::strcmp(name, ":12") == 0 || std::strcmp(name, "node") == 0 ? &other : nullptr;
    };
    static const Case cases[] = {
        { "12::x", 0, "SCALAR_VAR:x", "" },
        { "12::v", 0, "VECTOR_VAR:v", "" },
        { "node::x + 1", 0, "ADD(SCALAR_VAR:x, 1)", "" },
        { "13::x", -1, "none", "expression, line 1 : unknown variable 13::x\n" },
        { "12::nothing", -1, "none", "expression, line 1 : unknown variable 12::nothing\n" },
        { "lost::x", -1, "none", "expression, line 1 : unknown variable lost::x\n" },
        { "12::3", -1, "none", "expression, line 1 : variable name expected\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const xltest::Parsed parsed = parse(c.text, &scope);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.tree, c.tree);
        EXPECT_EQ(parsed.messages, c.messages);
    }
    // Seven rows make six requests: "12::3" fails on the missing variable name before the resolver
    // is asked. The repeated :12 shows that answers are not remembered between parses.
    EXPECT_EQ(asked, ":12 :12 node :13 :12 lost ");
    // A string variable named context names the context instead.
    char** context = stringSlot(&scope, "context", -1, nullptr);
    // The slot holds heap memory, so the old text is freed and the new one is made with strdup.
    // Afterwards "anything::x" must ask for node, since the lambda answers null for anything.
    std::free(*context);
    *context = strdup("node");
    EXPECT_EQ(parse("anything::x", &scope).tree, "SCALAR_VAR:x");
    destroyScope(&scope);
    destroyScope(&other);
}

TEST(XLparserTest, CallsBindKeysChannelsAndImplicitArguments)
{
    xltest::Scope scope;
    XLscope* s = scope.get();
    // The letters describe the arguments: k takes a pair written 1 @ 2, q passes the argument's
    // source text, f takes a number and a leading + allows many. The number after the return type
    // selects an added first argument: 1 for the variable t, 2 for the scope's context, 4 for a
    // context held in the named variable, and 8 for the context even when none is set.
    defineFunction(s, "key", "k", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    defineFunction(s, "chan", "qf", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    defineFunction(s, "timed", "f", kXLfloat, 1, nativeStub, nullptr, nullptr, nullptr);
    defineFunction(s, "graph", "", kXLimage, 2, nativeStub, nullptr, nullptr, nullptr);
    defineFunction(s, "here", "", kXLvoid, 8, nativeStub, nullptr, nullptr, nullptr);
    defineFunction(s, "held", "", kXLvector, 4, nativeStub, "holder", nullptr, nullptr);
    defineFunction(s, "many", "+f", kXLfloat, 0, nativeStub, nullptr, nullptr, nullptr);
    lookupVariable(s, "a", -1);

    // For a q argument the text is copied, so "a + 1 " becomes "a + 1" without its final blank,
    // and a quoted "red" gives its contents. The last row defines v in the shared scope and passes
    // its void result, which many rejects.
    static const Case cases[] = {
        { "key(1 @ 2)", 0, "CALL(ARG(1), ARG(2))", "" },
        { "key(\"a\" @ 2)", -1, "none", "expression, line 1 : key value is not a number\n" },
        { "key(1 @ \"b\")", -1, "none", "expression, line 1 : key time is not a number\n" },
        { "chan(a + 1 , 2)", 0, "CALL(TEXT_COPY(\"a + 1\"), ARG(2))", "" },
        { "chan(\"red\", 2)", 0, "CALL(TEXT_COPY(\"red\"), ARG(2))", "" },
        { "timed(2)", 0, "CALL(ARG(SCALAR_VAR:t), ARG(2))", "" },
        { "graph()", -1, "none", "expression, line 1 : function called out of context\n" },
        { "here()", 0, "CALL(ARG(CONTEXT))", "" },
        { "held()", -1, "none", "expression, line 1 : function called out of context\n" },
        { "many(1, 2", -1, "none", "expression, line 1 : missing parenthesis\n" },
        { "many(1 2)", -1, "none", "expression, line 1 : comma expected between function arguments\n" },
        { "void v() : hide 1; many(v())", -1, "none", "expression, line 1 : bad argument type\n" },
    };
    // Every row uses the one scope that holds the registered functions, so expectCases, with its
    // fresh scopes, would not do.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const xltest::Parsed parsed = parse(c.text, s);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.tree, c.tree);
        EXPECT_EQ(parsed.messages, c.messages);
    }

    // With a context word the graph function gets it; a variable holding one serves the other.
    int graphObject = 0;
    s->context = &graphObject;
    EXPECT_EQ(parse("graph()", s).tree, "CALL(ARG(CONTEXT))");
    XlexSetElement(s, "holder", 1.0f, 0);
    EXPECT_EQ(parse("held()", s).tree, "CALL(ARG(CONTEXT_VAR))");

    // The resolution writes the matched letters for every argument: a call far longer than any
    // fixed buffer binds them all.
    std::string call = "many(";
    for (int i = 0; i < 200; ++i)
        call += (i ? ", " : "") + std::to_string(i);
    const xltest::Parsed parsed = parse(call + ")", s);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.messages, "");
    // The 25 characters reach into the third argument; the status and the empty messages stand for
    // the rest of the 200.
    EXPECT_EQ(parsed.tree.substr(0, 25), "CALL(ARG(0), ARG(1), ARG(");
}
