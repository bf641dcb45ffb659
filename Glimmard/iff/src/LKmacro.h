#pragma once
// A macro made from a script function that produces an image. Applying it builds a call of the
// function from the argument texts and runs it in the graph's scope, so that the function's
// nodes are added to that graph. String arguments are written as escaped string literals and
// float arguments must be numbers: an argument cannot change the call that runs.

#include "LKfx.h"

#include <string>
#include <vector>

namespace Glimmard
{

class LKmacro : public LKfx
{
public:
    // argumentNames and signature without the image input; help as written (one pair of
    // surrounding quotes is dropped), or none.
    LKmacro(const char* name, const std::vector<std::string>& argumentNames, const char* signature,
        bool takesImage, const char* help);

    const char* name() const override { return m_name.c_str(); }
    const char* usage() const override { return m_usage.c_str(); }
    int apply(ILgraph* graph, const char* const* arguments) override;
    int argumentCount() const override { return int(m_signature.size()); }

    bool takesImage() const { return m_takesImage; }
    const std::string& signature() const { return m_signature; }
    const std::vector<std::string>& argumentNames() const { return m_argumentNames; }
    // The call text apply runs, or an empty text when an argument is refused.
    std::string callText(ILgraph* graph, const char* const* arguments) const;

private:
    std::string m_name;
    std::vector<std::string> m_argumentNames;
    std::string m_signature;
    std::string m_usage;
    bool m_takesImage;
};

} // namespace Glimmard
