// Core exceptions cross into front code wrapped, and a type-0 exception crosses as nothing.

#include "CNSExceptionBridge.h"

#include <gtest/gtest.h>

TEST(CNSExceptionBridge, CoreExceptionArrivesWrappedWithItsTypeAndMessage)
{
    InstallCNSExceptionBridge();
    try {
        rurize::CException::raiseAsNSException(new rurize::CException(3, 42, "open failed"));
        FAIL() << "nothing raised";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("CNSExceptionWrapper"));
        EXPECT_EQ(e.reason(), QStringLiteral("open failed"));
        EXPECT_EQ(e.userInfo().value(QStringLiteral("error")).toInt(), 42);
        const rurize::CException* core = CoreExceptionOf(e);
        ASSERT_TRUE(core);
        EXPECT_EQ(core->getType(), 3);
        EXPECT_EQ(core->getError(), 42);
    }
    // Type 0 raises nothing; the copy is freed.
    rurize::CException::raiseAsNSException(new rurize::CException());
    EXPECT_EQ(
        CoreExceptionOf(Foundation::Exception(Foundation::NSGenericException, QStringLiteral("x"))), nullptr);
}
