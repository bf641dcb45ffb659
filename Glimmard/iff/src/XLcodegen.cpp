/*
 * Translates an expression tree into MIPS machine words that work on a value stack in memory. The
 * generator walks the tree depth first: children emit code that pushes their words, then the
 * parent emits code that replaces them with its result, inline for float arithmetic and through a
 * run-time action for strings, vectors and library mathematics. Host addresses go in as handles,
 * and the buffer records which words load each one. Words are referred to by index because the
 * growing buffer may move. A user function's body is compiled in place at the first call that
 * finds its code position 0, and later calls jump to that position.
 */
#include "XLcodegen.h"

#include "XLactions.h"
#include "XLfunction.h"
#include "XLinterpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace Glimmard
{

namespace
{

// The emitted code expects s0 to point at the first free word of the value stack, so the top word
// is at -4(s0), and s1 to be the address from which function bodies are reached. It never sets
// either up, so both must hold before entry. The t registers and f4 to f8 are scratch: code for a
// child may overwrite them, so nothing is kept there across a child.
enum Reg : std::uint32_t {
    zero = 0,
    a0 = 4,
    a1 = 5,
    t0 = 8,
    t1 = 9,
    s0 = 16,
    s1 = 17,
    t8 = 24,
    t9 = 25,
    sp = 29,
    ra = 31,
};
enum FReg : std::uint32_t { f4 = 4, f6 = 6, f8 = 8 };

constexpr std::uint32_t kOne = 0x3f80; // high half of 1.0f

std::uint32_t itype(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm)
{
    // The mask keeps a negative immediate from spilling into the register fields: -4 becomes
    // 0xFFFC, which the processor sign-extends again for addiu, loads, stores and branches.
    return op << 26 | rs << 21 | rt << 16 | (std::uint32_t(imm) & 0xFFFF);
}
std::uint32_t lui(std::uint32_t rt, std::uint32_t imm)
{
    return itype(0x0F, 0, rt, std::int32_t(imm));
}
std::uint32_t ori(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm)
{
    return itype(0x0D, rs, rt, std::int32_t(imm));
}
std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm)
{
    return itype(0x09, rs, rt, imm);
}
std::uint32_t sw(std::uint32_t rt, std::int32_t offset, std::uint32_t base)
{
    return itype(0x2B, base, rt, offset);
}
std::uint32_t lw(std::uint32_t rt, std::int32_t offset, std::uint32_t base)
{
    return itype(0x23, base, rt, offset);
}
std::uint32_t lwc1(std::uint32_t ft, std::int32_t offset, std::uint32_t base)
{
    return itype(0x31, base, ft, offset);
}
std::uint32_t swc1(std::uint32_t ft, std::int32_t offset, std::uint32_t base)
{
    return itype(0x39, base, ft, offset);
}
std::uint32_t jalr(std::uint32_t rs)
{
    // The return address goes to ra, so code that calls must first save the ra it needs for its
    // own return.
    return rs << 21 | ra << 11 | 0x09;
}
std::uint32_t jr(std::uint32_t rs)
{
    return rs << 21 | 0x08;
}
std::uint32_t mtc1(std::uint32_t rt, std::uint32_t fs)
{
    return 0x11u << 26 | 0x04u << 21 | rt << 16 | fs << 11;
}
std::uint32_t fpu(
    std::uint32_t funct, std::uint32_t ft, std::uint32_t fs, std::uint32_t fd, std::uint32_t fmt = 0x10)
{
    // The operation computes fd = fs op ft, so the left operand belongs in fs. The default fmt
    // 0x10 is single precision.
    return 0x11u << 26 | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}
constexpr std::uint32_t kNop = 0;
// BEQL and BNEL are the branch-likely forms: the instruction after them runs only when the branch
// is taken. After BEQ and BNE it runs either way.
enum Branch : std::uint32_t { BEQ = 0x04, BNE = 0x05, BEQL = 0x14, BNEL = 0x15 };
// The low 16 bits are left clear so that a word offset can be or-ed in.
constexpr std::uint32_t kBc1t = 0x11u << 26 | 0x08u << 21 | 1u << 16;

// Holds no state but the buffer, so what carries over between calls lives in the buffer and in the
// tree, for example a function body's codePosition.
class Generator
{
public:
    explicit Generator(XLcodeBuffer* b)
        : m_b(b)
    {
    }
    void code(XLnode* node);

private:
    std::uint32_t emit(std::uint32_t word) { return m_b->emit(word); }
    // A 32-bit value with the fewest words.
    void loadValue(std::uint32_t reg, std::uint32_t value)
    {
        const std::uint32_t high = value >> 16;
        const std::uint32_t low = value & 0xFFFF;
        // 1.0f is 0x3f800000 and takes one lui, 10 takes one ori, and 0x40490fdb takes both. ori
        // zero-extends its immediate, so the low half never disturbs the high half.
        if (low == 0) {
            emit(lui(reg, high));
        } else if (high == 0) {
            emit(ori(reg, zero, low));
        } else {
            emit(lui(reg, high));
            emit(ori(reg, reg, low));
        }
    }
    // A host address through its handle; the loading words are recorded.
    void loadAddress(std::uint32_t reg, const void* address, const char* object, bool bothHalves = false)
    {
        // The handle must be fetched before the reference below is taken, since a new address
        // appends to relocations and may move its elements. emit does not touch relocations, so
        // the reference then stays valid.
        const std::uint32_t handle = m_b->handleFor(reinterpret_cast<std::uintptr_t>(address), object);
        auto& words = m_b->relocations[m_b->relocationOf[reinterpret_cast<std::uintptr_t>(address)]].words;
        const std::uint32_t first = m_b->count;
        // With bothHalves the load is two words whatever the handle. Otherwise loadValue may drop
        // a half that is zero, and the load can be a single word.
        if (bothHalves) {
            emit(lui(reg, handle >> 16));
            emit(ori(reg, reg, handle & 0xFFFF));
        } else {
            loadValue(reg, handle);
        }
        for (std::uint32_t i = first; i < m_b->count; ++i)
            words.push_back(i);
    }
    // An address stored at offset($s0).
    void storeAddress(const void* address, const char* object, std::int32_t offset)
    {
        // s0 is not moved: the address lands above the stack top, as an extra operand for the
        // action called next. Code that pushes must not come between the two, or it would
        // overwrite the word.
        loadAddress(t0, address, object, true);
        emit(sw(t0, offset, s0));
        emit(kNop);
    }
    void push(std::uint32_t reg)
    {
        emit(sw(reg, 0, s0));
        emit(addiu(s0, s0, 4));
    }
    // Calls an action with a0 at s0 + operandOffset, then moves s0 by adjustment to leave just the
    // result on the stack. ra is kept in a 64-byte frame because the surrounding code may itself
    // be a function body that returns through it. s0 survives since the MIPS calling convention
    // has the callee preserve it.
    void callAction(XLaction action, const char* name, std::int32_t operandOffset, std::int32_t adjustment)
    {
        loadAddress(t9, reinterpret_cast<const void*>(action), name, true);
        emit(addiu(a0, s0, operandOffset));
        emit(addiu(sp, sp, -64));
        emit(sw(ra, 60, sp));
        emit(jalr(t9));
        emit(kNop);
        if (adjustment)
            emit(addiu(s0, s0, adjustment));
        emit(lw(ra, 60, sp));
        emit(addiu(sp, sp, 64));
        emit(kNop);
    }
    // Two operands start at s0 - 8 and the result replaces the first, so one word is popped. A
    // word put at 0(s0) beforehand becomes w2.
    void action2(XLaction action, const char* name) { callAction(action, name, -8, -4); }
    // One operand is replaced in place. A word put at 0(s0) beforehand becomes w1.
    void action1(XLaction action, const char* name) { callAction(action, name, -4, 0); }
    std::uint32_t branch(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t offset = 0)
    {
        return emit(itype(op, rs, rt, offset));
    }
    void backTo(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t start)
    {
        // Offsets count from the word after the branch: from word 20 back to word 10 is 10 - 20 -
        // 1 = -11.
        branch(op, rs, rt, std::int32_t(start) - std::int32_t(m_b->count) - 1);
    }
    // Points an earlier forward branch at the next word to be emitted. For a branch at word 10
    // with count 15 the offset is 4, and 10 + 1 + 4 = 15. It goes by index because emit may have
    // moved the words since.
    void land(std::uint32_t at)
    {
        const std::uint32_t offset = (m_b->count - at - 1) & 0xFFFF;
        m_b->words[at] = (m_b->words[at] & 0xFFFF0000u) | offset;
    }
    void pushZero()
    {
        emit(sw(zero, 0, s0));
        emit(addiu(s0, s0, 4));
    }
    // Still pushes a word, so that the parent's offsets from s0 stay right after the message.
    void unsupported(int kind)
    {
        std::fprintf(stderr, "internal error : can not generate code for op (%d)\n", kind);
        pushZero();
    }
    void call(XLnode* node);

    XLcodeBuffer* m_b;
};

bool isString(const XLnode* node)
{
    return node && node->type == kXLstring;
}

// Emits the code for one node after that of its children. Parents address operands by fixed
// offsets from s0, so an expression kind has to leave exactly one word, also on every path through
// its branches. A null node and XL_END emit nothing.
void Generator::code(XLnode* node)
{
    if (!node)
        return;
    const std::uint32_t n = XLchildCount(node);
    XLnode* a = n > 0 ? node->children[0] : nullptr;
    XLnode* b = n > 1 ? node->children[1] : nullptr;
    switch (node->kind) {
    case XL_FLOAT_CONST:
    case XL_INT_CONST:
        loadValue(t8, std::uint32_t(node->value));
        push(t8);
        return;
    case XL_TEXT_CONST:
        loadAddress(t8, reinterpret_cast<const void*>(node->value), "text constant");
        push(t8);
        return;
    case XL_NOT:
        code(a);
        emit(lw(t8, -4, s0));
        // t0 starts as 0 and the branch skips the lui when the operand is nonzero, so 0 gives 1.0f
        // and 5.0f gives 0. The test looks at the word's bits, not at a float comparison.
        emit(addiu(t0, zero, 0));
        branch(BNEL, t8, zero, 2);
        emit(kNop);
        emit(lui(t0, kOne));
        emit(sw(t0, -4, s0));
        return;
    case XL_MUL:
    case XL_ADD:
    case XL_SUB:
    case XL_DIV: {
        // A constant on the left goes straight to f4 and never onto the stack, so the result
        // overwrites b's word and nothing is popped. It is loaded after b's code, which may use t8
        // itself. For 2 - x, f4 holds 2 and f6 holds x.
        if (a && a->kind == XL_FLOAT_CONST) {
            code(b);
            loadValue(t8, std::uint32_t(a->value));
            emit(mtc1(t8, f4));
            emit(lwc1(f6, -4, s0));
        } else {
            code(a);
            code(b);
            emit(lwc1(f4, -8, s0));
            emit(lwc1(f6, -4, s0));
            emit(addiu(s0, s0, -4));
        }
        const std::uint32_t funct = node->kind == XL_ADD ? 0
            : node->kind == XL_SUB                       ? 1
            : node->kind == XL_MUL                       ? 2
                                                         : 3;
        emit(fpu(funct, f6, f4, f8));
        emit(swc1(f8, -4, s0));
        return;
    }
    case XL_MOD:
        code(a), code(b), action2(actMod, "actMod");
        return;
    case XL_POW:
        code(a), code(b), action2(actPow, "actPow");
        return;
    case XL_DOT:
        code(a), code(b), action2(actDot, "actDot");
        return;
    case XL_INCREMENT:
    case XL_DECREMENT:
        // The child leaves the variable's address. t8 keeps it while the stack word is replaced,
        // and the new value goes both to the stack and to the variable.
        code(a);
        emit(lw(t8, -4, s0));
        emit(lw(t1, 0, t8));
        emit(lui(t0, kOne));
        emit(mtc1(t0, f6));
        emit(mtc1(t1, f4));
        emit(sw(t1, -4, s0));
        emit(fpu(node->kind == XL_INCREMENT ? 0 : 1, f6, f4, f8));
        emit(swc1(f8, -4, s0));
        emit(swc1(f8, 0, t8));
        return;
    case XL_PAREN:
    case XL_TO_IMAGE:
    case XL_ARG:
        code(a);
        return;
    case XL_COMMA:
    case XL_SEQUENCE: {
        // Sequences nest to the right: walk the spine.
        XLnode* at = node;
        bool first = true;
        // The loop keeps long statement lists from recursing once per statement. For (A, (B, C))
        // it emits A, pop, B, pop, and C follows after the loop, so only the last value stays.
        while (at && (at->kind == XL_COMMA || at->kind == XL_SEQUENCE) && XLchildCount(at) == 2) {
            if (!first)
                emit(addiu(s0, s0, -4));
            code(at->children[0]);
            first = false;
            at = at->children[1];
        }
        // True only if the node does not have exactly two children and the loop never moved. Such
        // a node further down the spine ends the walk and arrives here through the recursive call.
        if (at == node) {
            for (std::uint32_t i = 0; i < n; ++i) {
                if (i)
                    emit(addiu(s0, s0, -4));
                code(node->children[i]);
            }
            return;
        }
        emit(addiu(s0, s0, -4));
        code(at);
        return;
    }
    case XL_AND:
    case XL_OR: {
        code(a);
        emit(lw(t8, -4, s0));
        // When a decides the result, the branch leaves with a's word still on the stack. Otherwise
        // that word is popped and b's takes its place. The result is therefore the last operand
        // evaluated, not a value reduced to 0 or 1.
        const std::uint32_t jump = branch(node->kind == XL_AND ? BEQL : BNEL, t8, zero);
        emit(kNop);
        emit(addiu(s0, s0, -4));
        code(b);
        land(jump);
        return;
    }
    case XL_EQ:
    case XL_NE:
        code(a);
        code(b);
        // Only the left operand's type chooses between text and plain words. Plain words are
        // compared bit for bit in integer registers.
        if (isString(a)) {
            node->kind == XL_EQ ? action2(actTextEq, "actTextEq") : action2(actTextNe, "actTextNe");
            return;
        }
        emit(lw(t8, -4, s0));
        emit(lw(t0, -8, s0));
        emit(addiu(s0, s0, -4));
        emit(addiu(t1, zero, 0));
        branch(node->kind == XL_EQ ? BNEL : BEQL, t8, t0, 2);
        emit(kNop);
        emit(lui(t1, kOne));
        emit(sw(t1, -4, s0));
        return;
    case XL_LE:
    case XL_GE:
    case XL_LT:
    case XL_GT: {
        code(a);
        code(b);
        if (isString(a)) {
            switch (node->kind) {
            case XL_LE:
                action2(actTextLe, "actTextLe");
                break;
            case XL_GE:
                action2(actTextGe, "actTextGe");
                break;
            case XL_LT:
                action2(actTextLt, "actTextLt");
                break;
            default:
                action2(actTextGt, "actTextGt");
            }
            return;
        }
        // There is only a less-than and a less-or-equal compare here, so a > b is computed as b <
        // a. For 3 > 2, f4 gets 2 and f6 gets 3, and 2 < 3 holds.
        const bool swapped = node->kind == XL_GE || node->kind == XL_GT;
        emit(lwc1(f4, swapped ? -4 : -8, s0));
        emit(lwc1(f6, swapped ? -8 : -4, s0));
        emit(addiu(s0, s0, -4));
        emit(lui(t1, kOne));
        emit(fpu(node->kind == XL_LE || node->kind == XL_GE ? 0x3E : 0x3C, f6, f4, 0));
        // Older MIPS processors need an instruction between a float compare and the branch that
        // reads its flag.
        emit(kNop);
        // Skips the word that clears t1, so a true compare keeps 1.0f. A NaN operand makes both
        // compares false and gives 0.
        emit(kBc1t | 2);
        emit(kNop);
        emit(addiu(t1, zero, 0));
        emit(sw(t1, -4, s0));
        return;
    }
    case XL_ASSIGN:
        code(a);
        code(b);
        if (node->type == kXLvector) {
            action2(actVectorAssign, "actVectorAssign");
            return;
        }
        // The address is below the value. After the pop the value is stored through the address
        // and also over it, so the assignment yields the assigned value.
        emit(lw(t1, -8, s0));
        emit(lw(t0, -4, s0));
        emit(addiu(s0, s0, -4));
        emit(sw(t0, 0, t1));
        emit(sw(t0, -4, s0));
        return;
    case XL_CONDITIONAL:
    case XL_IF: {
        code(a);
        emit(lw(t8, -4, s0));
        // The condition is popped before the branch, so both arms start at the same stack height.
        // A missing else pushes 0 to end at the same height as the other arm.
        emit(addiu(s0, s0, -4));
        const std::uint32_t toElse = branch(BEQL, t8, zero);
        emit(kNop);
        code(b);
        const std::uint32_t toEnd = branch(BEQ, zero, zero);
        emit(kNop);
        land(toElse);
        if (n > 2)
            code(node->children[2]);
        else
            pushZero();
        land(toEnd);
        return;
    }
    case XL_DO: {
        const std::uint32_t start = m_b->count;
        code(a);
        emit(addiu(s0, s0, -4));
        code(b);
        emit(lw(t8, -4, s0));
        // The pop sits in the delay slot of a branch-likely, so it runs only when the loop
        // repeats. On exit it is skipped and the condition's zero word remains as the loop's
        // value. A plain BNE here would pop in both cases and leave the stack one word short.
        backTo(BNEL, t8, zero, start);
        emit(addiu(s0, s0, -4));
        return;
    }
    case XL_WHILE: {
        const std::uint32_t start = m_b->count;
        code(a);
        emit(lw(t8, -4, s0));
        const std::uint32_t toEnd = branch(BEQL, t8, zero);
        emit(kNop);
        code(b);
        // Drops the body's word and the condition's. The exit branch comes before this pop, so the
        // zero condition stays as the loop's value.
        emit(addiu(s0, s0, -8));
        backTo(BEQ, zero, zero, start);
        emit(kNop);
        land(toEnd);
        return;
    }
    case XL_FOR: {
        XLnode* init = a;
        XLnode* cond = b;
        XLnode* step = n > 2 ? node->children[2] : nullptr;
        XLnode* body = n > 3 ? node->children[3] : nullptr;
        // A constant init or step has no effect, so no code is made for it.
        if (init && init->kind != XL_FLOAT_CONST) {
            code(init);
            emit(addiu(s0, s0, -4));
        }
        const std::uint32_t start = m_b->count;
        code(cond);
        emit(lw(t8, -4, s0));
        const std::uint32_t toEnd = branch(BEQL, t8, zero);
        emit(kNop);
        int pushed = 1; // the condition
        if (body) {
            code(body);
            ++pushed;
        }
        if (step && step->kind != XL_FLOAT_CONST) {
            code(step);
            ++pushed;
        }
        // Each pass must return to the height it began at: with a body and a step, three words are
        // dropped, 12 bytes. On exit only the condition's zero is left.
        emit(addiu(s0, s0, -4 * pushed));
        backTo(BEQ, zero, zero, start);
        emit(kNop);
        land(toEnd);
        return;
    }
    case XL_RETURN:
        code(a);
        emit(jr(ra));
        emit(kNop);
        return;
    case XL_CROSS:
    case XL_SV_ADD:
    case XL_VS_ADD:
    case XL_VV_ADD:
    case XL_SV_SUB:
    case XL_VS_SUB:
    case XL_VV_SUB:
    case XL_SV_MUL:
    case XL_VS_MUL:
    case XL_VV_MUL:
    case XL_SV_DIV:
    case XL_VS_DIV:
    case XL_VV_DIV: {
        static const struct {
            int kind;
            XLaction action;
            const char* name;
        } actions[] = { { XL_CROSS, actCross, "actCross" }, { XL_SV_ADD, actSVAdd, "actSVAdd" },
            { XL_VS_ADD, actVSAdd, "actVSAdd" }, { XL_VV_ADD, actVVAdd, "actVVAdd" },
            { XL_SV_SUB, actSVSub, "actSVSub" }, { XL_VS_SUB, actVSSub, "actVSSub" },
            { XL_VV_SUB, actVVSub, "actVVSub" }, { XL_SV_MUL, actSVMul, "actSVMul" },
            { XL_VS_MUL, actVSMul, "actVSMul" }, { XL_VV_MUL, actVVMul, "actVVMul" },
            { XL_SV_DIV, actSVDiv, "actSVDiv" }, { XL_VS_DIV, actVSDiv, "actVSDiv" },
            { XL_VV_DIV, actVVDiv, "actVVDiv" } };
        code(a);
        code(b);
        // The node's own vector cell becomes w2, one word above the two operands.
        loadAddress(t0, reinterpret_cast<const void*>(node->value), "vector cell");
        emit(sw(t0, 0, s0));
        for (const auto& entry : actions)
            if (entry.kind == node->kind)
                action2(entry.action, entry.name);
        return;
    }
    case XL_ADD_ASSIGN:
    case XL_SUB_ASSIGN:
    case XL_MUL_ASSIGN:
    case XL_DIV_ASSIGN: {
        if (node->type == kXLstring) {
            // The text comes from the second child, or from the first if there is no second. The
            // target is given as the address of the slot field, so the field is read when the code
            // runs, not now.
            code(b ? b : a);
            storeAddress(&node->slot, "slot field", 0);
            action1(actAppendText, "actAppendText");
            return;
        }
        code(a);
        code(b);
        if (node->type == kXLvector) {
            switch (node->kind) {
            case XL_ADD_ASSIGN:
                action2(actVectorAddAssign, "actVectorAddAssign");
                break;
            case XL_SUB_ASSIGN:
                action2(actVectorSubAssign, "actVectorSubAssign");
                break;
            case XL_MUL_ASSIGN:
                action2(actVectorMulAssign, "actVectorMulAssign");
                break;
            default:
                action2(actVectorDivAssign, "actVectorDivAssign");
            }
            return;
        }
        emit(lw(t8, -8, s0));
        emit(lwc1(f6, -4, s0));
        emit(addiu(s0, s0, -4));
        emit(lwc1(f4, 0, t8));
        const std::uint32_t funct = node->kind == XL_ADD_ASSIGN ? 0
            : node->kind == XL_SUB_ASSIGN                       ? 1
            : node->kind == XL_MUL_ASSIGN                       ? 2
                                                                : 3;
        // f4 holds the variable's current value and f6 the right operand, so x -= 3 computes x -
        // 3. The result goes to the stack and to the variable.
        emit(fpu(funct, f6, f4, f8));
        emit(swc1(f8, -4, s0));
        emit(swc1(f8, 0, t8));
        return;
    }
    case XL_END:
        return;
    case XL_EXPR_REF:
        // The referenced tree is compiled in line again for each reference, with no shared copy.
        if (node->holder && node->holder->tree)
            code(node->holder->tree);
        return;
    case XL_VAR_REF: {
        auto** array = static_cast<float**>(node->slot);
        // With fewer than two elements the address of the values themselves is built into the
        // code, so that array must not move while the code is in use. With more, the address of
        // the word pointing to them is pushed, and the array may be reallocated.
        const bool scalar = !array || XLarrayCount(*array) < 2;
        loadAddress(t8, scalar && array ? static_cast<const void*>(*array) : static_cast<const void*>(array),
            scalar ? "variable values" : "variable values word");
        push(t8);
        return;
    }
    case XL_ELEMENT_REF:
    case XL_ELEMENT:
        code(a);
        storeAddress(&node->slot, "slot field", 0);
        node->kind == XL_ELEMENT ? action1(actElement, "actElement")
                                 : action1(actElementRef, "actElementRef");
        return;
    case XL_SCALAR_VAR:
        loadAddress(t8, node->slot, "variable");
        // Two loads: the slot's word gives the address of the values, and the first value is
        // pushed. XL_VAR_WORD stops after the first load, and XL_VECTOR_VAR pushes the slot's
        // address without loading.
        emit(lw(t0, 0, t8));
        emit(addiu(s0, s0, 4));
        emit(lw(t8, 0, t0));
        emit(sw(t8, -4, s0));
        return;
    case XL_VAR_WORD:
        loadAddress(t8, node->slot, "variable");
        emit(lw(t1, 0, t8));
        emit(addiu(s0, s0, 4));
        emit(sw(t1, -4, s0));
        return;
    case XL_VECTOR_VAR:
        loadAddress(t8, node->slot, "variable");
        emit(addiu(s0, s0, 4));
        emit(sw(t8, -4, s0));
        return;
    case XL_ABS:
    case XL_SQRT:
    case XL_NEGATE:
        code(a);
        emit(lwc1(f4, -4, s0));
        emit(fpu(node->kind == XL_ABS ? 5 : node->kind == XL_SQRT ? 4 : 7, 0, f4, f4));
        emit(swc1(f4, -4, s0));
        return;
    case XL_FLOOR:
    case XL_CEIL:
        code(a);
        emit(lwc1(f4, -4, s0));
        // Converts to a 32-bit integer word and back to float: floor of 2.7 becomes the word 2,
        // then 2.0f. The word format 0x14 tells the second step that its source is an integer.
        emit(fpu(node->kind == XL_FLOOR ? 0x0F : 0x0E, 0, f4, f6));
        emit(fpu(0x20, 0, f6, f8, 0x14));
        emit(swc1(f8, -4, s0));
        return;
    case XL_VABS:
    case XL_VNEGATE:
    case XL_VECTOR_COPY:
        code(a);
        storeAddress(reinterpret_cast<const void*>(node->value), "vector cell", 0);
        if (node->kind == XL_VABS)
            action1(actVectorAbs, "actVectorAbs");
        else if (node->kind == XL_VNEGATE)
            action1(actVectorNegate, "actVectorNegate");
        else
            action1(actVectorCopy, "actVectorCopy");
        return;
    case XL_VECTOR_LITERAL: {
        for (std::uint32_t i = 0; i < n; ++i)
            code(node->children[i]);
        // Leaves room for one result word while the elements are still readable above it. For
        // three elements s0 drops by 8 and they lie at -4, 0 and 4(s0). With no elements s0 rises
        // by 4 instead.
        emit(addiu(s0, s0, 4 - 4 * std::int32_t(n)));
        auto* cell = reinterpret_cast<XLvectorCell*>(node->value);
        loadAddress(t8, cell ? static_cast<const void*>(cell->values) : nullptr, "vector values");
        for (std::uint32_t i = 0; i < n; ++i) {
            emit(lw(t0, 4 * std::int32_t(i) - 4, s0));
            emit(sw(t0, 4 * std::int32_t(i), t8));
        }
        // Must follow the copying, because the cell's address overwrites the first element's word.
        loadAddress(t0, cell, "vector cell");
        emit(sw(t0, -4, s0));
        return;
    }
    case XL_CONCAT:
        code(a);
        code(b);
        storeAddress(&node->value, "value word", 0);
        action2(actConcat, "actConcat");
        return;
    case XL_TEXT_ASSIGN:
        code(a);
        storeAddress(&node->slot, "slot field", 0);
        action1(actAssignText, "actAssignText");
        return;
    case XL_FORMAT:
    case XL_TEXT_COPY:
        code(a);
        storeAddress(&node->value, "value word", 0);
        node->kind == XL_FORMAT ? action1(actFormat, "actFormat") : action1(actCopyText, "actCopyText");
        return;
    case XL_CONTEXT:
        // A value other than 0 and all ones is built into the code. For those two the
        // current-context word is read each time the code runs.
        if (node->value != 0 && node->value != ~XLword(0)) {
            loadAddress(t8, reinterpret_cast<const void*>(node->value), "context");
            push(t8);
        } else {
            loadAddress(t0, &XLcurrentContextWord(), "current-context word", true);
            emit(lw(t0, 0, t0));
            push(t0);
        }
        return;
    case XL_CONTEXT_VAR:
        loadAddress(t0, node->slot, "variable");
        emit(lw(t0, 0, t0));
        push(t0);
        return;
    case XL_PUSH:
        code(a);
        code(b);
        // b runs for its effects only. Its word is dropped and a's stays on top.
        emit(addiu(s0, s0, -4));
        return;
    case XL_CALL:
        call(node);
        return;
    default:
        unsupported(node->kind);
    }
}

// Emits a call to a user function or a native one. Apart from void functions, which yield 0, the
// result is read from the node's own value word after the call, through that word's address.
void Generator::call(XLnode* node)
{
    auto* function = static_cast<XLfunction*>(node->slot);
    const std::uint32_t n = XLchildCount(node);
    if (!function) {
        unsupported(node->kind);
        return;
    }
    if (!function->native) {
        if (!function->localScope)
            std::fprintf(stderr, "internal error: user function %s has no symbol table\n", function->name);
        for (std::uint32_t i = 0; i < n; ++i)
            code(node->children[i]);
        // The argument words are dropped before the jump, so the body's own pushes reuse their
        // places.
        if (n)
            emit(addiu(s0, s0, -4 * std::int32_t(n)));
        if (function->body && function->body->codePosition == 0) {
            const std::uint32_t over = branch(BEQ, zero, zero);
            emit(kNop);
            // Set before the body is compiled, so that a recursive call inside it finds a position
            // and does not compile the body again. It cannot be 0, the mark for not compiled,
            // because the jump over the body and its nop come first.
            function->body->codePosition = std::int32_t(m_b->count);
            code(function->body);
            if (function->returnType == kXLvoid)
                pushZero();
            land(over);
        }
        const std::int32_t position = function->body ? function->body->codePosition : 0;
        emit(addiu(t9, s1, std::int32_t((4 * (std::uint32_t(position) % 16384)) & 0xFFFF)));
        emit(addiu(sp, sp, -64));
        emit(sw(ra, 60, sp));
        emit(jalr(t9));
        emit(kNop);
        emit(lw(ra, 60, sp));
        emit(addiu(sp, sp, 64));
    } else {
        // For a function that returns a value, entry 0 of the list is not an argument: with two
        // arguments, they go to entries 1 and 2.
        const std::uint32_t offset = function->returnType == kXLvoid ? 0 : 1;
        // Arguments are evaluated last to first. Each word is copied to its entry as soon as it is
        // computed, except for vectors. The entry's address is built into the code, so the list
        // must not be reallocated afterwards.
        for (std::uint32_t i = n; i-- > 0;) {
            XLnode* child = node->children[i];
            code(child);
            if (child->type != kXLvector && node->nativeArguments
                && i + offset < XLarrayCount(node->nativeArguments)) {
                emit(lw(t1, -4, s0));
                loadAddress(t8, &node->nativeArguments[i + offset], "argument slot");
                emit(sw(t1, 0, t8));
            }
        }
        if (n)
            emit(addiu(s0, s0, -4 * std::int32_t(n)));
        // These functions go through actCallNative, which gets the function record and the address
        // of the list field as two words above the stack top. s0 stays where it is.
        if (function->flags == 2) {
            storeAddress(function, "function record", 0);
            storeAddress(&node->nativeArguments, "argument list", 4);
            loadAddress(t9, reinterpret_cast<const void*>(&actCallNative), "actCallNative", true);
            emit(addiu(a0, s0, 0));
            emit(addiu(sp, sp, -64));
            emit(sw(ra, 60, sp));
            emit(jalr(t9));
            emit(kNop);
            emit(lw(ra, 60, sp));
            emit(addiu(sp, sp, 64));
            emit(kNop);
        } else {
            loadAddress(t9, reinterpret_cast<const void*>(function->native), "native function");
            loadAddress(a0, node->nativeArguments, "argument list");
            emit(addiu(a1, zero, std::int32_t(XLarrayCount(node->nativeArguments))));
            // Saved below sp before the frame exists. The delay slot lowers sp by 64 before the
            // callee's first instruction, so the word is then at 60(sp), inside the frame. Once sp
            // is raised again it is back at -4(sp).
            emit(sw(ra, -4, sp));
            emit(jalr(t9));
            emit(addiu(sp, sp, -64));
            emit(addiu(sp, sp, 64));
            emit(lw(ra, -4, sp));
        }
    }
    if (function->returnType == kXLvoid) {
        pushZero();
        return;
    }
    loadAddress(t8, &node->value, "value word");
    emit(lw(t1, 0, t8));
    emit(addiu(s0, s0, 4));
    emit(sw(t1, -4, s0));
}

} // namespace

XLcodeBuffer::XLcodeBuffer()
    : side(std::make_unique<unsigned char[]>(4096))
{
    // The words live in their own mapping, not on the heap, because emit enlarges it with mremap,
    // which works on mapped pages.
    void* storage = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (storage == MAP_FAILED)
        std::abort();
    words = static_cast<std::uint32_t*>(storage);
    mappedBytes = kPage;
    capacity = freeSlots = kGrowth;
}

XLcodeBuffer::~XLcodeBuffer()
{
    munmap(words, mappedBytes);
}

// Returns the same handle each time an address is asked for, and the object name given first is
// the one kept. The first handle is 0x40000010 and the next 0x40000020. The map stores indexes,
// since relocations may move its elements as it grows.
std::uint32_t XLcodeBuffer::handleFor(std::uintptr_t address, const char* object)
{
    if (auto found = relocationOf.find(address); found != relocationOf.end())
        return relocations[found->second].handle;
    Relocation r;
    // Handles are 16-byte steps in one 256 MiB window; both halves vary.
    r.handle = 0x40000000u + 16u * std::uint32_t(relocations.size() + 1);
    r.address = address;
    r.object = object;
    relocationOf[address] = relocations.size();
    relocations.push_back(std::move(r));
    return relocations.back().handle;
}

std::uint32_t XLcodeBuffer::emit(std::uint32_t word)
{
    if (freeSlots == 0) {
        // 64 more words. The page-aligned mapping under them grows by moving its pages, not by
        // copying the words, so that growing in small steps stays linear.
        const std::uint32_t grown = capacity + kGrowth;
        const std::size_t needed = std::size_t(grown) * 4;
        if (needed > mappedBytes) {
            // The mapping at least doubles while capacity rises in small steps, so most refills
            // need no system call. The new size is a whole number of pages.
            const std::size_t bigger = std::max(mappedBytes * 2, (needed + kPage - 1) / kPage * kPage);
            // The mapping may move, so a pointer into words held across emit becomes stale.
            void* moved = mremap(words, mappedBytes, bigger, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED)
                std::abort();
            words = static_cast<std::uint32_t*>(moved);
            mappedBytes = bigger;
        }
        capacity = grown;
        freeSlots = kGrowth;
    }
    words[count] = word;
    --freeSlots;
    // Returns the index of the word just written, which branch passes on for land to patch.
    return count++;
}

// Appends to what the buffer already holds. No return instruction is added after the tree's code,
// and a null buffer or a null tree does nothing.
void XlexGenerateCode(XLnode* node, XLcodeBuffer* buffer)
{
    if (!buffer)
        return;
    Generator(buffer).code(node);
}

} // namespace Glimmard
