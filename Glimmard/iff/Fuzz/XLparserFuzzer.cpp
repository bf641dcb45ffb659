// libFuzzer target: any bytes as a program of the expression language, parsed in a scope of its
// own and freed. Parsing is linear in the input, recursion is bounded by the stack guard and the
// long right-nested lists are built with loops; the tree is not run (a program may loop forever).

#include "XLinterpreter.h"
#include "XLparser.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    using namespace Glimmard;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    XLscope scope;
    initScope(&scope);
    XLexpressionHolder holder;
    (void)XlexParse(&holder, text.c_str(), &scope, 0);
    freeNode(holder.tree);
    destroyScope(&scope);
    // "::x = 1" binds in the process-wide scope; start every input without it.
    destroyScope(globalScope());
    return 0;
}
