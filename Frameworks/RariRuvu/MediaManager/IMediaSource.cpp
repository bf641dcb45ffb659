/*
 * Gives the media source interface its out-of-line destructor, which may throw.
 */
#include "IMediaSource.h"

namespace loop
{

IMediaSource::~IMediaSource() noexcept(false) = default;

} // namespace loop
