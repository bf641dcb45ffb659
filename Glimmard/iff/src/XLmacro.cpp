#include "XLmacro.h"

namespace Glimmard
{

namespace
{

std::vector<XLmacroCandidate>& candidates()
{
    static auto* list = new std::vector<XLmacroCandidate>; // outlives scripts run at exit
    return *list;
}

} // namespace

void registerMacro(const char* name, const char* const* parameterNames, const char* signature, int takesImage,
    const char* help)
{
    if (!name)
        return;
    for (const XLmacroCandidate& existing : candidates())
        if (existing.name == name)
            return;
    XLmacroCandidate candidate;
    candidate.name = name;
    for (const char* const* p = parameterNames; p && *p; ++p)
        candidate.parameters.emplace_back(*p);
    candidate.signature = signature ? signature : "";
    candidate.takesImage = takesImage != 0;
    candidate.hasHelp = help != nullptr;
    candidate.help = help ? help : "";
    candidates().push_back(std::move(candidate));
}

const std::vector<XLmacroCandidate>& XLmacroCandidates()
{
    return candidates();
}

void XLclearMacroCandidates()
{
    candidates().clear();
}

} // namespace Glimmard
