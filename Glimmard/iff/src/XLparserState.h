#pragma once
// State shared by the parser's source files: where the outermost parse of this thread began (for
// the stack guard) and the definitions being expanded (so that one that refers to itself fails).

#include <string>
#include <vector>

namespace Glimmard
{

struct ParseState {
    const void* base = nullptr;
    std::vector<std::string> expanding;
    long expansions = 0; // definition texts parsed since the outermost parse began
};
extern thread_local ParseState t_parseState;

// Marks the outermost parse of a thread for as long as it lives.
class ParseFrame
{
public:
    ParseFrame();
    ~ParseFrame();
    ParseFrame(const ParseFrame&) = delete;
    ParseFrame& operator=(const ParseFrame&) = delete;

private:
    bool m_outermost;
};

// The text between begin and end without white space at either end.
std::string XLtrimmedText(const char* begin, const char* end);

} // namespace Glimmard
