#pragma once
// Whether the EuCon library can be used in this process: it loaded through its run-time seam and
// handed out a complete table of operations (QZEuConSeam.h).

namespace QZControlSurface
{

bool IsEuconPresent();

} // namespace QZControlSurface
