#pragma once
// Script functions offered as user-interface macros. Registering makes a macro (LKmacro.h) and
// also keeps the candidate in a list that callers (and tests) read.

#include <string>
#include <vector>

namespace Glimmard
{

struct XLmacroCandidate {
    std::string name;
    std::vector<std::string> parameters;
    std::string signature;
    bool takesImage = false;
    bool hasHelp = false;
    std::string help; // as written, quotes included
};

// parameterNames ends with a null entry; help may be none. Nothing happens when a macro of that
// name is already registered.
void registerMacro(const char* name, const char* const* parameterNames, const char* signature, int takesImage,
    const char* help);
const std::vector<XLmacroCandidate>& XLmacroCandidates();
void XLclearMacroCandidates();

} // namespace Glimmard
