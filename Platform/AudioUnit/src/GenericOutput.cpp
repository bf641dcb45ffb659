// The generic output unit: pulled by hand, it passes input 0 through; its output format follows
// the input format.

#include "GenericOutput.h"

#include <cstring>

namespace audiounit
{

ComponentResult genericOutputEntry(ComponentParameters* cp, Handle storage)
{
    return systemUnitEntry<GenericOutput>(cp, storage);
}

} // namespace audiounit
