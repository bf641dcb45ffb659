#pragma once
// Keeps the calling thread's stack for a later report: one symbol string per frame, innermost
// first. Symbols name functions only when the executable exports them (linked with -rdynamic).

#include <string>
#include <vector>

namespace StackCapture
{

// Replaces the kept stack with the calling thread's, this function's own frame left out.
void StashAwayStack();
// The kept stack's symbols, innermost first; empty before the first StashAwayStack.
std::vector<std::string> StashedAwayStackSymbols();

} // namespace StackCapture
