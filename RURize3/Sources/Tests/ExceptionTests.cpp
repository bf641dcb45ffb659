// The core exception: type words, message limits, the plain-copy throw, the terminate handler
// and the hand-over to the front layer's bridge.

#include "CException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

using namespace rurize;

namespace
{

// Pins down how CException packs its type, limits its message and leaves the function that raises
// it. Tables compare each constructor's type word, error number and text, and the raise tests
// catch what is thrown and check its exact class. The bridge tests pass a heap-allocated exception
// to raiseAsNSException and count destructor calls to follow who owns it. They share static state,
// which the fixture resets before each of them.
template <class F> CException caught(F&& f)
{
    try {
        f();
    } catch (const CException& e) {
        EXPECT_EQ(typeid(e), typeid(CException)) << "raise must throw a plain CException";
        return e;
    }
    ADD_FAILURE() << "no CException thrown";
    // ADD_FAILURE does not leave the function, so something must be returned; the default
    // exception has type 0 and fails most comparisons that follow.
    return CException();
}

// Takes the wording from strerror at run time, so the expected text follows the system the tests
// run on.
std::string systemText(int error)
{
    return "System Error = " + std::to_string(error) + " {" + std::strerror(error) + "}";
}

} // namespace

TEST(Exception, ConstructorsFixTypeWordErrorAndMessage)
{
    const std::string longText(2000, 'x');
    const CExceptionData record { 0x05010203, -12, "from a record" };
    // The type is the top byte of the word and subtypes fill the bytes below: CIOException(4, 5)
    // gives 0x03040500. Subclass objects are sliced to CException in the table, so just the base
    // data is compared.
    const struct Case {
        const char* name;
        CException exception;
        std::uint32_t typeWord;
        std::int32_t error;
        std::string message;
    } cases[] = {
        { "default", CException(), 0, 0, "" },
        { "type", CException(8), 0x08000000, 0, "" },
        { "type and format", CException(1, "error: %s failed with %ld", "QZTransportStart", -50L), 0x01000000,
            0, "error: QZTransportStart failed with -50" },
        { "type, error, message", CException(254, 3, "reset"), 0xFE000000, 3, "reset" },
        { "null message", CException(1, -50, nullptr), 0x01000000, -50, "" },
        { "long message is cut at 1023", CException(1, 0, longText.c_str()), 0x01000000, 0,
            std::string(1023, 'x') },
        { "system error", CException(5, 32), 0x05000000, 32, systemText(32) },
        { "packed type word", CException(CException::TypeWord { 0x03020100 }), 0x03020100, 0, "" },
        { "record", CException(record), 0x05010203, -12, "from a record" },
        { "param", CParamException(), 0x01000000, 0, "" },
        { "null pointer", CNullPointerException("Error: %s is null!", "fileURL"), 0x02000000, 0,
            "Error: fileURL is null!" },
        { "io", CIOException(4, 5), 0x03040500, 0, "" },
        { "file", CFileException(CFileException::kRead), 0x03020300, 0, "" },
        { "semaphore", CSemaphoreException(ENOENT), 0x02000000, ENOENT, systemText(ENOENT) },
        { "shared memory", CSharedMemoryException(EACCES), 0x02000000, EACCES, systemText(EACCES) },
        { "socket", CSocketException(ECONNREFUSED), 0x05000000, ECONNREFUSED, systemText(ECONNREFUSED) },
        { "mutex", CMutexException(EDEADLK), 0x06000000, EDEADLK, systemText(EDEADLK) },
        { "signal", CSignalException(EINVAL), 0x0A000000, EINVAL, systemText(EINVAL) },
        { "utility", CUtilityException(1, 2), 0x0A010200, 0, "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.exception.getTypeWord(), c.typeWord) << c.name;
        EXPECT_EQ(c.exception.getType(), c.typeWord >> 24) << c.name;
        // The shift binds tighter than the comparison, so this asks whether the top byte is
        // non-zero.
        EXPECT_EQ(c.exception.hasType(), c.typeWord >> 24 != 0) << c.name;
        EXPECT_EQ(c.exception.getError(), c.error) << c.name;
        EXPECT_EQ(c.exception.getMessage(), c.message) << c.name;
        // The message always lives in the exception's own buffer.
        EXPECT_EQ(c.exception.getData().m_message, c.exception.getMessage()) << c.name;
    }
}

TEST(Exception, SystemErrorSubclassesTakeErrno)
{
    // Set directly before the construction, since the default argument picks up errno and a call
    // in between could change it.
    errno = EPIPE;
    const CSocketException socket;
    EXPECT_EQ(socket.getError(), EPIPE);
    EXPECT_EQ(std::string(socket.getMessage()), systemText(EPIPE));
}

TEST(Exception, MessageStaysWithinItsBuffer)
{
    const std::string text2000(2000, 'a');
    const std::string text1023(1023, 'b');
    // Appending stops at 1022 characters, one fewer than a constructor keeps. After 1021
    // characters only the x of xyz fits; a message already at 1023 gains nothing and loses
    // nothing.
    struct Case {
        const char* name;
        std::string start;
        std::string appended;
        std::size_t length;
    } cases[] = {
        { "append 2000 to empty", "", text2000, 1022 },
        { "append to 1021", std::string(1021, 'c'), "xyz", 1022 },
        { "append to full copy", text1023, "more", 1023 },
        { "short append", "error: ", "x", 8 },
    };
    for (const Case& c : cases) {
        CException e(1, 0, c.start.c_str());
        e.appendMessage("%s", c.appended.c_str());
        EXPECT_EQ(std::strlen(e.getMessage()), c.length) << c.name;
        EXPECT_EQ(std::string(e.getMessage()), (c.start + c.appended).substr(0, c.length)) << c.name;
    }

    const CException full(1, 0, text1023.c_str());
    CException copy(full);
    EXPECT_EQ(std::string(copy.getMessage()), text1023);
    // Compares addresses: the copy must have a buffer of its own.
    EXPECT_NE(copy.getMessage(), full.getMessage());

    // Self-assignment, where source and target buffer are the same; the text has to survive it.
    copy = *&copy;
    EXPECT_EQ(std::string(copy.getMessage()), text1023);

    CException assigned(3);
    // The right-hand side dies at the end of this statement, so the message checked below must
    // have been copied, along with the type and error that replace the old ones.
    assigned = CException(1, -50, "error: x");
    EXPECT_EQ(assigned.getTypeWord(), 0x01000000u);
    EXPECT_EQ(assigned.getError(), -50);
    EXPECT_STREQ(assigned.getMessage(), "error: x");
}

// A warning shows a failed system call's words and the sentence appended after them on lines of
// their own; the message itself keeps them as they were appended, and other messages show as they
// are.
TEST(Exception, MessageLinesPutTheSystemsWordsAndTheSentenceApart)
{
    // Takes the exception by value, which slices a subclass down to CException before the sentence
    // is appended.
    const auto withSentence = [](CException e, const char* sentence) {
        e.appendMessage("%s", sentence);
        return e;
    };
    const std::string denied = systemText(EACCES);
    const std::string failedIO = systemText(EIO);
    // The split replaces a blank after the system's words with the line break, adds none when
    // nothing follows and does not double an existing one. A closing brace alone is no sign of a
    // split: the last row has one and stays on one line.
    const struct {
        const char* name;
        CException exception;
        std::string message;
        std::string lines;
    } cases[] = {
        { "a sentence right after", withSentence(CSharedMemoryException(EACCES), "Failed to create /m"),
            denied + "Failed to create /m", denied + "\nFailed to create /m" },
        { "a sentence after a blank", withSentence(CException(4, EIO), " failed to open 'x'"),
            failedIO + " failed to open 'x'", failedIO + "\nfailed to open 'x'" },
        { "the system's words alone", CSocketException(EPIPE), systemText(EPIPE), systemText(EPIPE) },
        { "already on two lines", CException(2, 0, (denied + "\nno such thing").c_str()),
            denied + "\nno such thing", denied + "\nno such thing" },
        { "a status message", CException(1, "error: {%s}failed with %d", "call", -50),
            "error: {call}failed with -50", "error: {call}failed with -50" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.exception.getMessage(), c.message) << c.name;
        EXPECT_EQ(c.exception.getMessageLines(), c.lines) << c.name;
    }
}

TEST(Exception, RaiseThrowsAPlainCopy)
{
    CParamException param;
    param.appendMessage("newSize is not greater than zero (%d)", 0);
    bool caughtAsParam = false;
    // The handler for the derived class stands first, so it would catch the exception if raise
    // kept the object's own class.
    try {
        param.raise();
    } catch (const CParamException&) {
        caughtAsParam = true;
    } catch (const CException& e) {
        EXPECT_EQ(typeid(e), typeid(CException));
        EXPECT_EQ(e.getType(), 1);
        EXPECT_STREQ(e.getMessage(), "newSize is not greater than zero (0)");
    }
    EXPECT_FALSE(caughtAsParam);

    const CExceptionData remote { 0x06000000, 35, "lock failed" };
    // Type and error pass through unchanged; only the message gains the remote suffix.
    const CException e = caught([&] { CException::raiseAsRemote(remote); });
    EXPECT_EQ(e.getTypeWord(), 0x06000000u);
    EXPECT_EQ(e.getError(), 35);
    EXPECT_STREQ(e.getMessage(), "lock failed (remote exception)");
}

TEST(ExceptionDeathTest, DefaultTerminateHandlerAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so neither the changed handler nor the abort affects
    // the other tests. The threadsafe style runs the test binary afresh for that child.
    EXPECT_EXIT(
        {
            CException::setTerminateHandler(nullptr);
            std::terminate();
        },
        testing::KilledBySignal(SIGABRT), "");
}

namespace
{

int s_deadExceptions = 0;

// Counts its deaths, so a test can see the heap copy freed.
class CountedException : public CException
{
public:
    using CException::CException;
    // Also runs when the object is deleted through a CException pointer, because the base
    // destructor is virtual; FakeWrapper depends on that.
    ~CountedException() override { ++s_deadExceptions; }
};

// What the front layer's wrapper does: take ownership and throw.
struct FakeWrapper {
    std::unique_ptr<CException> core;
};
// Kept for comparison only: once the wrapper has died the pointer dangles and must not be
// dereferenced.
CException* s_bridged = nullptr;
// Never returns. The exception belongs to the wrapper from the throw on, so the caller must not
// delete it afterwards.
void fakeBridge(CException* exception)
{
    s_bridged = exception;
    throw FakeWrapper { std::unique_ptr<CException>(exception) };
}

class ExceptionBridge : public testing::Test
{
protected:
    void SetUp() override
    {
        s_deadExceptions = 0;
        s_bridged = nullptr;
        CException::setNSExceptionBridge(nullptr);
    }
    // The bridge outlives a single test, so it is removed even when an assertion has failed; a
    // later raise would otherwise still reach fakeBridge.
    void TearDown() override { CException::setNSExceptionBridge(nullptr); }
};

} // namespace

TEST_F(ExceptionBridge, TypedExceptionIsHandedOverToTheBridge)
{
    CException::setNSExceptionBridge(&fakeBridge);
    // Ownership passes on with the raise call, so the test has no delete of its own.
    auto* heapCopy = new CountedException(1, -50, "error: x");
    try {
        CException::raiseAsNSException(heapCopy);
        ADD_FAILURE() << "returned";
    } catch (const FakeWrapper& wrapper) {
        // The same address shows that the object itself was handed over, not a copy.
        EXPECT_EQ(wrapper.core.get(), heapCopy);
        EXPECT_EQ(s_deadExceptions, 0);
        EXPECT_EQ(wrapper.core->getTypeWord(), 0x01000000u);
        EXPECT_STREQ(wrapper.core->getMessage(), "error: x");
    }
    // The thrown wrapper lives until its handler is left, so the count rises only here.
    EXPECT_EQ(s_deadExceptions, 1); // the wrapper freed it
}

TEST_F(ExceptionBridge, TypeZeroRaisesNothingAndIsFreed)
{
    CException::setNSExceptionBridge(&fakeBridge);
    CException::raiseAsNSException(new CountedException(0, 0, "ignored"));
    EXPECT_EQ(s_bridged, nullptr);
    // Type 0 never reaches the bridge, so raiseAsNSException has to free the object itself before
    // it returns.
    EXPECT_EQ(s_deadExceptions, 1);
}

TEST_F(ExceptionBridge, WithoutABridgeTheExceptionIsRethrownAsItself)
{
    const CException e
        = caught([] { CException::raiseAsNSException(new CountedException(3, 5, "read failed")); });
    EXPECT_EQ(e.getTypeWord(), 0x03000000u);
    EXPECT_EQ(e.getError(), 5);
    EXPECT_STREQ(e.getMessage(), "read failed");
    // The heap object is freed although it was never handed over. What is thrown is a plain
    // CException, so its own destruction does not count here.
    EXPECT_EQ(s_deadExceptions, 1);
}
