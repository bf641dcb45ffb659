// The EuCon library reached through its run-time seam, here the stand-in built with the tests and
// named by LOOPWRIGHT_EUCON_LIBRARY: it is present, its start answers what the library answers,
// and its calls reach it with their arguments.

#include "FakeEuConControl.h"
#include "QZEuConPresence.h"
#include "QZEuConSeam.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

namespace
{

class EuConSeam : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("LOOPWRIGHT_EUCON_LIBRARY", LW_FAKE_EUCON_LIBRARY, 1);
        // The same library the seam loads: dlopen answers the one handle.
        s_handle = dlopen(LW_FAKE_EUCON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (s_handle)
            if (auto entry = reinterpret_cast<FakeEuConControlEntry>(dlsym(s_handle, "LWFakeEuConControl")))
                s_fake = entry();
    }
    static void TearDownTestSuite()
    {
        if (s_handle)
            dlclose(s_handle);
    }
    void SetUp() override
    {
        ASSERT_NE(s_fake, nullptr) << dlerror();
        s_fake->setInitializeStatus(0);
        s_fake->takeCalls();
    }

    static inline void* s_handle = nullptr;
    static inline const FakeEuConControl* s_fake = nullptr;
};

TEST_F(EuConSeam, TheNamedLibraryIsBoundOnceAndAnswersThroughItsTable)
{
    ASSERT_TRUE(QZControlSurface::IsEuconPresent());
    const LWEuConOperations* operations = QZControlSurface::EuConOperations();
    ASSERT_NE(operations, nullptr);
    EXPECT_EQ(operations, QZControlSurface::EuConOperations()) << "bound once";

    for (const std::int32_t status : { 0, -3 }) {
        s_fake->setInitializeStatus(status);
        EXPECT_EQ(operations->initialize(2, 25), status);
    }
    LWEuObject* node = operations->newNode(nullptr, nullptr);
    const std::int32_t name[] = { 'L', 'W', 0 };
    operations->attachNode(node, name);
    operations->setAttributeNumber(node, 17, 5.0, 0);
    EXPECT_EQ(s_fake->takeCalls(),
        (std::vector<std::string> { "initialize 2 25", "initialize 2 25", "newNode n1",
            "attachNode n1 \"LW\"", "setAttribute n1 17 5" }));
}

} // namespace
