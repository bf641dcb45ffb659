/*
 * Defines the abstract chunk filter's virtual destructor.
 */
#include "CAudioFileChunkFilter.h"

namespace loop
{

CAudioFileChunkFilter::~CAudioFileChunkFilter() noexcept(false) = default;

} // namespace loop
