#pragma once
// Frame patterns in the file names of image sequences, frame lists, and two text operations on
// the library's streams. A name's pattern is data, never a format string: a '%' conversion is
// parsed and only a plain number conversion is formatted.

#include <string>
#include <vector>

namespace Glimmard
{

class FLfile;

// name with every frame pattern replaced by frame: "%[flags][width][.precision]conv" (d, i,
// o, u, x, X take the frame as an integer, c, C and s as d; f, e, E, g, G as a float; anything
// else is left as text), "#" (four digits), a run of N '@' (N digits) or a single '@' (the frame
// with up to four decimals). Arithmetic written around the pattern ("#+10", "2*#", "{#+1}") is
// applied to the frame first.
std::string expandFrameName(const char* name, float frame);

// Frames of a list such as "1-10x2, 20" (pieces split at ',', ' ' and '/'; "a-b" a range, "xN"
// its step). The count, or -1 for a list of more than kMostFrames frames or with a number that
// is not finite. frames may be null.
constexpr int kMostFrames = 1 << 20;
int frameList(const char* text, std::vector<float>* frames);

// One line (newline kept) of at most size - 1 bytes, ended with a NUL; null when the first read
// already fails.
char* readLine(FLfile* stream, char* buffer, int size);
// The stream's write of the text's bytes (no terminator).
long long writeString(FLfile* stream, const char* text);

} // namespace Glimmard
