// The plain-text view: insertion at positions (clamped), lengths across lines and characters
// outside the basic plane, and scrolling to both ends.

#include <AppKit/PlainTextView.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QScrollBar>

TEST(PlainTextView, InsertsAtPositionsAndScrollsToBothEnds)
{
    lwtest::widgetsApp();
    AppKit::PlainTextView view;
    view.resize(200, 80);
    view.show();
    const struct {
        const char* text;
        qsizetype position;
        const char* after;
    } cases[] = {
        { "header\n", 0, "header\n" }, { "tail\n", 1000, "header\ntail\n" }, // past the end: at the end
        { "one\n", 7, "header\none\ntail\n" },
        { "\xF0\x9F\x8E\xB5", -3, "\xF0\x9F\x8E\xB5header\none\ntail\n" }, // before the start: at the start
    };
    for (const auto& c : cases) {
        view.insertText(QString::fromUtf8(c.text), c.position);
        EXPECT_EQ(view.toPlainText(), QString::fromUtf8(c.after));
        EXPECT_EQ(view.length(), QString::fromUtf8(c.after).size());
    }
    for (int i = 0; i < 50; ++i)
        view.insertText(QStringLiteral("line %1\n").arg(i), view.length());
    view.scrollToEndOfDocument();
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_GT(view.verticalScrollBar()->maximum(), 0);
    view.scrollToBeginningOfDocument();
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    view.setString(QString());
    EXPECT_EQ(view.length(), 0);
}
