// Failed preconditions reach the installed handler, with the method and object when a method
// handler asks for them, and raise NSInternalInconsistencyException by default.

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>

#include <gtest/gtest.h>

namespace
{
struct Widget {
    void check(int value) { LWParameterAssertInMethod(value > 0, this); }
};
} // namespace

TEST(AssertionHandler, MethodAndObjectReachTheMethodHandlerElseThePlainOne)
{
    auto& handler = Foundation::AssertionHandler::currentHandler();
    Widget widget;

    QStringList plain;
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
    widget.check(1);
    EXPECT_EQ(method, QStringLiteral("check"));
    EXPECT_EQ(object, &widget);
    EXPECT_EQ(plain.size(), 1);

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
