// Memory Manager handles: copies made with HandToHand.

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

TEST(Handles, HandToHandMakesAnIndependentCopy)
{
    // Size 0 checks that even an empty handle is a real one, with a copy distinct from it.
    for (Size size : { Size(0), Size(1), Size(86) }) {
        Handle original = NewHandle(size);
        ASSERT_TRUE(original);
        // Bytes run 1, 2, 3 up to 86, never zero, so a copy that was merely cleared would not
        // match.
        for (Size i = 0; i < size; ++i)
            (*original)[i] = char(i + 1);
        // HandToHand replaces the handle in the variable it is given, so the original needs its
        // own variable to be disposed of later.
        Handle copy = original;
        ASSERT_EQ(HandToHand(&copy), noErr);
        ASSERT_NE(copy, original);
        ASSERT_EQ(GetHandleSize(copy), size);
        EXPECT_EQ(std::memcmp(*copy, *original, size_t(size)), 0);
        if (size > 0) {
            (*copy)[0] = 0x7f;
            EXPECT_EQ((*original)[0], 1) << "the original keeps its bytes";
        }
        DisposeHandle(copy);
        DisposeHandle(original);
    }
}

TEST(Handles, HandToHandOfNothingIsAnError)
{
    Handle none = nullptr;
    EXPECT_EQ(HandToHand(&none), nilHandleErr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(HandToHand(nullptr), nilHandleErr);
    EXPECT_EQ(MemError(), nilHandleErr);
}

} // namespace
