#pragma once
// The run-time actions compiled expressions call for what their inline code does not do:
// strings, vectors, array elements, library mathematics and native functions. Each action takes
// the address of its first operand word on the value stack (operands in order, each a
// pointer-sized value word of the language: float bits, a string pointer, the address of a
// string or values word, a vector cell) and leaves its result in the first word. Vector operands
// are the address of a values word: a vector cell or a variable's values word. One thread at a
// time, as the interpreter.

#include "XLnode.h"

namespace Glimmard
{

using XLaction = void (*)(XLword* operands);

// Strings: w0 text, w1 address of a string word (w2 for actConcat: own string word).
void actAssignText(XLword* w);
void actAppendText(XLword* w);
void actConcat(XLword* w);
void actCopyText(XLword* w);
void actTextEq(XLword* w);
void actTextNe(XLword* w);
void actTextLt(XLword* w);
void actTextGt(XLword* w);
void actTextLe(XLword* w);
void actTextGe(XLword* w);
// w0 a float, w1 a buffer of at least kXLformatBytes bytes.
constexpr int kXLformatBytes = 32;
void actFormat(XLword* w);

// Arithmetic and elements.
void actMod(XLword* w);
void actPow(XLword* w);
void actElement(XLword* w);
// Indexes are at most kXLmostElements: an index from a script never asks for more memory.
constexpr int kXLmostElements = 1 << 24;
void actElementRef(XLword* w);
void actDot(XLword* w);

// Vectors.
void actVectorAssign(XLword* w);
void actVectorAddAssign(XLword* w);
void actVectorSubAssign(XLword* w);
void actVectorMulAssign(XLword* w);
void actVectorDivAssign(XLword* w);
void actVectorAbs(XLword* w);
void actVectorNegate(XLword* w);
void actVectorCopy(XLword* w);
void actSVAdd(XLword* w);
void actSVSub(XLword* w);
void actSVMul(XLword* w);
void actSVDiv(XLword* w);
void actVSAdd(XLword* w);
void actVSSub(XLword* w);
void actVSMul(XLword* w);
void actVSDiv(XLword* w);
void actVVAdd(XLword* w);
void actVVSub(XLword* w);
void actVVMul(XLword* w);
void actVVDiv(XLword* w);
void actCross(XLword* w);

// w0 a function record, w1 the address of the word holding the call's native argument list.
void actCallNative(XLword* w);

// Sets the code position of the body of every function the tree calls (and those they call)
// back to 0, so that the next code generation compiles them again.
void forgetCompiledBodies(XLnode* tree);

} // namespace Glimmard
