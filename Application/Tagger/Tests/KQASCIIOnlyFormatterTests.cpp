// The ASCII-only text fields: what they refuse, what they strip while files are being added, and
// what a field keeps when an edit is refused.

#include "KQASCIIOnlyFormatter.h"

#include "KQApplicationDelegateProtocol.h"
#include "KQMainBundle.h"

#include <WidgetsTestApp.h>

#include <AppKit/Alert.h>

#include <QLineEdit>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Runs the formatter against a fake application delegate whose opening flag a test sets directly,
// and answers each alert at once while recording its title. The table test calls the formatter's
// methods itself; the other installs it on a QLineEdit and types through it. Both read the titles
// gathered in the fixture, so the table empties that list before each case.
class OpeningDelegate : public KQApplicationDelegateProtocol
{
public:
    bool isOpeningFile() const override { return opening; }
    void setIsOpeningFile(bool value) override { opening = value; }
    bool opening = false;
};

class ASCIIOnlyFormatter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        // The delegate is passed by address and is a member of the fixture, so TearDown installs
        // null before the member is destroyed.
        InstallKQApplicationDelegate(&delegate);
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back(alert.messageText());
            return AppKit::AlertFirstButtonReturn;
        });
    }
    void TearDown() override
    {
        // The runner captures this; left in place, an alert raised after the test would append to
        // a destroyed vector.
        AppKit::Alert::setModalRunner({});
        InstallKQApplicationDelegate(nullptr);
    }

    OpeningDelegate delegate;
    std::vector<QString> alerts;
};

} // namespace

TEST_F(ASCIIOnlyFormatter, RefusesOtherCharactersWithAnAlertUnlessFilesAreBeingAdded)
{
    const QString accented = QStringLiteral("Caf\u00e9 Loop");
    // valid is the answer of isStringValid and parsed that of getObjectValue. They part while
    // files are being added: "Café Loop" is not valid, yet it parses, as "Caf Loop".
    struct Case {
        QString text;
        bool opening;
        bool valid;
        bool parsed;
        QString value;
        int alertsShown;
    };
    const Case cases[] = {
        { QStringLiteral("Funk ~ 120 BPM\t!"), false, true, true, QStringLiteral("Funk ~ 120 BPM\t!"), 0 },
        { QString(""), false, true, true, QString(""), 0 },
        { QString(QChar(127)), false, true, true, QString(QChar(127)), 0 },
        { accented, false, false, false, QString(), 2 }, // isStringValid, then getObjectValue
        { accented, true, false, true, QStringLiteral("Caf Loop"), 0 },
        { QStringLiteral("\u65e5\u672c"), true, false, true, QString(""), 0 },
    };
    const KQASCIIOnlyFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        alerts.clear();
        delegate.opening = c.opening;
        EXPECT_EQ(formatter.isStringValid(c.text), c.valid);
        QVariant value;
        QString error;
        EXPECT_EQ(formatter.getObjectValue(&value, c.text, &error), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(value.toString(), c.value);
        }
        // The error goes with valid, not with parsed: a string that was stripped returns true and
        // still sets the error text.
        EXPECT_EQ(error, c.valid ? QString() : KQLocalizedString(QStringLiteral("ERROR_MESSAGE")));
        EXPECT_EQ(static_cast<int>(alerts.size()), c.alertsShown);
        for (const QString& shown : alerts)
            EXPECT_EQ(shown, KQLocalizedString(QStringLiteral("ERROR_INPUT")));
    }
    EXPECT_EQ(formatter.stringForObjectValue(QStringLiteral("abc")), QStringLiteral("abc"));
    // A value that is not a string, here the number 42, gives an empty text instead of "42".
    EXPECT_EQ(formatter.stringForObjectValue(42), QString());
}

TEST_F(ASCIIOnlyFormatter, ARefusedEditKeepsTheFieldsText)
{
    QLineEdit field;
    AppKit::setFormatter(&field, std::make_shared<KQASCIIOnlyFormatter>());
    field.insert(QStringLiteral("Groove"));
    EXPECT_EQ(field.text(), QStringLiteral("Groove"));
    field.insert(QStringLiteral("\u00fc"));
    EXPECT_EQ(field.text(), QStringLiteral("Groove"));
    EXPECT_EQ(alerts, std::vector<QString> { KQLocalizedString(QStringLiteral("ERROR_INPUT")) });
    // A plain letter after the refusal shows that the field goes on taking edits.
    field.insert(QStringLiteral("s"));
    EXPECT_EQ(field.text(), QStringLiteral("Grooves"));
}
