// Core exceptions cross into front code wrapped, and a type-0 exception crosses as nothing.

#include "CNSExceptionBridge.h"

#include <gtest/gtest.h>

namespace
{

// Follows a core exception into its Foundation wrapper and back out again. expectWrapper compares
// a wrapper's name, reason and userInfo entries with one Expected row, and the tests feed it
// wrappers from raiseAsNSException, exceptionWithCException and raiseWithCException.
// CoreExceptionOf then recovers the core exception. The tests that go through raiseAsNSException
// install the bridge first; the one for the wrapper's own class methods does without.
struct Expected {
    const char* reason;
    long error;
    int type, subtype1, subtype2, subtype3;
    const char* message;
};

// An absent key reads as 0 or as empty text from a QVariantMap, so it is the rows with other
// values that show an entry was filled in.
void expectWrapper(const Foundation::Exception& e, const Expected& expected)
{
    EXPECT_EQ(e.name(), QStringLiteral("CNSExceptionWrapper"));
    EXPECT_EQ(e.reason(), QString::fromUtf8(expected.reason));
    const QVariantMap& info = e.userInfo();
    EXPECT_EQ(info.value("error").toLongLong(), expected.error);
    EXPECT_EQ(info.value("type").toInt(), expected.type);
    EXPECT_EQ(info.value("subtype1").toInt(), expected.subtype1);
    EXPECT_EQ(info.value("subtype2").toInt(), expected.subtype2);
    EXPECT_EQ(info.value("subtype3").toInt(), expected.subtype3);
    EXPECT_EQ(info.value("message").toString(), QString::fromUtf8(expected.message));
}

} // namespace

TEST(CNSExceptionBridge, CoreExceptionArrivesWrappedWithItsTypeWordErrorAndMessage)
{
    InstallCNSExceptionBridge();
    // The reason prints the whole type word as an unsigned decimal, while userInfo holds its four
    // bytes, highest first: 50463744 is 0x03020400, so type 3 and subtypes 2, 4 and 0. The row
    // with 0xFE010203 lies above the signed 32-bit range and must still print as 4261478915 and
    // give type 254, not a negative number.
    struct Case {
        rurize::CException* thrown;
        Expected expected;
    } const cases[] = {
        { new rurize::CException(rurize::CException::TypeWord { 0x01000000 }),
            { "type = 16777216, error = 0, message = ", 0, 1, 0, 0, 0, "" } },
        { new rurize::CParamException(-50, "error: x"),
            { "type = 16777216, error = -50, message = error: x", -50, 1, 0, 0, 0, "error: x" } },
        { new rurize::CFileException(rurize::CFileException::kWrite),
            { "type = 50463744, error = 0, message = ", 0, 3, 2, 4, 0, "" } },
        { new rurize::CException(rurize::CException::TypeWord { 0xFE010203 }),
            { "type = 4261478915, error = 0, message = ", 0, 254, 1, 2, 3, "" } },
        { new rurize::CException(5, 32, "caf\xC3\xA9 closed"),
            { "type = 83886080, error = 32, message = caf\xC3\xA9 closed", 32, 5, 0, 0, 0,
                "caf\xC3\xA9 closed" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.reason);
        // Read before the raise, so that the handler needs only e.pException() and not the raw
        // pointer handed over here.
        const std::uint32_t typeWord = c.thrown->getTypeWord();
        try {
            rurize::CException::raiseAsNSException(c.thrown);
            ADD_FAILURE() << "nothing raised";
        } catch (const CNSExceptionWrapper& e) {
            expectWrapper(e, c.expected);
            ASSERT_TRUE(e.pException());
            EXPECT_EQ(e.pException()->getTypeWord(), typeWord);
            // Compares addresses: the recovered exception must be the wrapped object itself, not
            // an equal copy.
            EXPECT_EQ(CoreExceptionOf(e), e.pException());
        }
    }
}

TEST(CNSExceptionBridge, ClassMethodsMakeAndRaiseTheWrapper)
{
    // A status failure as core code reports it: type word 0x01000000, error -50, "error: x".
    const Expected example { "type = 16777216, error = -50, message = error: x", -50, 1, 0, 0, 0,
        "error: x" };
    const CNSExceptionWrapper made
        = CNSExceptionWrapper::exceptionWithCException(new rurize::CException(1, -50, "error: x"));
    expectWrapper(made, example);
    EXPECT_STREQ(made.pException()->getMessage(), "error: x");

    // Thrown as it was made, and caught as Foundation's wrapper.
    const rurize::CException* core = nullptr;
    try {
        CNSExceptionWrapper::raiseWithCException(new rurize::CException(1, -50, "error: x"));
    } catch (const Foundation::CNSExceptionWrapper& e) {
        expectWrapper(e, example);
        core = CoreExceptionOf(e);
        EXPECT_EQ(core->getError(), -50);
    }
    // Also catches a raise that did nothing, as core is then still null. The pointer is only
    // compared here, not followed, because the wrapper it came from ended with the handler.
    EXPECT_NE(core, nullptr);
}

TEST(CNSExceptionBridge, TypeZeroRaisesNothingAndOtherExceptionsCarryNoCore)
{
    InstallCNSExceptionBridge();
    // Freed, not raised: the leak check sees it.
    rurize::CException::raiseAsNSException(new rurize::CException());
    EXPECT_EQ(
        CoreExceptionOf(Foundation::Exception(Foundation::NSGenericException, QStringLiteral("x"))), nullptr);
}
