#pragma once
// Whether the EuCon library can be used in this process. Until the library is reached through
// its run-time seam, it never is.

namespace QZControlSurface
{

bool IsEuconPresent();

} // namespace QZControlSurface
