// Without the EuCon library the seam binds nothing, and a library that appears later is not taken:
// the binding is not retried.

#include "QZEuConPresence.h"
#include "QZEuConSeam.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

TEST(EuConAbsent, AMissingLibraryIsAbsentForTheLifeOfTheProcess)
{
    setenv("LOOPWRIGHT_EUCON_LIBRARY", "/nonexistent/libEuConDLL.so", 1);
    EXPECT_FALSE(QZControlSurface::IsEuconPresent());
    EXPECT_EQ(QZControlSurface::EuConOperations(), nullptr);

    setenv("LOOPWRIGHT_EUCON_LIBRARY", LW_FAKE_EUCON_LIBRARY, 1);
    EXPECT_FALSE(QZControlSurface::IsEuconPresent()) << "not retried";
}

} // namespace
