#pragma once
// Automatic choice of a filter for a freshly opened stream file, by its content and its
// requested file type. Answers 0 when the file is to be read as it is, non-zero when a filter
// that was chosen could not be put in place (the open then fails).

namespace Glimmard
{

class FLfile;

int identifyFile(FLfile* file, const char* stdioMode);

} // namespace Glimmard
