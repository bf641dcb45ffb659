/*
 * Checks the mapping from arbitrary semaphore and shared memory names to names Linux accepts: one
 * leading slash, no other slash, limited length. Short names are compared with exact results, long
 * ones by the rules they must keep, and the longest is tried on the real system calls.
 */
#include <CoreServices/PosixIPCName.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// The least is two bytes, the slash and one character after it.
bool isValidLinuxName(const std::string& n)
{
    return n.size() >= 2 && n.size() <= PosixIPCNameMaxBytes && n[0] == '/'
        && n.find('/', 1) == std::string::npos;
}

} // namespace

TEST(PosixIPCName, MapsNamesToValidDistinctNames)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A leading slash is optional, so "/plain" and "plain" share a name. Percent signs are escaped
    // as well, which keeps "a/b" and "a%2Fb" apart. An empty name becomes a lone percent sign,
    // which no escaped name can equal.
    const Case cases[] = {
        { "/plain", "/plain" },
        { "plain", "/plain" },
        { "/vossel semaphore /transport", "/vossel semaphore %2Ftransport" },
        { "a/b/c", "/a%2Fb%2Fc" },
        { "100%", "/100%25" },
        { "a%2Fb", "/a%252Fb" },
        { "", "/%" },
        { "/", "/%" },
        { "//x", "/%2Fx" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosixIPCName(c.in), c.out) << c.in;
        EXPECT_TRUE(isValidLinuxName(PosixIPCName(c.in))) << c.in;
    }
    EXPECT_NE(PosixIPCName("a/b"), PosixIPCName("a%2Fb"));
}

TEST(PosixIPCName, LongNamesAreCutWithAHashAndStayDistinct)
{
    const std::string a(400, 'x');
    std::string b = a;
    // The names differ only in the last of 400 characters, so once the tail is cut only the hash
    // separates them.
    b.back() = 'y';
    const std::string slashes(300, '/');
    for (const auto& n : { a, b, slashes }) {
        const std::string mapped = PosixIPCName(n);
        EXPECT_TRUE(isValidLinuxName(mapped)) << mapped.size();
        EXPECT_EQ(mapped.size() <= PosixIPCNameMaxBytes, true);
    }
    EXPECT_NE(PosixIPCName(a), PosixIPCName(b));
    EXPECT_EQ(PosixIPCName(a), PosixIPCName(a));
    // An escape is never cut in half.
    const std::string mapped = PosixIPCName(slashes);
    const auto tilde = mapped.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    // Between the leading slash and the tilde there may be only whole three-byte escapes: a tilde
    // at index 10 leaves 9 bytes, three escapes.
    EXPECT_EQ((tilde - 1) % 3, 0u);
}

TEST(PosixIPCName, TheSystemAcceptsTheLongestMappedNameForBothKinds)
{
    // The process id keeps parallel runs apart and stands near the front, ahead of the long tail.
    // It matters because O_EXCL fails if the name is already taken.
    const std::string name = "/lw test " + std::to_string(getpid()) + " " + std::string(400, 'q');
    const std::string mapped = PosixIPCName(name);
    const int fd = shm_open(mapped.c_str(), O_CREAT | O_RDWR | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << errno;
    close(fd);
    EXPECT_EQ(shm_unlink(mapped.c_str()), 0);

    sem_t* sem = sem_open(mapped.c_str(), O_CREAT | O_EXCL, 0600, 1);
    ASSERT_NE(sem, SEM_FAILED) << errno;
    sem_close(sem);
    EXPECT_EQ(sem_unlink(mapped.c_str()), 0);
}
