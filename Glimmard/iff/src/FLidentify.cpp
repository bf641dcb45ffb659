#include "FLidentify.h"

namespace Glimmard
{

// No file-type descriptions are loaded yet, so every file is read as it is.
int identifyFile(FLfile*, const char*)
{
    return 0;
}

} // namespace Glimmard
