// The professional alert: its layout in each metric style (one process per style, since the style
// is fixed for a process once asked), and the choice not to be warned again.

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/Alert.h>
#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>
#include <Foundation/UserDefaults.h>

#include <CoreServices/DebugAssert.h>

#include "ToolOutput.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>

namespace
{

// Checks alert frames against frames worked out independently from a table of metrics, then checks
// the stored choice not to be warned again. EachMetricStyle starts this executable once per table
// row with LW_ALERT_STYLE set; in the child, InOneStyle finds the row, sets the look, builds four
// alerts and passes them to expectLayout. The choice tests run in the parent process and work on
// the standard user defaults, which outlive a single alert, so the keys and the order of storing
// and removing them matter.
struct Metrics {
    const char* style;
    DEZedLook look;
    bool panelsDisabled;
    double desiredWidth, top, messageToInfo, iconToText, infoToSeparator, minButton, rightGap, centerGap;
    bool largeGray;
};

// The look alone does not pick the numbers: "aqua-disabled" keeps the default look but has the
// same distances as "aqua", because panelsDisabled is set.
const Metrics kStyles[] = {
    { "professional", DEZedDefaultLook, false, 344, 14, 7, 14, 14, 49, 7, 21, false },
    { "aqua", DEZedCongruentLook, false, 418, 19, 10, 19, 0, 90, 10, 36, false },
    { "aqua-disabled", DEZedDefaultLook, true, 418, 19, 10, 19, 0, 90, 10, 36, false },
    { "large-gray", DEZedGrayLook, false, 418, 14, 8, 16, 0, 72, 7, 25, true },
};

// Null means that no row was asked for, which is how the tests tell the parent from a child. The
// result points into kStyles and stays valid for the life of the process.
const Metrics* styleOfThisProcess()
{
    const QByteArray name = qgetenv("LW_ALERT_STYLE");
    for (const Metrics& m : kStyles)
        if (name == m.style)
            return &m;
    return nullptr;
}

// The application comes first because Qt widgets cannot be made without one. The choice tests drop
// the returned panel and call this just for the setup.
std::shared_ptr<AppKit::AlertPanel> loadedAlert()
{
    lwtest::widgetsApp();
    EXPECT_TRUE(DEZedLoadPanelkit().loaded);
    return AppKit::PanelFactory::makeAlert();
}

// One past the last pixel, unlike QRect::right(): x 10 and width 20 give 30, not 29.
int right(const QWidget* w)
{
    return w->x() + w->width();
}

// The frames a laid-out alert must have, from the style's metrics and the sizes its controls fit.
void expectLayout(
    const Metrics& m, const AppKit::AlertPanel& alert, bool help, bool checkbox, const char* label)
{
    SCOPED_TRACE(label);
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(alert.panel());
    const QPushButton* first = alert.firstButton();
    // An empty title stands for an absent button, so the null pointers here switch off the
    // matching terms and checks below.
    const QPushButton* second = alert.secondButton()->text().isEmpty() ? nullptr : alert.secondButton();
    const QPushButton* third = alert.thirdButton()->text().isEmpty() ? nullptr : alert.thirdButton();
    // The width a button should get: its size hint, but no less than the style's minimum. A hint
    // of 60 gives 90 in "aqua" and 60 in "professional".
    const auto fitted
        = [&](const QPushButton* b) { return std::max<double>(b->sizeHint().width(), m.minButton); };
    // Rounded up, so a top of 19 gives 10 and a top of 14 gives 7.
    const double half = std::ceil(m.top / 2);

    // The width the bottom row needs, summed from the controls present; a lone first button adds
    // no gap.
    double w = margins.left + fitted(first) + margins.right;
    if (third)
        w += fitted(third) + m.rightGap;
    if (second)
        w += fitted(second);
    // Added once, however many controls stand at the left: it parts them from the right-hand
    // buttons.
    if (second || help || checkbox)
        w += m.centerGap;
    if (help)
        w += alert.helpButton()->width() + half;
    // The checkbox's extra depends on its neighbours. Without help it is 3, with help 1, and three
    // buttons take 9 off: 3 - 9 = -6 or 1 - 9 = -8.
    int buttonCount = 1 + (second ? 1 : 0) + (third ? 1 : 0);
    if (checkbox)
        w += alert.suppressionButton()->width() + (help ? 1 : 3) - (buttonCount > 2 ? 9 : 0);
    const double W = std::max(w, m.desiredWidth);
    // Fatal, since the frames below are derived from W; it leaves this function, and the caller
    // goes on with its next case.
    ASSERT_EQ(qRound(W), alert.panel()->width());

    // Text fields: the available width, or 242 when less; the height measured at the available width.
    const double available = W - (margins.left + 64 + m.iconToText + margins.right);
    // With margins of 20 on both sides, "professional" at its least width has 344 - (20 + 64 + 14
    // + 20) = 226 available, so the field is 242 wide while its height is still the one for 226.
    const double fieldWidth = available <= 242 ? 242 : available;
    const QLabel* message = alert.messageField();
    const QLabel* info = alert.informativeField();
    EXPECT_EQ(qRound(fieldWidth), message->width());
    EXPECT_EQ(message->heightForWidth(qRound(available)), message->height());
    EXPECT_EQ(qRound(margins.left + 64 + m.iconToText), message->x());
    EXPECT_EQ(qRound(m.top), message->y());
    EXPECT_EQ(qRound(m.top + message->height() + m.messageToInfo), info->y());

    const double h1 = first->height();
    const double textBlock = m.top + message->height() + m.messageToInfo + info->height() + m.infoToSeparator;
    // The icon, 64 high with half above and below, sets the least height: 78 for "professional",
    // 84 for "aqua". Longer text takes over from there.
    const double block = std::max(textBlock, half + 64 + half);
    const double H
        = m.largeGray ? margins.bottom + block + 10 + h1 : margins.bottom + block + 1 + half + h1 - 4;
    EXPECT_EQ(qRound(H), alert.panel()->height());
    EXPECT_EQ(QRect(qRound(margins.left), qRound(margins.top), 64, 64), alert.iconView()->geometry());

    // Buttons along the bottom: the first at the right, the third left of it, the second at the left.
    const int buttonTop = qRound(H - (margins.bottom + h1));
    // The button's edge goes 1 past the right margin.
    EXPECT_EQ(qRound(W - margins.right + 1), right(first));
    EXPECT_EQ(qRound(fitted(first)), first->width());
    EXPECT_EQ(buttonTop, first->y());
    if (third) {
        // The 2 is added back, so the space left between the frames is rightGap - 2, which is 5
        // for "professional" and 8 for "aqua".
        EXPECT_EQ(first->x() - (third->width() + qRound(m.rightGap)) + 2, third->x());
        EXPECT_EQ(buttonTop, third->y());
    }
    // Worked out from the foot: whatever the help button's height, its lower edge ends 1 above
    // that of the buttons.
    if (help) {
        EXPECT_EQ(
            QPoint(qRound(margins.left - 1), buttonTop - 1 - (alert.helpButton()->height() - qRound(h1))),
            alert.helpButton()->pos());
    }
    if (second) {
        EXPECT_EQ(
            qRound(help ? margins.left + alert.helpButton()->width() + 4 : margins.left - 1), second->x());
        EXPECT_EQ(qRound(fitted(second)), second->width());
    }
    if (checkbox) {
        const QAbstractButton* box = alert.suppressionButton();
        // panelsDisabled must be asked first, because "aqua-disabled" also has the default look
        // and would otherwise get 2 instead of 5.
        const double lift = m.panelsDisabled ? 5 : (m.look == DEZedDefaultLook ? 2 : 4);
        EXPECT_EQ(second ? right(second) + 4 : qRound(margins.left - 2), box->x());
        EXPECT_EQ(qRound(H - (margins.bottom + lift + box->height())), box->y());
    }
    const QWidget* separator = alert.separatorView();
    // Measured up from the panel's foot; the check below turns it into a distance from the top by
    // taking it and the separator's height from H.
    const double separatorY
        = margins.bottom + h1 + (m.look == DEZedDefaultLook && !m.panelsDisabled ? 1 : 10);
    EXPECT_EQ(QRect(qRound(margins.left), qRound(H - (separatorY + separator->height())),
                  qRound(W - margins.left - margins.right), separator->height()),
        separator->geometry());
}

// Runs in a child process, one per style (below).
TEST(DEZedAlertLayout, InOneStyle)
{
    const Metrics* m = styleOfThisProcess();
    if (!m)
        LW_DESIGN_SKIP() << "run per style by EachMetricStyle";
    // Both settings have to come before the first loadedAlert() in the loop, or the alert could be
    // laid out with another style's metrics.
    Tessakit::changeToLook(m->look);
    Tessakit::setShouldDisableProSystemPanels(m->panelsDisabled);
    const QString longTitle = QStringLiteral("Save a copy elsewhere and go on");
    struct Case {
        const char* label;
        QStringList titles;
        QString message;
        bool help;
        bool checkbox;
    } cases[] = {
        { "one short button", { QStringLiteral("OK") }, QStringLiteral("Done."), false, false },
        { "three buttons, a checkbox", { longTitle, QStringLiteral("Cancel"), longTitle },
            QStringLiteral("Replace?"), false, true },
        { "three buttons, a checkbox and help", { longTitle, QStringLiteral("Cancel"), longTitle },
            QStringLiteral("Replace?"), true, true },
        { "two buttons, a long message", { QStringLiteral("Go"), QStringLiteral("Stop") },
            QStringLiteral(
                "The file could not be saved because the folder it lies in cannot be written to by "
                "you, and no other folder was chosen in its place."),
            false, false },
    };
    for (const Case& c : cases) {
        // A new panel per case, so help or a checkbox from one case cannot carry over into the
        // next.
        const auto alert = loadedAlert();
        alert->setShowsHelp(c.help);
        // Giving a key is what brings the checkbox into the layout. The return code plays no part,
        // as the alert is laid out but not run.
        if (c.checkbox)
            alert->setDontWarnDefaultsKey(
                QStringLiteral("LayoutNeverStored"), AppKit::AlertFirstButtonReturn);
        alert->setInformativeText(QStringLiteral("Informative."));
        // QStringList::value() gives an empty string past the end, so a case with one title yields
        // empty second and third buttons.
        alert->buildAlertStyle(AppKit::AlertStyle::Warning, {}, c.message, c.titles.value(0),
            c.titles.value(1), c.titles.value(2), false);
        expectLayout(*m, *alert, c.help, c.checkbox, c.label);
    }
}

TEST(DEZedAlertLayout, EachMetricStyle)
{
    // Keeps a process that already has a style from starting children of its own.
    if (styleOfThisProcess())
        LW_DESIGN_SKIP() << "inside its own child process";
    for (const Metrics& m : kStyles) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LW_ALERT_STYLE"), QString::fromLatin1(m.style));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // On Linux this link names the running executable, so the child has the same tests without
        // a path being passed in.
        child.start(QStringLiteral("/proc/self/exe"),
            { QStringLiteral("--gtest_filter=DEZedAlertLayout.InOneStyle") });
        // False after two minutes or when the child did not start; the remaining styles are then
        // not tried.
        ASSERT_TRUE(child.waitForFinished(120000));
        // A failed check in the child reaches the parent as a nonzero exit code, and the merged
        // output tells which one it was.
        EXPECT_EQ(0, child.exitCode()) << m.style << ":\n" << child.readAll().toStdString();
    }
}

// Needs XDG_CONFIG_HOME to be set; unset, it adds nothing and the path starts at /loopwright/.
QString preferencesFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/loopwright/")
        + Foundation::Bundle::mainBundle()->bundleIdentifier() + QStringLiteral(".plist");
}

TEST(DEZedAlertChoice, ASkippedAlertAnswersItsDefaultCodeWithoutAWindow)
{
    loadedAlert();
    Foundation::UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("SkipMe"));
    AppKit::Alert alert;
    alert.setMessageText(QStringLiteral("Really?"));
    alert.addButtonWithTitle(QStringLiteral("Yes"));
    alert.addButtonWithTitle(QStringLiteral("No"));
    // The second button's code, so the answer cannot be mistaken for a plain first-button result.
    alert.setDontWarnDefaultsKey(QStringLiteral("SkipMe"), AppKit::AlertSecondButtonReturn);
    EXPECT_EQ(AppKit::AlertSecondButtonReturn, alert.runModal());
    EXPECT_FALSE(alert.panel().panel()->isVisible());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();

    // A sheet ends at once with that code.
    int ended = 0;
    void* seenContext = nullptr;
    // Only the address counts: the same pointer must come back, and the 7 is not read.
    int context = 7;
    alert.beginSheetModalForWindow(
        nullptr,
        [&](int code, void* contextInfo) {
            ended = code;
            seenContext = contextInfo;
        },
        &context);
    // No events are processed in between, so the callback must have run before
    // beginSheetModalForWindow returned.
    EXPECT_EQ(AppKit::AlertSecondButtonReturn, ended);
    EXPECT_EQ(&context, seenContext);
    EXPECT_FALSE(alert.panel().panel()->isVisible());
}

TEST(DEZedAlertChoice, TheCheckboxStoresTheChoiceAtOnceAndAlertsWithTheKeyShareIt)
{
    loadedAlert();
    const QString key = QStringLiteral("SharedChoice");
    // A value left from before would make the first alert skip itself, and there would be no
    // checkbox to click.
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(key);
    AppKit::Alert first;
    first.setMessageText(QStringLiteral("Loop changed"));
    first.setDontWarnDefaultsKey(key, AppKit::AlertFirstButtonReturn);
    AppKit::AlertPanel& panel = first.panel();
    first.beginSheetModalForWindow(nullptr, {}, nullptr);
    ASSERT_NE(nullptr, panel.suppressionButton());
    EXPECT_EQ(QStringLiteral("Do not show this message again"), panel.suppressionButton()->text());
    for (const bool expected : { true, false }) {
        panel.suppressionButton()->click();
        EXPECT_EQ(expected, Foundation::UserDefaults::standardUserDefaults().boolForKey(key));
        // Read from the file by an outside tool, so a value held just in memory would not pass.
        const std::string xml = lwtest::commandOutput(
            "plistutil -f xml -i '" + QFile::encodeName(preferencesFile()).toStdString() + "'");
        const auto at = xml.find("<key>" + key.toStdString() + "</key>");
        ASSERT_NE(std::string::npos, at) << xml;
        // The key element is 5 + 12 + 6 = 23 characters long for "SharedChoice"; the search starts
        // one further, past the line break, and finds the value's tag, 7 characters for true and 8
        // for false.
        EXPECT_EQ(expected ? "<true/>" : "<false/>",
            xml.substr(xml.find('<', at + 1 + key.size() + 11), expected ? 7 : 8));
        // The alert stays up.
        EXPECT_TRUE(panel.isSheetOpen());
    }
    // The loop ended with the box off; this third click turns it on again, so that the second
    // alert is skipped.
    panel.suppressionButton()->click();
    panel.firstButton()->click();
    EXPECT_FALSE(panel.isSheetOpen());

    AppKit::Alert second;
    second.setMessageText(QStringLiteral("Loop changed again"));
    // A code other than the first alert's shows that the stored choice is shared but the answer is
    // the alert's own.
    second.setDontWarnDefaultsKey(key, AppKit::AlertThirdButtonReturn);
    EXPECT_EQ(AppKit::AlertThirdButtonReturn, second.runModal());
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(key);
}

TEST(DEZedAlertChoice, AnEmptyKeyIsReportedAndNeverSkips)
{
    loadedAlert();
    std::vector<DebugAssertReport> reports;
    const auto previous = SetDebugAssertHook([&](const DebugAssertReport& r) { reports.push_back(r); });
    Foundation::UserDefaults::standardUserDefaults().setBool(true, QString());
    AppKit::Alert alert;
    alert.setMessageText(QStringLiteral("Empty key"));
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    alert.setDontWarnDefaultsKey(QString(), AppKit::AlertSecondButtonReturn);
    // Ends the modal run without a click. It answers with the first button, while a skip would
    // have given the second.
    alert.setTimeout(0.05);
    EXPECT_EQ(AppKit::AlertFirstButtonReturn, alert.runModal());
    // The hook refers to the local reports, so it is put back before the fatal check below can
    // leave the test.
    SetDebugAssertHook(previous);
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(QString());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(std::uint32_t('Tsak'), reports.front().componentSignature);
    EXPECT_EQ("Tessakit: [defaultsKey length] > 0", reports.front().message);
    EXPECT_EQ("ProInterface/SystemHI/Tovrin/DEZedAlert", reports.front().file);
    EXPECT_EQ(564, reports.front().line);
}

} // namespace
