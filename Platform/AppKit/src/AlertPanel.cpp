/*
 * Builds the alert's dialog from a form, finds its widgets by object name, fills and places them,
 * and runs the dialog modally or as a sheet. init() has to come first, since it makes the dialog
 * the rest works on. Both ways of running start with buildFromFields(), which ends in the layout.
 * A click reaches buttonPressed(), which ends the sheet when there is a session and otherwise ends
 * the dialog's own loop. A form may lack some of the widgets, so they are tested for null before
 * use.
 */
#include <AppKit/AlertPanel.h>

#include <AppKit/FormRegistry.h>
#include <AppKit/ModalSession.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>

#include "ui_NSAlertPanel.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace AppKit
{

namespace
{

const QString kAlertFormName = QStringLiteral("NSAlertPanel");
const QString kAppKitBundleFolder = QStringLiteral("AppKit");

void registerOwnClassesAndForms()
{
    // The static's initialiser runs the registration once per process, however many panels are
    // made.
    static const bool done = [] {
        Foundation::Bundle::registerClassBundleIdentifier(
            AppKitBundleFindingClassName, AppKitBundleIdentifier);
        FormRegistry::registerForm(kAppKitBundleFolder, kAlertFormName, [](QWidget* widget) {
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                Ui::NSAlertPanel().setupUi(dialog);
        });
        return true;
    }();
    (void)done;
}

// Warning leaves the switch and shares the final return, which also serves a value outside the
// enumeration.
QStyle::StandardPixmap pixmapOf(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Critical:
        return QStyle::SP_MessageBoxCritical;
    case AlertStyle::Informational:
        return QStyle::SP_MessageBoxInformation;
    case AlertStyle::Warning:
        break;
    }
    return QStyle::SP_MessageBoxWarning;
}

// Searches the whole widget tree below panel; null when no widget has both this name and this
// type.
template <class T> T* child(QWidget* panel, const char* name)
{
    return panel->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

AlertPanel::AlertPanel()
{
    registerOwnClassesAndForms();
}

AlertPanel::~AlertPanel()
{
    // The session was given the dialog's pointer, so it goes before the dialog does. Deleting the
    // dialog also deletes its child widgets.
    m_session.reset();
    delete m_panel.data();
}

void AlertPanel::init()
{
    m_panel = new QDialog;
    // The form comes from the bundle AppKit finds its resources in, which may stand for another.
    const auto bundle = Foundation::Bundle::bundleForClass(AppKitBundleFindingClassName);
    const QString path = bundle ? bundle->pathForResource(kAlertFormName, QStringLiteral("nib")) : QString();
    if (!FormRegistry::setUpFormAtPath(path, m_panel.data())) {
        // An alert must still show: the form compiled into this library.
        qWarning("The alert's form was not found (%s); the plain form is used", qPrintable(path));
        FormRegistry::setUpForm(kAppKitBundleFolder, kAlertFormName, m_panel.data());
    }
    m_icon = child<QLabel>(m_panel.data(), "iconView");
    m_messageField = child<QLabel>(m_panel.data(), "messageField");
    m_informativeField = child<QLabel>(m_panel.data(), "informativeField");
    m_first = child<QPushButton>(m_panel.data(), "firstButton");
    m_second = child<QPushButton>(m_panel.data(), "secondButton");
    m_third = child<QPushButton>(m_panel.data(), "thirdButton");
    m_help = child<QPushButton>(m_panel.data(), "helpButton");
    m_suppression = child<QAbstractButton>(m_panel.data(), "suppressionButton");
    m_separator = child<QWidget>(m_panel.data(), "separator");
    for (QAbstractButton* button : { static_cast<QAbstractButton*>(m_first.data()),
             static_cast<QAbstractButton*>(m_second.data()), static_cast<QAbstractButton*>(m_third.data()),
             static_cast<QAbstractButton*>(m_help.data()), m_suppression.data() })
        wire(button);
    if (m_help)
        m_help->setText(QStringLiteral("?"));
    // Comes last, so the widgets are already found and wired when it runs.
    awakeFromNib();
}

void AlertPanel::wire(QAbstractButton* button)
{
    if (!button)
        return;
    // The button is also the connection's context, so the connection ends when the button is
    // destroyed.
    QObject::connect(button, &QAbstractButton::clicked, button, [this, button] { buttonPressed(button); });
}

void AlertPanel::setSuppressionButton(QAbstractButton* button)
{
    // Setting the same button again must not wire it twice, or one click would call
    // buttonPressed() twice.
    if (m_suppression == button)
        return;
    m_suppression = button;
    if (button) {
        button->setObjectName(QStringLiteral("suppressionButton"));
        if (!m_dontWarnMessage.isEmpty())
            button->setText(m_dontWarnMessage);
        wire(button);
    }
}

void AlertPanel::setInformativeText(const QString& text)
{
    m_informative = text;
    if (m_informativeField)
        m_informativeField->setText(text);
}

void AlertPanel::setIcon(const QPixmap& icon)
{
    // A null pixmap clears the flag, so the next build puts the standard icon of the style back.
    m_hasCustomIcon = !icon.isNull();
    if (m_icon)
        m_icon->setPixmap(icon);
}

void AlertPanel::setDontWarnMessage(const QString& text)
{
    m_dontWarnMessage = text;
    if (m_suppression)
        m_suppression->setText(text);
}

void AlertPanel::setDontWarnDefaultsKey(const QString&, qint64) { }

// The null tests keep a null sender from matching a second or third button that the form lacks.
// Whatever matches neither counts as the first button.
int AlertPanel::returnCodeOf(QAbstractButton* button) const
{
    if (button && button == m_second)
        return AlertSecondButtonReturn;
    if (button && button == m_third)
        return AlertThirdButtonReturn;
    return AlertFirstButtonReturn;
}

// Missing titles become empty strings, except the first, which becomes OK. With the single title
// "Delete", the first button reads "Delete" and the other two are hidden.
void AlertPanel::buildFromFields()
{
    const QString first = m_titles.value(0, QStringLiteral("OK"));
    buildAlertStyle(m_style, {}, m_message, first, m_titles.value(1), m_titles.value(2), false);
}

long AlertPanel::buildAlertStyle(AlertStyle style, const QString& title, const QString& message,
    const QString& first, const QString& second, const QString& third, bool)
{
    m_style = style;
    m_message = message;
    m_panel->setWindowTitle(title);
    // An icon set through setIcon() wins over the style's standard one.
    if (m_icon && !m_hasCustomIcon) {
        const int side = 64;
        m_icon->setPixmap(m_panel->style()->standardIcon(pixmapOf(style)).pixmap(side, side));
    }
    if (m_messageField)
        m_messageField->setText(message);
    if (m_informativeField)
        m_informativeField->setText(m_informative);
    const std::pair<QPushButton*, QString> buttons[]
        = { { m_first, first }, { m_second, second }, { m_third, third } };
    for (const auto& [button, text] : buttons) {
        if (!button)
            continue;
        button->setText(text);
        // The layout asks whether a button is hidden, so visibility has to be settled before
        // layOutPlainly() runs.
        button->setVisible(!text.isEmpty());
    }
    if (m_first)
        m_first->setDefault(true);
    if (m_help)
        m_help->setVisible(m_showsHelp);
    if (m_suppression)
        m_suppression->setVisible(m_showsSuppression);
    layOutPlainly();
    return 0;
}

// The plain panel: the icon at the left, the texts beside it, the buttons along the bottom from
// the right, the help button and the checkbox at the left.
void AlertPanel::layOutPlainly()
{
    constexpr int kMargin = 20;
    constexpr int kIcon = 64;
    // 20 + 64 + 16 puts the texts at x = 100; with 320 of text and a right margin of 20 the panel
    // is 440 wide.
    constexpr int kTextX = kMargin + kIcon + 16;
    constexpr int kTextWidth = 320;
    constexpr int kGap = 8;
    int y = kMargin;
    for (QLabel* field : { m_messageField.data(), m_informativeField.data() }) {
        if (!field)
            continue;
        field->setVisible(!field->text().isEmpty());
        // QWidget::heightForWidth() answers -1 when a height does not depend on the width, hence
        // the clamp below. A field without height takes no room and adds no gap.
        const int height = field->text().isEmpty() ? 0 : field->heightForWidth(kTextWidth);
        field->setGeometry(kTextX, y, kTextWidth, std::max(height, 0));
        if (height > 0)
            y += height + kGap;
    }
    if (m_icon)
        m_icon->setGeometry(kMargin, kMargin, kIcon, kIcon);
    // The row below must clear the icon as well as the texts. A lone message 16 high ends at 20 +
    // 16 + 8 = 44, which is raised to 20 + 64 + 8 = 92.
    y = std::max(y, kMargin + kIcon + kGap);
    const int width = kTextX + kTextWidth + kMargin;
    int buttonHeight = m_first ? m_first->sizeHint().height() : 24;
    if (m_separator) {
        m_separator->setGeometry(kMargin, y, width - 2 * kMargin, 1);
        y += 1 + kGap;
    }
    // Works leftward from 440 - 20 = 420. A first button 80 wide covers 340 to 420, and the third
    // button then ends at 332, after the gap of 8.
    int right = width - kMargin;
    for (QPushButton* button : { m_first.data(), m_third.data() }) {
        // isHidden() and not isVisible(): the panel is not on screen yet, and until then
        // isVisible() is false for its children too.
        if (!button || button->isHidden())
            continue;
        const int w = std::max(button->sizeHint().width(), 80);
        right -= w;
        button->setGeometry(right, y, w, buttonHeight);
        right -= kGap;
    }
    // Works rightward from the margin: help, then the second button, then the checkbox. Each moves
    // the next one along only when it is shown.
    int left = kMargin;
    if (m_help && m_showsHelp) {
        const QSize hint = m_help->sizeHint();
        m_help->setGeometry(left, y, hint.height(), hint.height());
        left += hint.height() + kGap;
    }
    if (m_second && !m_second->isHidden()) {
        const int w = std::max(m_second->sizeHint().width(), 80);
        m_second->setGeometry(left, y, w, buttonHeight);
        left += w + kGap;
    }
    if (m_suppression && m_showsSuppression) {
        const QSize hint = m_suppression->sizeHint();
        // Centres the checkbox on the button row: a checkbox 16 high beside buttons 24 high sits 4
        // lower than their top.
        m_suppression->setGeometry(left, y + (buttonHeight - hint.height()) / 2, hint.width(), hint.height());
    }
    m_panel->setFixedSize(width, y + buttonHeight + kMargin);
}

int AlertPanel::runModal()
{
    buildFromFields();
    // Zero or less means no timeout; 2.5 seconds become 2500 ms. The timer clicks the first
    // button, so a timeout takes the same path as a user's click and gives the same code. The
    // dialog is the timer's context, so nothing fires once it is destroyed.
    if (m_timeoutSeconds > 0)
        QTimer::singleShot(int(m_timeoutSeconds * 1000), m_panel.data(), [first = m_first] {
            if (first)
                first->click();
        });
    m_panel->setWindowModality(Qt::ApplicationModal);
    const int code = m_panel->exec();
    if (code >= AlertFirstButtonReturn)
        return code;
    // Closed without a button (Escape): the second button, as cancel, when there is one.
    return m_second && !m_second->text().isEmpty() ? AlertSecondButtonReturn : AlertFirstButtonReturn;
}

void AlertPanel::setSheetDidEnd(DidEnd didEnd, void* contextInfo)
{
    m_sheetDidEnd = std::move(didEnd);
    m_sheetContext = contextInfo;
}

void AlertPanel::clearSheetSession()
{
    m_session.reset();
}

// The callback is stored before the session is made, so it is in place for the first click.
void AlertPanel::beginSheetModalForWindow(QWidget* window, DidEnd didEnd, void* contextInfo)
{
    buildFromFields();
    setSheetDidEnd(std::move(didEnd), contextInfo);
    m_session = std::make_unique<ModalSession>(m_panel.data(), window, nullptr);
}

void AlertPanel::didEndAlert(QWidget* alertWindow, int returnCode, void* contextInfo)
{
    if (alertWindow)
        alertWindow->hide();
    m_session.reset();
    // The callback is moved out and the members are cleared before it is called, so it may begin
    // another sheet on this panel without the new sheet's callback being wiped here. Nothing in
    // the panel is touched after the call.
    DidEnd didEnd = std::move(m_sheetDidEnd);
    m_sheetDidEnd = nullptr;
    m_sheetContext = nullptr;
    if (didEnd)
        didEnd(returnCode, contextInfo);
}

// The checkbox and the help button leave the alert up. Any other button ends it: through
// didEndAlert() while a sheet session exists, otherwise through done(), whose code exec() returns
// in runModal().
void AlertPanel::buttonPressed(QAbstractButton* sender)
{
    if (sender && sender == m_suppression)
        return;
    if (sender && sender == m_help)
        return;
    const int code = returnCodeOf(sender);
    if (m_session) {
        didEndAlert(m_panel.data(), code, m_sheetContext);
        return;
    }
    m_panel->done(code);
}

} // namespace AppKit
