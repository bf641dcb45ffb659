#include "IVideoSource.h"

namespace loop
{

IVideoSource::~IVideoSource() noexcept(false) = default;

} // namespace loop
