// Core strings become front strings with their text; an empty reference becomes a null string.

#include "CStringBridge.h"

#include <CString.h>

#include <gtest/gtest.h>

TEST(CStringBridge, NSStringFromCStringRefKeepsTheTextAndMapsEmptyToNull)
{
    struct Case {
        const char* utf8;
    } const cases[] = { { "" }, { "loop" }, { "caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x8E\xB5" } };
    for (const Case& c : cases) {
        const QString s
            = NSStringFromCStringRef(rurize::CStringRef::fromCString(c.utf8, kCFStringEncodingUTF8));
        EXPECT_FALSE(s.isNull()) << c.utf8;
        EXPECT_EQ(s, QString::fromUtf8(c.utf8));
    }
    EXPECT_TRUE(NSStringFromCStringRef(rurize::CStringRef()).isNull());
}
