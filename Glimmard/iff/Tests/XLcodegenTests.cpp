// MIPS32 code of expression trees, read back with the MIPS disassembler of binutils.

#include "XLactions.h"
#include "XLcodegen.h"
#include "XLfunction.h"
#include "XLinterpreter.h"
#include "XLparser.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

// Used both to look for the tool in SetUp and to run it.
constexpr const char* kObjdump = "mips-linux-gnu-objdump";

// The instructions of the buffer as the disassembler prints them ("lui t8,0x3f80"), in order.
std::vector<std::string> disassembled(const XLcodeBuffer& buffer)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "code.bin").string();
    // The words are written in host byte order and read with -EL, which fits a little-endian host.
    // The temporary stream closes here, before the disassembler opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer.words), std::streamsize(buffer.count) * 4);
    // no-aliases prints real instructions, so a nop reads "sll zero,zero,0x0" and an unconditional
    // branch "beq zero,zero,...". The expected lists below are written in that form.
    const std::string text = lwtest::commandOutput(
        std::string(kObjdump) + " -D -b binary -m mips:isa32 -EL -M no-aliases '" + path + "'");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // "   c:\t46063100 \tadd.s\t$f4,$f6,$f6"
        const std::size_t colon = line.find(":\t");
        // Drops headings and blank lines, which have no address column, so that index i in the
        // result is word i of the buffer.
        if (colon == std::string::npos || line.find("<") != std::string::npos)
            continue;
        // The first tab follows the address and the second follows the raw word; the text after it
        // is the instruction. The line above gives "add.s $f4,$f6,$f6".
        const std::size_t tab = line.find('\t', colon + 2);
        if (tab == std::string::npos)
            continue;
        std::string instruction = line.substr(tab + 1);
        for (char& c : instruction)
            if (c == '\t')
                c = ' ';
        lines.push_back(instruction);
    }
    return lines;
}

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Trees made by hand, freed at the end.
struct Tree {
    // Only root is handed to freeNode, so a test stores its top node there and hangs the others
    // under it.
    ~Tree()
    {
        if (root)
            freeNode(root);
    }
    // Children are added in the order given, which is the order of the operands.
    XLnode* node(int kind, std::initializer_list<XLnode*> children = {})
    {
        XLnode* n = XLnewNode(kind, nullptr);
        for (XLnode* child : children)
            XLaddChild(n, child);
        return n;
    }
    XLnode* constant(float value)
    {
        XLnode* n = node(XL_FLOAT_CONST);
        // Holds the bits of the float, not a converted integer: 1.0f is stored as 0x3f800000.
        n->value = XLfloatWord(value);
        return n;
    }
    XLnode* scalar(float** slot)
    {
        XLnode* n = node(XL_SCALAR_VAR);
        // The slot is the address of a pointer to the values, so code reading the variable loads
        // twice, first the pointer and then the float.
        n->slot = slot;
        return n;
    }
    XLnode* root = nullptr;
};

class XLcodegenTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The "|| true" lets the shell end with success when the tool is absent, so empty output
        // alone decides to skip.
        if (lwtest::commandOutput(std::string("command -v ") + kObjdump + " || true").empty())
            GTEST_SKIP() << "the MIPS disassembler is not installed";
    }
    // The lui/ori pair a relocation handle is loaded with.
    static std::vector<std::string> handleLoad(const char* reg, std::uint32_t handle)
    {
        // Both halves are expected even if one is zero, unlike plain constants. A handle
        // 0x12345678 would load as lui 0x1234, then ori 0x5678.
        return { std::string("lui ") + reg + "," + hex(handle >> 16),
            std::string("ori ") + reg + "," + reg + "," + hex(handle & 0xFFFF) };
    }
    static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    // Only its address is used, as a variable's slot. The generated code is read and not run, so
    // the null is never followed by it.
    float* m_values = nullptr;
};

} // namespace

TEST_F(XLcodegenTest, ConstantFirstOperandsAreLoadedInline)
{
    Tree tree;
    // s0 points just past the top of the operand stack, which grows upward, so the top word is at
    // -4(s0). With the constant first, only the variable is pushed; the constant goes straight to
    // $f4 and the sum replaces the variable's word, with no pop.
    tree.root = tree.node(XL_ADD, { tree.constant(1.0f), tree.scalar(&m_values) });
    XLcodeBuffer buffer;
    XlexGenerateCode(tree.root, &buffer);
    ASSERT_EQ(buffer.relocations.size(), 1u);
    const std::uint32_t x = buffer.relocations[0].handle;
    EXPECT_EQ(disassembled(buffer),
        join({ handleLoad("t8", x),
            { "lw t0,0(t8)", "addiu s0,s0,4", "lw t8,0(t0)", "sw t8,-4(s0)", "lui t8,0x3f80", "mtc1 t8,$f4",
                "lwc1 $f6,-4(s0)", "add.s $f8,$f4,$f6", "swc1 $f8,-4(s0)" } }));

    Tree swapped;
    // A constant in second place is pushed like other operands. Both are then read back from
    // -8(s0) and -4(s0), and s0 drops by one word.
    swapped.root = swapped.node(XL_ADD, { swapped.scalar(&m_values), swapped.constant(1.0f) });
    XLcodeBuffer second;
    XlexGenerateCode(swapped.root, &second);
    EXPECT_EQ(disassembled(second),
        join({ handleLoad("t8", second.relocations[0].handle),
            { "lw t0,0(t8)", "addiu s0,s0,4", "lw t8,0(t0)", "sw t8,-4(s0)", "lui t8,0x3f80", "sw t8,0(s0)",
                "addiu s0,s0,4", "lwc1 $f4,-8(s0)", "lwc1 $f6,-4(s0)", "addiu s0,s0,-4", "add.s $f8,$f4,$f6",
                "swc1 $f8,-4(s0)" } }));
}

TEST_F(XLcodegenTest, ConstantsTakeTheFewestWords)
{
    // A zero upper half leaves a single ori from the zero register, a zero lower half a single
    // lui. Zero itself takes the lui form. Only a value with both halves set, such as 0x40490fdb,
    // needs two words.
    const struct {
        std::uint32_t bits;
        std::vector<std::string> load;
    } cases[] = {
        { 0x00001234, { "ori t8,zero,0x1234" } },
        { 0x3f800000, { "lui t8,0x3f80" } },
        { 0x00000000, { "lui t8,0x0" } },
        { 0x40490fdb, { "lui t8,0x4049", "ori t8,t8,0xfdb" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.bits));
        Tree tree;
        tree.root = tree.node(XL_INT_CONST);
        tree.root->value = c.bits;
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        // The push follows the load whatever its length, and a plain constant needs no relocation.
        EXPECT_EQ(disassembled(buffer), join({ c.load, { "sw t8,0(s0)", "addiu s0,s0,4" } }));
        EXPECT_TRUE(buffer.relocations.empty());
    }
}

TEST_F(XLcodegenTest, OperatorRowsEmitTheirSequences)
{
    // The pushes of 1.0f and 2.0f, bits 0x3f800000 and 0x40000000. They take words 0 to 5, so the
    // tails below start at word 6 and their branch targets count from there.
    const std::vector<std::string> pushOne = { "lui t8,0x3f80", "sw t8,0(s0)", "addiu s0,s0,4" };
    const std::vector<std::string> pushTwo = { "lui t8,0x4000", "sw t8,0(s0)", "addiu s0,s0,4" };
    const struct {
        int kind;
        // Comparisons leave 1.0f or 0. XL_EQ compares the raw words, starts from 0 and jumps over
        // the lui when they differ. XL_LT starts from 1.0f and clears it when the test fails.
        // XL_GE loads its operands in reverse and uses c.le.s, testing b <= a.
        std::vector<std::string> tail; // after the code of the operands 1 and 2
    } cases[] = {
        { XL_SUB,
            { "lwc1 $f4,-8(s0)", "lwc1 $f6,-4(s0)", "addiu s0,s0,-4", "sub.s $f8,$f4,$f6",
                "swc1 $f8,-4(s0)" } },
        { XL_EQ,
            { "lw t8,-4(s0)", "lw t0,-8(s0)", "addiu s0,s0,-4", "addiu t1,zero,0",
                "bnel t8,t0,0x34" /* word 13 */, "sll zero,zero,0x0", "lui t1,0x3f80", "sw t1,-4(s0)" } },
        { XL_LT,
            { "lwc1 $f4,-8(s0)", "lwc1 $f6,-4(s0)", "addiu s0,s0,-4", "lui t1,0x3f80", "c.lt.s $f4,$f6",
                "sll zero,zero,0x0", "bc1t 0x3c" /* word 15 */, "sll zero,zero,0x0", "addiu t1,zero,0",
                "sw t1,-4(s0)" } },
        { XL_GE,
            { "lwc1 $f4,-4(s0)", "lwc1 $f6,-8(s0)", "addiu s0,s0,-4", "lui t1,0x3f80", "c.le.s $f4,$f6",
                "sll zero,zero,0x0", "bc1t 0x3c" /* word 15 */, "sll zero,zero,0x0", "addiu t1,zero,0",
                "sw t1,-4(s0)" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Tree tree;
        // The first operand in parentheses, so that no constant is loaded inline.
        tree.root = tree.node(c.kind, { tree.node(XL_PAREN, { tree.constant(1.0f) }), tree.constant(2.0f) });
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        EXPECT_EQ(disassembled(buffer), join({ pushOne, pushTwo, c.tail }));
    }
    // Unary float rows.
    const struct {
        int kind;
        // Unary rows work on the top word in place, so s0 does not move. Floor and ceil go through
        // an integer register and back to float. XL_NOT tests the raw word and, after the three
        // words of the push, branches to word 8, address 0x20.
        std::vector<std::string> tail;
    } unary[] = {
        { XL_NEGATE, { "lwc1 $f4,-4(s0)", "neg.s $f4,$f4", "swc1 $f4,-4(s0)" } },
        { XL_SQRT, { "lwc1 $f4,-4(s0)", "sqrt.s $f4,$f4", "swc1 $f4,-4(s0)" } },
        { XL_FLOOR, { "lwc1 $f4,-4(s0)", "floor.w.s $f6,$f4", "cvt.s.w $f8,$f6", "swc1 $f8,-4(s0)" } },
        { XL_CEIL, { "lwc1 $f4,-4(s0)", "ceil.w.s $f6,$f4", "cvt.s.w $f8,$f6", "swc1 $f8,-4(s0)" } },
        { XL_NOT,
            { "lw t8,-4(s0)", "addiu t0,zero,0", "bnel t8,zero,0x20" /* word 8 */, "sll zero,zero,0x0",
                "lui t0,0x3f80", "sw t0,-4(s0)" } },
    };
    for (const auto& c : unary) {
        SCOPED_TRACE(c.kind);
        Tree tree;
        tree.root = tree.node(c.kind, { tree.constant(1.0f) });
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        EXPECT_EQ(disassembled(buffer), join({ pushOne, c.tail }));
    }
}

TEST_F(XLcodegenTest, StoreAndActionRowsEmitTheirSequences)
{
    // Small numbers stand in for addresses and values. They fit one ori, so each push is three
    // words and is easy to tell from the code under test.
    const std::vector<std::string> pushA = { "ori t8,zero,0x1234", "sw t8,0(s0)", "addiu s0,s0,4" };
    const std::vector<std::string> pushB = { "ori t8,zero,0x5678", "sw t8,0(s0)", "addiu s0,s0,4" };
    const auto constant = [](Tree& tree, std::uint32_t bits) {
        XLnode* n = tree.node(XL_INT_CONST);
        n->value = bits;
        return n;
    };
    {
        Tree tree;
        // The operand is the variable's address. The old value is written to the top of the stack
        // and then replaced by the sum, so the expression yields the new value, which is also
        // stored through t8.
        tree.root = tree.node(XL_INCREMENT, { constant(tree, 0x1234) });
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        EXPECT_EQ(disassembled(buffer),
            join({ pushA,
                { "lw t8,-4(s0)", "lw t1,0(t8)", "lui t0,0x3f80", "mtc1 t0,$f6", "mtc1 t1,$f4",
                    "sw t1,-4(s0)", "add.s $f8,$f4,$f6", "swc1 $f8,-4(s0)", "swc1 $f8,0(t8)" } }));
    }
    {
        Tree tree;
        // The target address lies below the value. The word is copied without going through a
        // float register, and it stays on the stack as the value of the assignment.
        tree.root = tree.node(XL_ASSIGN, { constant(tree, 0x1234), constant(tree, 0x5678) });
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        EXPECT_EQ(disassembled(buffer),
            join({ pushA, pushB,
                { "lw t1,-8(s0)", "lw t0,-4(s0)", "addiu s0,s0,-4", "sw t0,0(t1)", "sw t0,-4(s0)" } }));
    }
    {
        Tree tree;
        // The current value is read through the address in the lower word and is the left factor.
        // The product goes to the stack and to the variable.
        tree.root = tree.node(XL_MUL_ASSIGN, { constant(tree, 0x1234), constant(tree, 0x5678) });
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        EXPECT_EQ(disassembled(buffer),
            join({ pushA, pushB,
                { "lw t8,-8(s0)", "lwc1 $f6,-4(s0)", "addiu s0,s0,-4", "lwc1 $f4,0(t8)", "mul.s $f8,$f4,$f6",
                    "swc1 $f8,-4(s0)", "swc1 $f8,0(t8)" } }));
    }
    {
        // The context read at run time from the library's current-context word.
        Tree tree;
        tree.root = tree.node(XL_CONTEXT);
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        ASSERT_EQ(buffer.relocations.size(), 1u);
        // The relocation is for the word that holds the context, not for the context itself, which
        // is why one more lw follows the handle load.
        EXPECT_EQ(buffer.relocations[0].address, reinterpret_cast<std::uintptr_t>(&XLcurrentContextWord()));
        EXPECT_EQ(disassembled(buffer),
            join({ handleLoad("t0", buffer.relocations[0].handle),
                { "lw t0,0(t0)", "sw t0,0(s0)", "addiu s0,s0,4" } }));
    }
    {
        // A vector operator: the result cell above the operands, then the two-operand action.
        Tree tree;
        tree.root = tree.node(XL_VV_ADD, { constant(tree, 0x1234), constant(tree, 0x5678) });
        XLvectorCell* cell = XLnewVectorCell();
        tree.root->value = reinterpret_cast<XLword>(cell);
        // Hands the cell over to the node, so the test does not free it.
        tree.root->ownsValue = 1;
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        ASSERT_EQ(buffer.relocations.size(), 2u);
        EXPECT_EQ(buffer.relocations[0].address, reinterpret_cast<std::uintptr_t>(cell));
        EXPECT_EQ(buffer.relocations[1].object, "actVVAdd");
        // The cell's address is stored at 0(s0), above the top and without moving s0, and a0
        // points at the first operand. The action thus sees three words in a row: both operands,
        // then the result cell. After the call s0 drops by one, leaving the result in the first
        // operand's place.
        EXPECT_EQ(disassembled(buffer),
            join({ pushA, pushB, handleLoad("t0", buffer.relocations[0].handle), { "sw t0,0(s0)" },
                handleLoad("t9", buffer.relocations[1].handle),
                { "addiu a0,s0,-8", "addiu sp,sp,-64", "sw ra,60(sp)", "jalr t9", "sll zero,zero,0x0",
                    "addiu s0,s0,-4", "lw ra,60(sp)", "addiu sp,sp,64", "sll zero,zero,0x0" } }));
    }
}

TEST_F(XLcodegenTest, TextVectorLoopAndElementRowsEmitTheirSequences)
{
    static const char kA[] = "a";
    static const char kB[] = "b";
    const auto text = [](Tree& tree, const char* value) {
        XLnode* n = tree.node(XL_TEXT_CONST);
        n->value = reinterpret_cast<XLword>(value);
        // With string operands the comparison kinds must call a text action; without this type the
        // same kinds compare the words inline, as in the operator rows above.
        n->type = kXLstring;
        return n;
    };
    const auto word = [](Tree& tree, std::uint32_t bits) {
        XLnode* n = tree.node(XL_INT_CONST);
        n->value = bits;
        return n;
    };
    // Handles by what they stand for: an address, or an action by name.
    const auto at = [](const XLcodeBuffer& buffer, const void* address) {
        const auto found = buffer.relocationOf.find(reinterpret_cast<std::uintptr_t>(address));
        return found == buffer.relocationOf.end() ? 0u : buffer.relocations[found->second].handle;
    };
    // Actions are looked up by the name stored with the relocation, as the tests compare them by
    // name rather than by address.
    const auto action = [](const XLcodeBuffer& buffer, const std::string& name) {
        for (const auto& r : buffer.relocations)
            if (r.object == name)
                return r.handle;
        return 0u;
    };
    const auto pushed = [](std::uint32_t handle) {
        return join({ handleLoad("t8", handle), { "sw t8,0(s0)", "addiu s0,s0,4" } });
    };
    // Puts an extra operand above the top of the stack for the action that follows; s0 stays put,
    // so nothing needs to be popped for it.
    const auto stored = [](std::uint32_t handle) {
        return join({ handleLoad("t0", handle), { "sw t0,0(s0)", "sll zero,zero,0x0" } });
    };
    // a0 is the address of the first operand: two words back for two operands, one for a single
    // operand. Two operands leave one result, hence the extra pop after the call. The return
    // address is kept in a 64-byte frame, since jalr overwrites ra.
    const auto call = [](std::uint32_t handle, bool twoOperands) {
        std::vector<std::string> words = join({ handleLoad("t9", handle),
            { twoOperands ? "addiu a0,s0,-8" : "addiu a0,s0,-4", "addiu sp,sp,-64", "sw ra,60(sp)", "jalr t9",
                "sll zero,zero,0x0" } });
        if (twoOperands)
            words.push_back("addiu s0,s0,-4");
        return join({ words, { "lw ra,60(sp)", "addiu sp,sp,64", "sll zero,zero,0x0" } });
    };
    const std::vector<std::string> pushA = { "ori t8,zero,0x1234", "sw t8,0(s0)", "addiu s0,s0,4" };
    const std::vector<std::string> pushB = { "ori t8,zero,0x5678", "sw t8,0(s0)", "addiu s0,s0,4" };

    const struct {
        const char* row;
        // Builds the tree first; the expected code is made afterwards by the next member, because
        // handles and node addresses are known only once code has been generated.
        std::function<XLnode*(Tree&)> build;
        std::function<std::vector<std::string>(const XLcodeBuffer&, XLnode*)> expected;
    } cases[] = {
        { "string ==",
            [&](Tree& t) {
                return t.node(XL_EQ, { text(t, kA), text(t, kB) });
            },
            [&](const XLcodeBuffer& b, XLnode*) {
                return join({ pushed(at(b, kA)), pushed(at(b, kB)), call(action(b, "actTextEq"), true) });
            } },
        { "string !=",
            [&](Tree& t) {
                return t.node(XL_NE, { text(t, kA), text(t, kB) });
            },
            [&](const XLcodeBuffer& b, XLnode*) {
                return join({ pushed(at(b, kA)), pushed(at(b, kB)), call(action(b, "actTextNe"), true) });
            } },
        { "string <=",
            [&](Tree& t) {
                return t.node(XL_LE, { text(t, kA), text(t, kB) });
            },
            [&](const XLcodeBuffer& b, XLnode*) {
                return join({ pushed(at(b, kA)), pushed(at(b, kB)), call(action(b, "actTextLe"), true) });
            } },
        { "string >",
            [&](Tree& t) {
                return t.node(XL_GT, { text(t, kA), text(t, kB) });
            },
            [&](const XLcodeBuffer& b, XLnode*) {
                return join({ pushed(at(b, kA)), pushed(at(b, kB)), call(action(b, "actTextGt"), true) });
            } },
        { "text assignment",
            [&](Tree& t) {
                XLnode* n = t.node(XL_TEXT_ASSIGN, { text(t, kA) });
                n->type = kXLstring;
                return n;
            },
            [&](const XLcodeBuffer& b, XLnode* root) {
                // The address of the node's own slot is the action's second word, so that the
                // action can replace the text pointer kept there.
                return join({ pushed(at(b, kA)), stored(at(b, &root->slot)),
                    call(action(b, "actAssignText"), false) });
            } },
        { "vector assignment",
            [&](Tree& t) {
                XLnode* n = t.node(XL_ASSIGN, { word(t, 0x1234), word(t, 0x5678) });
                // The vector type turns the inline store used for plain assignment into a call.
                n->type = kXLvector;
                return n;
            },
            [&](const XLcodeBuffer& b, XLnode*) {
                return join({ pushA, pushB, call(action(b, "actVectorAssign"), true) });
            } },
        { "element read",
            [&](Tree& t) {
                XLnode* n = t.node(XL_ELEMENT, { word(t, 0x1234) });
                n->type = kXLfloat;
                return n;
            },
            [&](const XLcodeBuffer& b, XLnode* root) {
                return join({ pushA, stored(at(b, &root->slot)), call(action(b, "actElement"), false) });
            } },
        { "element reference", [&](Tree& t) { return t.node(XL_ELEMENT_REF, { word(t, 0x1234) }); },
            [&](const XLcodeBuffer& b, XLnode* root) {
                return join({ pushA, stored(at(b, &root->slot)), call(action(b, "actElementRef"), false) });
            } },
        { "vector literal",
            [&](Tree& t) {
                XLnode* n = t.node(XL_VECTOR_LITERAL, { word(t, 0x1234), word(t, 0x5678) });
                // The test does not give the cell an array. The expected code takes cell->values
                // as it stands after generation, so the generator has to have sized it for the
                // elements it writes.
                n->value = reinterpret_cast<XLword>(XLnewVectorCell());
                n->type = kXLvector;
                n->ownsValue = 1;
                return n;
            },
            [&](const XLcodeBuffer& b, XLnode* root) {
                // The copy uses the array's address directly: element 0 goes to 0(t8) and element
                // 1 to 4(t8). With two elements pushed, s0 moves back by one word, so they lie at
                // -4(s0) and 0(s0).
                const auto* cell = reinterpret_cast<const XLvectorCell*>(root->value);
                // Back over both elements but one, copied into the cell's array; the cell replaces
                // the first.
                return join({ pushA, pushB, { "addiu s0,s0,-4" }, handleLoad("t8", at(b, cell->values)),
                    { "lw t0,-4(s0)", "sw t0,0(t8)", "lw t0,0(s0)", "sw t0,4(t8)" },
                    handleLoad("t0", at(b, cell)), { "sw t0,-4(s0)" } });
            } },
        { "for",
            [&](Tree& t) {
                // for (0x1234; 0x5678; 3) 4: a constant step adds no code.
                XLnode* step = t.constant(3.0f);
                return t.node(XL_FOR, { word(t, 0x1234), word(t, 0x5678), step, word(t, 0x4) });
            },
            [&](const XLcodeBuffer&, XLnode*) {
                // 0-2 init, 3 pop; start 4: 4-6 condition, 7 lw, 8 beql, 9 nop, 10-12 body,
                // 13 pop two, 14 b, 15 nop; end 16.
                return join({ pushA, { "addiu s0,s0,-4" }, pushB,
                    { "lw t8,-4(s0)", "beql t8,zero," + hex(16 * 4), "sll zero,zero,0x0", "ori t8,zero,0x4",
                        "sw t8,0(s0)", "addiu s0,s0,4", "addiu s0,s0,-8", "beq zero,zero," + hex(4 * 4),
                        "sll zero,zero,0x0" } });
            } },
        { "for with a step and a constant start",
            [&](Tree& t) {
                // No body is given, only start, condition and step. The constant start adds no
                // code, so the loop begins at word 0; the step's word takes the place of the
                // body's in the pop of two.
                return t.node(XL_FOR, { t.constant(0.0f), word(t, 0x5678), word(t, 0x1234) });
            },
            [&](const XLcodeBuffer&, XLnode*) {
                // start 0: 0-2 condition, 3 lw, 4 beql, 5 nop, 6-8 step, 9 pop two, 10 b, 11 nop; end 12.
                return join({ pushB, { "lw t8,-4(s0)", "beql t8,zero," + hex(12 * 4), "sll zero,zero,0x0" },
                    pushA, { "addiu s0,s0,-8", "beq zero,zero,0x0", "sll zero,zero,0x0" } });
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Tree tree;
        tree.root = c.build(tree);
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        // Zero is what the lookups return for a missing entry, so a real handle must not be zero.
        for (const auto& r : buffer.relocations)
            EXPECT_NE(r.handle, 0u) << r.object;
        EXPECT_EQ(disassembled(buffer), c.expected(buffer, tree.root));
    }
}

namespace
{

// Supplies an address to call. The test only reads the generated code, so it does not run.
int nativeNothing(void**, int, void*)
{
    return 0;
}

} // namespace

TEST_F(XLcodegenTest, NativeCallsStoreTheirArgumentsAndCallDirectlyOrThroughTheAction)
{
    XLscope root;
    initScope(&root);
    setParent(&root, nullptr);
    // Flags 0 gives a direct call of the native function, flags 2 a call through actCallNative.
    for (int flags : { 0, 2 }) {
        SCOPED_TRACE(flags);
        XLfunction* function = defineFunction(&root, flags ? "ctxnative" : "plainnative", "f", kXLfloat,
            flags, &nativeNothing, nullptr, nullptr, nullptr);
        ASSERT_NE(function, nullptr);
        Tree tree;
        XLnode* argument = tree.node(XL_INT_CONST);
        argument->value = 0x1234;
        tree.root = tree.node(XL_CALL, { argument });
        tree.root->slot = function;
        void* list = nullptr;
        // The size of the list is what the direct call passes in a1, so it counts the result slot
        // as well: 2 for one argument.
        XLarrayGrow(XLpool::Pointers, &list, 2); // the result, then the argument
        tree.root->nativeArguments = static_cast<void**>(list);
        XLcodeBuffer buffer;
        XlexGenerateCode(tree.root, &buffer);
        const auto handle = [&](const void* address) {
            const auto found = buffer.relocationOf.find(reinterpret_cast<std::uintptr_t>(address));
            return found == buffer.relocationOf.end() ? 0u : buffer.relocations[found->second].handle;
        };
        std::vector<std::string> call;
        if (flags == 2) {
            // The function and the address of the nativeArguments field go above the stack top, in
            // the order actCallNative reads its two words. The argument has been popped already,
            // so a0 is s0 itself and nothing is popped after the call.
            call = join({ handleLoad("t0", handle(function)), { "sw t0,0(s0)", "sll zero,zero,0x0" },
                handleLoad("t0", handle(&tree.root->nativeArguments)), { "sw t0,4(s0)", "sll zero,zero,0x0" },
                handleLoad("t9", handle(reinterpret_cast<const void*>(&actCallNative))),
                { "addiu a0,s0,0", "addiu sp,sp,-64", "sw ra,60(sp)", "jalr t9", "sll zero,zero,0x0",
                    "lw ra,60(sp)", "addiu sp,sp,64", "sll zero,zero,0x0" } });
        } else {
            // The direct call passes the list itself and not the address of the field. ra is saved
            // at -4(sp) before the jalr, whose delay slot lowers sp by 64; sp is raised again
            // before ra is read back from the same place.
            call = join({ handleLoad("t9", handle(reinterpret_cast<const void*>(&nativeNothing))),
                handleLoad("a0", handle(tree.root->nativeArguments)),
                { "addiu a1,zero,2", "sw ra,-4(sp)", "jalr t9", "addiu sp,sp,-64", "addiu sp,sp,64",
                    "lw ra,-4(sp)" } });
        }
        // The argument moves from the stack into list entry 1 and is popped. After either kind of
        // call the result is read from the node's value word and pushed, so the call leaves one
        // word.
        EXPECT_EQ(disassembled(buffer),
            join({ { "ori t8,zero,0x1234", "sw t8,0(s0)", "addiu s0,s0,4", "lw t1,-4(s0)" },
                handleLoad("t8", handle(&tree.root->nativeArguments[1])), { "sw t1,0(t8)", "addiu s0,s0,-4" },
                call, handleLoad("t8", handle(&tree.root->value)),
                { "lw t1,0(t8)", "addiu s0,s0,4", "sw t1,-4(s0)" } }));
        for (const auto& r : buffer.relocations)
            EXPECT_NE(r.handle, 0u) << r.object;
    }
    destroyScope(&root);
}

TEST_F(XLcodegenTest, BranchesLandOnTheirTargets)
{
    // if (1) 2 else 1: beql to the else part, b over it to the end.
    Tree tree;
    tree.root = tree.node(XL_IF, { tree.constant(1.0f), tree.constant(2.0f), tree.constant(1.0f) });
    XLcodeBuffer buffer;
    XlexGenerateCode(tree.root, &buffer);
    const auto code = disassembled(buffer);
    // 0-2 condition, 3 lw, 4 addiu, 5 beql, 6 nop, 7-9 then, 10 b, 11 nop, 12-14 else, 15 end.
    ASSERT_EQ(code.size(), 15u);
    // Skipping the then part lands on word 12, address 0x30. The condition was popped at word 4,
    // so both parts start from the same stack depth and the whole leaves one value.
    EXPECT_EQ(code[5], "beql t8,zero," + hex(12 * 4));
    EXPECT_EQ(code[10], "beq zero,zero," + hex(15 * 4));

    // do 1 while (2): the branch goes back to the start with the pop in its delay slot.
    Tree loop;
    loop.root = loop.node(XL_DO, { loop.constant(1.0f), loop.constant(2.0f) });
    XLcodeBuffer back;
    XlexGenerateCode(loop.root, &back);
    const auto doCode = disassembled(back);
    ASSERT_EQ(doCode.size(), 10u);
    // bnel runs its delay slot only when the branch is taken. The pop therefore happens on the way
    // back to the start, and on exit the word stays as the loop's value.
    EXPECT_EQ(doCode[8], "bnel t8,zero,0x0");
    EXPECT_EQ(doCode[9], "addiu s0,s0,-4");

    // while (x) x: one value left; the loop's back branch and the exit both land right.
    Tree whileTree;
    whileTree.root = whileTree.node(XL_WHILE, { whileTree.scalar(&m_values), whileTree.scalar(&m_values) });
    XLcodeBuffer whileBuffer;
    XlexGenerateCode(whileTree.root, &whileBuffer);
    const auto whileCode = disassembled(whileBuffer);
    // 0-5 condition, 6 lw, 7 beql, 8 nop, 9-14 body, 15 pop two, 16 b, 17 nop, 18 end.
    ASSERT_EQ(whileCode.size(), 18u);
    EXPECT_EQ(whileCode[7], "beql t8,zero," + hex(18 * 4));
    // Drops the words of the condition and the body before going round again; without it the stack
    // would grow by two words each turn. The exit branch skips this pop and keeps the condition's
    // word.
    EXPECT_EQ(whileCode[15], "addiu s0,s0,-8");
    EXPECT_EQ(whileCode[16], "beq zero,zero,0x0");
}

TEST_F(XLcodegenTest, AFunctionCalledTwiceIsCompiledOnce)
{
    XLscope root;
    initScope(&root);
    setParent(&root, nullptr);
    XLexpressionHolder holder;
    // The definition and both calls are parsed as one program, so the function's body is first met
    // while its callers are being compiled.
    ASSERT_EQ(XlexParse(&holder, "float twice(float x) { return x * 2; }\ntwice(1) + twice(3)", &root, 0), 0);
    XLcodeBuffer buffer;
    XlexGenerateCode(holder.tree, &buffer);
    const auto code = disassembled(buffer);
    int calls = 0;
    int multiplies = 0;
    for (const std::string& line : code) {
        // rfind with position 0 matches only at the start of the line, so this counts instructions
        // by their mnemonic.
        calls += line.rfind("jalr", 0) == 0;
        multiplies += line.rfind("mul.s", 0) == 0;
    }
    EXPECT_EQ(calls, 2);
    // The multiplication occurs only in the function's body, so one mul.s beside two jalr means
    // both calls share that body.
    EXPECT_EQ(multiplies, 1);
    EXPECT_NE(std::find(code.begin(), code.end(), "jr ra"), code.end());
    deleteTree(&holder);
    destroyScope(&root);
}

TEST_F(XLcodegenTest, UnsupportedKindsAreReportedAndPushZero)
{
    Tree tree;
    // The kind has no code, and the message names it by its number. Its child gives no code
    // either.
    tree.root = tree.node(XL_FOREACH, { tree.constant(1.0f) });
    XLcodeBuffer buffer;
    testing::internal::CaptureStderr();
    XlexGenerateCode(tree.root, &buffer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "internal error : can not generate code for op (85)\n");
    // A zero is still pushed, so code around the node finds the one word it expects and the stack
    // stays level.
    EXPECT_EQ(disassembled(buffer), (std::vector<std::string> { "sw zero,0(s0)", "addiu s0,s0,4" }));
}

TEST_F(XLcodegenTest, ActionsAndAddressesGoThroughTheRelocationTable)
{
    // "a" + "b": two text constants, the node's value word stored above the top, the action.
    Tree tree;
    XLnode* a = tree.node(XL_TEXT_CONST);
    XLnode* b = tree.node(XL_TEXT_CONST);
    static const char kA[] = "a";
    static const char kB[] = "b";
    a->value = reinterpret_cast<XLword>(kA);
    b->value = reinterpret_cast<XLword>(kB);
    a->type = b->type = kXLstring;
    tree.root = tree.node(XL_CONCAT, { a, b });
    XLcodeBuffer buffer;
    XlexGenerateCode(tree.root, &buffer);
    ASSERT_EQ(buffer.relocations.size(), 4u);
    // In the order the code first needs them: the two texts, the node's value word, the action.
    // The 0 marks the entry whose address is not compared; the action is checked by name after the
    // loop.
    const std::uintptr_t expected[] = { reinterpret_cast<std::uintptr_t>(kA),
        reinterpret_cast<std::uintptr_t>(kB), reinterpret_cast<std::uintptr_t>(&tree.root->value), 0 };
    const auto code = disassembled(buffer);
    for (std::size_t i = 0; i < buffer.relocations.size(); ++i) {
        const auto& r = buffer.relocations[i];
        SCOPED_TRACE(r.object);
        if (expected[i]) {
            EXPECT_EQ(r.address, expected[i]);
        }
        // Every word that loads the handle is recorded, and it loads that handle.
        ASSERT_EQ(r.words.size(), 2u);
        // The recorded positions are word indices into the buffer, and the disassembly has one
        // line per word, so they index it directly. The first word loads the upper half of the
        // handle and the second the lower.
        EXPECT_EQ(code[r.words[0]].substr(0, 4), "lui ");
        EXPECT_NE(code[r.words[0]].find(hex(r.handle >> 16)), std::string::npos);
        EXPECT_NE(code[r.words[1]].find(hex(r.handle & 0xFFFF)), std::string::npos);
    }
    EXPECT_EQ(buffer.relocations[3].object, "actConcat");
    EXPECT_EQ(code[buffer.relocations[3].words[0]].substr(0, 7), "lui t9,");
    EXPECT_EQ(code.back(), "sll zero,zero,0x0");
}

TEST(XLcodeBufferTest, GrowsBySixtyFourPageAlignedWords)
{
    XLcodeBuffer buffer;
    EXPECT_EQ(buffer.capacity, 64u);
    EXPECT_EQ(buffer.freeSlots, 64u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.words) % 4096, 0u);
    // The first 64 words fill the buffer and the 65th makes it grow. emit returns the index of the
    // word it wrote, which must keep counting across the growth.
    for (std::uint32_t i = 0; i < 65; ++i)
        EXPECT_EQ(buffer.emit(i * 3), i);
    EXPECT_EQ(buffer.capacity, 128u);
    // 128 - 65 = 63 words left.
    EXPECT_EQ(buffer.freeSlots, 63u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.words) % 4096, 0u);
    // Growing may move the words to another block, so the earlier ones are read again through the
    // current pointer.
    for (std::uint32_t i = 0; i < 65; ++i)
        ASSERT_EQ(buffer.words[i], i * 3);
}
