/*
 * Registers script functions as user-interface macros and remembers what was offered.
 * registerMacro makes an LKmacro when findMacro knows no macro of that name, then adds the full
 * description to one process-wide list. XLmacroCandidates exposes that list by reference and
 * XLclearMacroCandidates empties it.
 */
#include "XLmacro.h"

#include "LKmacro.h"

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
    if (!findMacro(name, 1)) {
        // The image input is the graph's current node when the macro is applied.
        std::vector<std::string> arguments;
        for (const char* const* p = parameterNames; p && *p; ++p)
            arguments.emplace_back(*p);
        const char* letters = signature ? signature : "";
        // The macro gets neither the image parameter nor its letter: img, size with signature "If"
        // become size with "f". The candidate below keeps both.
        if (takesImage) {
            if (!arguments.empty())
                arguments.erase(arguments.begin());
            if (*letters)
                ++letters;
        }
        (void)new LKmacro(name, arguments, letters, takesImage != 0, help); // registered for good
    }
    // Checked apart from the macros, so a name registered again after XLclearMacroCandidates is
    // listed again.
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
