// Failed preconditions reach the installed handler, with the method and object when a method
// handler asks for them, and raise NSInternalInconsistencyException by default.

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace
{
// The tests compare the text of the condition and the method's name, so renaming value or check
// changes what they must expect.
struct Widget {
    void check(int value) { LWParameterAssertInMethod(value > 0, this); }
};
} // namespace

TEST(AssertionHandler, MethodAndObjectReachTheMethodHandlerElseThePlainOne)
{
    auto& handler = Foundation::AssertionHandler::currentHandler();
    Widget widget;

    QStringList plain;
    // With no method handler installed, the failure falls back to this one, which gets only file,
    // line and description.
    handler.setHandler([&](const QString&, int, const QString& description) { plain << description; });
    widget.check(0);
    EXPECT_EQ(plain, QStringList { QStringLiteral("Invalid parameter not satisfying: value > 0") });

    QString method;
    const void* object = nullptr;
    handler.setMethodHandler(
        [&](const QString& m, const void* o, const QString& file, int line, const QString&) {
            method = m;
            object = o;
            EXPECT_TRUE(file.endsWith(QStringLiteral("AssertionHandlerTests.cpp")));
            EXPECT_GT(line, 0);
        });
    widget.check(0);
    // 1 > 0 holds, so this call reports nothing.
    widget.check(1);
    EXPECT_EQ(method, QStringLiteral("check"));
    EXPECT_EQ(object, &widget);
    // Still the one entry from the first failure: the method handler took the second in place of
    // the plain handler.
    EXPECT_EQ(plain.size(), 1);

    // Empty functions bring back the default behaviour, which the rest of the test needs. They
    // also drop the lambdas, whose captured references end with this test.
    handler.setMethodHandler({});
    handler.setHandler({});
    try {
        widget.check(-1);
        ADD_FAILURE() << "the default handler raises";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("NSInternalInconsistencyException"));
        EXPECT_EQ(e.reason(), QStringLiteral("Invalid parameter not satisfying: value > 0"));
    }
}

TEST(AssertionHandler, FunctionFailuresReachTheFunctionHandlerElseThePlainOne)
{
    auto& handler = Foundation::AssertionHandler::currentHandler();
    QStringList plain;
    handler.setHandler([&](const QString& file, int line, const QString& description) {
        plain << QStringLiteral("%1:%2 %3").arg(file).arg(line).arg(description);
    });
    // The percent sign has to come through as it is, not be taken for a format. The plain handler
    // is not told the function, so "mix" is missing from the result.
    handler.handleFailureInFunction("mix", "Mixer.cpp", 12, QStringLiteral("100% wrong"));
    EXPECT_EQ(plain, QStringList { QStringLiteral("Mixer.cpp:12 100% wrong") });

    QStringList reported;
    handler.setFunctionHandler(
        [&](const QString& function, const QString& file, int line, const QString& text) {
            reported << function << file << QString::number(line) << text;
        });
    handler.handleFailureInFunction("mix", "Mixer.cpp", 12, QStringLiteral("100% wrong"));
    // The extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(reported,
        (QStringList { QStringLiteral("mix"), QStringLiteral("Mixer.cpp"), QStringLiteral("12"),
            QStringLiteral("100% wrong") }));
    EXPECT_EQ(plain.size(), 1);
    handler.setFunctionHandler({});
    handler.setHandler({});
}

TEST(AssertionHandler, ExceptionsAtAnEventEdgeReachTheExceptionHandlerAsTopLevel)
{
    auto& handler = Foundation::AssertionHandler::currentHandler();
    QStringList reported;
    // The entry is recorded before the throw, so each case can be checked although the handler
    // itself fails. The mask is written in hexadecimal: 80 in the expected texts is 128.
    handler.setExceptionHandler([&](const Foundation::Exception& e, unsigned mask) {
        reported << QStringLiteral("%1|%2|%3").arg(e.name(), e.reason()).arg(mask, 0, 16);
        // A handler that throws is contained by the edge as well.
        throw std::runtime_error("handler failed");
    });
    // An exception of the Foundation type keeps its name and reason; others arrive as
    // NSGenericException, with what() as the reason if there is one. A null expected text means
    // that nothing may be reported.
    const struct {
        std::function<void()> body;
        const char* expected;
    } cases[] = {
        { [] { throw Foundation::Exception(QStringLiteral("Out of Memory"), QStringLiteral("no room")); },
            "Out of Memory|no room|80" },
        { [] { throw std::runtime_error("plain failure"); }, "NSGenericException|plain failure|80" },
        { [] { throw 7; }, "NSGenericException|unknown exception|80" },
        { [] {}, nullptr },
    };
    for (const auto& c : cases) {
        reported.clear();
        Foundation::performAtEventEdge("test", c.body);
        EXPECT_EQ(reported, c.expected ? QStringList { QString::fromLatin1(c.expected) } : QStringList {});
    }
    handler.setExceptionHandler({});
    // With no handler installed the exception must still stop at the edge; if it escaped, the test
    // would fail.
    Foundation::performAtEventEdge("test", [] { throw std::runtime_error("only logged"); });
}
