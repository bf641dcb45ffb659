/*
 * Gives the audio source interface its out-of-line destructor, which may throw.
 */
#include "IAudioSource.h"

namespace loop
{

IAudioSource::~IAudioSource() noexcept(false) = default;

} // namespace loop
