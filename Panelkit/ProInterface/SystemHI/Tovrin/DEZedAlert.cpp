/*
 * Builds an alert panel whose size and widget positions are computed from metrics of three styles,
 * and which can be silenced by a user default. install() registers the forms and puts this class
 * in the place of the factory's alert class. buildAlertStyle() runs the base class's build first,
 * then sets the button texts, derives the width from the buttons, the text heights from that width
 * and the panel height from the texts, and only then places the widgets; each step reads the
 * result of the one before. Extra state per alert lives in a map keyed by the alert's address.
 * When its defaults key is set to true, modal and sheet runs answer the stored return code without
 * showing anything.
 */
#include "DEZedAlert.h"

#include "DEZedJumperBundle.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedBox.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedWindow.h>

#include <AppKit/FormRegistry.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/UserDefaults.h>

#include <CoreServices/DebugAssert.h>

#include "ui_NSAlertPanel.h"
#include "ui_NSAlertPanelAquaCongruency.h"
#include "ui_NSAlertPanelClassicLarge.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{

constexpr double kIconSide = 64;
// The least width given to a text field, even where the content leaves less room.
constexpr double kNarrowestTextField = 242;
constexpr double kProHelpSide = 17;

enum class MetricStyle { Professional, Aqua, LargeGray };

// Large gray is a special case of the Aqua metrics, so it is asked for only once those are in use.
MetricStyle metricStyle()
{
    if (!DEZedAlert::_useAquaMetricsLayout())
        return MetricStyle::Professional;
    return DEZedAlert::_useLargeGrayMetricsLayout() ? MetricStyle::LargeGray : MetricStyle::Aqua;
}

// Picks one of three values, in the order professional, Aqua, large gray; the metrics below are
// all given in this order. With byStyle(14, 19, 14), only the Aqua style gets 19.
double byStyle(double professional, double aqua, double largeGray)
{
    switch (metricStyle()) {
    case MetricStyle::Professional:
        return professional;
    case MetricStyle::Aqua:
        return aqua;
    case MetricStyle::LargeGray:
        break;
    }
    return largeGray;
}

// Answers a reference to the pointer itself, so that _DEZedAlertNewExtras() can create the map on
// first use. A null pointer means that no alert has had extras yet.
std::map<const DEZedAlert*, DEZedAlertExtras*>*& extrasMap()
{
    static std::map<const DEZedAlert*, DEZedAlertExtras*>* map = nullptr;
    return map;
}

// The Form object is only a temporary that runs setupUi(); the widgets it creates belong to the
// dialog and outlive it. A widget that is not a QDialog is left as it is.
template <class Form> void registerForm(const char* name)
{
    AppKit::FormRegistry::registerForm(
        QString::fromLatin1(PanelkitBundleFolder), QString::fromLatin1(name), [](QWidget* widget) {
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                Form().setupUi(dialog);
        });
}

// A button takes part in the layout by having a text, not by being visible, so texts must be set
// before anything is measured.
bool present(const QPushButton* button)
{
    return button && !button->text().isEmpty();
}

// Frames are reckoned from the bottom left of the content, as the metrics are; the panel's
// widgets are placed from its top left.
void place(QWidget* widget, double x, double y, double width, double height, double contentHeight)
{
    // For example, with a content height of 200, a frame at y 20 that is 30 high gets its top at
    // 200 - (20 + 30) = 150. A null widget is skipped, so callers may pass optional ones
    // unchecked.
    if (widget)
        widget->setGeometry(qRound(x), qRound(contentHeight - (y + height)), qRound(width), qRound(height));
}

// Also resizes the button to its size hint, so measuring changes the widget, even when called from
// a const method. A missing button counts as 0 wide.
double fittedWidth(QPushButton* button)
{
    if (!button)
        return 0;
    button->resize(button->sizeHint());
    return button->width();
}

} // namespace

// Meant for an alert without extras: an existing entry would be overwritten and its extras not
// freed. _DEZedAlertGetExtras() looks for an entry first.
DEZedAlertExtras* _DEZedAlertNewExtras(const DEZedAlert* alert)
{
    auto*& map = extrasMap();
    if (!map)
        map = new std::map<const DEZedAlert*, DEZedAlertExtras*>;
    auto* extras = new DEZedAlertExtras;
    (*map)[alert] = extras;
    return extras;
}

// Never answers null, because extras are created for an alert that has none. Callers can therefore
// use the result unchecked.
DEZedAlertExtras* _DEZedAlertGetExtras(const DEZedAlert* alert)
{
    auto* map = extrasMap();
    if (map)
        if (const auto it = map->find(alert); it != map->end())
            return it->second;
    return _DEZedAlertNewExtras(alert);
}

// Does nothing for an alert without extras. The entry has to go with its alert, since the key is
// only an address: a later alert allocated at the same place would otherwise take over the old
// defaults key and return code.
void _DEZedAlertFreeExtras(const DEZedAlert* alert)
{
    auto* map = extrasMap();
    if (!map)
        return;
    const auto it = map->find(alert);
    if (it == map->end())
        return;
    delete it->second;
    map->erase(it);
}

_DEZedAlertCustomGlassButtonCell::_DEZedAlertCustomGlassButtonCell()
{
    setProButtonType(ProHelpButton);
    _setGlassButtonType(74, 0, 0);
}

// The theme value is set after the base class has filled the key, so that the 0 stands whatever
// the base put there.
void _DEZedAlertCustomGlassButtonCell::updateRenditionKey(
    RenditionKey& key, bool* getFocus, void* userInfo) const
{
    DEZedButtonCell::updateRenditionKey(key, getFocus, userInfo);
    key.setThemeValue(0);
}

// The three names must match what the jumper makes of a registered form: "NSAlertPanel" alone or
// with the suffix "ClassicLarge" or "AquaCongruency". Only the plain name is registered with the
// jumper, which adds the suffix at lookup.
void DEZedAlert::install()
{
    registerForm<Ui::NSAlertPanel>("NSAlertPanel");
    registerForm<Ui::NSAlertPanelClassicLarge>("NSAlertPanelClassicLarge");
    registerForm<Ui::NSAlertPanelAquaCongruency>("NSAlertPanelAquaCongruency");
    ProSystemPanels::_appKitJumperBundle()->jumpResource(
        QStringLiteral("NSAlertPanel"), QStringLiteral("nib"));
    Tessakit::proPoseAsClass(
        AppKit::PanelFactory::AlertClassName, [] { return std::make_shared<DEZedAlert>(); });
}

DEZedAlert::DEZedAlert() = default;

DEZedAlert::~DEZedAlert()
{
    _DEZedAlertFreeExtras(this);
}

void DEZedAlert::init()
{
    AppKit::AlertPanel::init();
    _DEZedAlertGetExtras(this);
    // Under the Aqua metrics the informative text changes to the system font but keeps its point
    // size.
    if (_useAquaMetricsLayout() && informativeField())
        informativeField()->setFont(DEZedFont::systemFontOfSize(informativeField()->font().pointSizeF()));
}

// Clears any informative text that came with the form. An empty field counts as 0 high in
// _sizeTextField(), so an alert without such text reserves no room for it.
void DEZedAlert::awakeFromNib()
{
    setInformativeText(QString());
    _configureHelpButton();
}

// Decided on the first call and kept for the process, so later changes of the look do not alter
// the metrics in use.
bool DEZedAlert::_useAquaMetricsLayout()
{
    static const bool aqua
        = Tessakit::lookCongruencyForObject(nullptr) == 1 || Tessakit::shouldDisableProSystemPanels();
    return aqua;
}

// Implies the Aqua metrics, and is likewise decided once. The look is compared by the address of
// its record.
bool DEZedAlert::_useLargeGrayMetricsLayout()
{
    static const bool gray = _useAquaMetricsLayout()
        && Tessakit::currentSystemThemeLook() == Tessakit::themeLookRecord(DEZedGrayLook);
    return gray;
}

bool DEZedAlert::_debugLayout()
{
    static const bool debug = Tessakit::boolForDefaultsKey(QStringLiteral("DEZedAlert.debugLayout"));
    return debug;
}

// A width of the window frame, not of the content. _requiredContentWidth() converts it and uses it
// as a lower limit.
double DEZedAlert::_desiredFrameWidth() const
{
    return byStyle(344, 418, 418);
}
// Besides placing the message, half of this, rounded up, serves as the space around the icon and
// beside the help button: 7 for a margin of 14, 10 for 19.
double DEZedAlert::_messageTopMargin() const
{
    return byStyle(14, 19, 14);
}
double DEZedAlert::_messageToInfoMargin() const
{
    return byStyle(7, 10, 8);
}
// Equals the top margin except in the large gray style, which gives 14 and 19 for the other two.
double DEZedAlert::_iconToTextMargin() const
{
    return byStyle(_messageTopMargin(), _messageTopMargin(), 16);
}
double DEZedAlert::_infoToSeparatorMargin() const
{
    return byStyle(14, 0, 0);
}
double DEZedAlert::_minButtonWidth() const
{
    return byStyle(49, 90, 72);
}
double DEZedAlert::_rightInterButtonWidth() const
{
    return byStyle(7, 10, 7);
}
double DEZedAlert::_minCenterInterButtonWidth() const
{
    return byStyle(21, 36, 25);
}

QList<QPushButton*> DEZedAlert::_buttons() const
{
    QList<QPushButton*> buttons;
    for (QPushButton* button : { firstButton(), secondButton(), thirdButton() })
        if (present(button))
            buttons << button;
    return buttons;
}

long DEZedAlert::_buttonCount() const
{
    return _buttons().size();
}

// Finds the first box among the panel's direct children; boxes nested deeper are not considered.
// Null when there is no panel or no such box.
QWidget* DEZedAlert::_separator() const
{
    if (!panel())
        return nullptr;
    for (QObject* child : panel()->children())
        if (auto* box = dynamic_cast<DEZedBox*>(child))
            return box;
    return nullptr;
}

// Runs when the form has loaded, before any layout, because the width and position computations
// read the help button's current size.
void DEZedAlert::_configureHelpButton()
{
    QPushButton* help = helpButton();
    if (!help)
        return;
    auto cell = std::make_shared<_DEZedAlertCustomGlassButtonCell>();
    // The extras share ownership of the cell, which keeps it alive after this method returns.
    _DEZedAlertGetExtras(this)->helpCell = cell;
    if (_useAquaMetricsLayout()) {
        cell->setControlSize(DEZedButtonCell::MiniControlSize);
        QFont mini = help->font();
        mini.setPointSizeF(9);
        help->setFont(mini);
        // A round glyph button: as tall as its text, as wide as tall.
        const int side = help->sizeHint().height();
        help->resize(side, side);
    } else {
        help->resize(int(kProHelpSide), int(kProHelpSide));
    }
}

// A null pixmap unless layout debugging is on. The bundle comes from the real class lookup, so a
// bundle registered for this class with the jumper is passed over.
QPixmap DEZedAlert::_debugImage() const
{
    if (!_debugLayout())
        return {};
    const auto bundle = DEZedJumperBundle::realBundleForClass(QStringLiteral("ProSystemPanels"));
    const auto image = AppKit::Image::imageNamed(QStringLiteral("DEZedAlertLayoutDebugImage"), bundle.get());
    return QPixmap::fromImage(image.picture());
}

// A defaults key alone is enough to ask for the checkbox, so setDontWarnDefaultsKey() must come
// before buildAlertStyle() for it to appear.
bool DEZedAlert::hasCheckbox() const
{
    const DEZedAlertExtras* extras = _DEZedAlertGetExtras(this);
    return extras->hasDefaultsKey || showsSuppressionButton();
}

// The first button counts even without a text; the other two only when they have one. Each counts
// at least the minimum: in the professional style, buttons that fit in 40 and 60 add up to 49 + 60
// = 109. As a side effect every counted button is resized to its size hint.
double DEZedAlert::_widthOfButtons() const
{
    const double minimum = _minButtonWidth();
    double width = std::max(fittedWidth(firstButton()), minimum);
    if (present(thirdButton()))
        width += std::max(fittedWidth(thirdButton()), minimum);
    if (present(secondButton()))
        width += std::max(fittedWidth(secondButton()), minimum);
    return width;
}

double DEZedAlert::_requiredContentWidth() const
{
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(panel());
    const bool help = showsHelp() && helpButton();
    const bool checkbox = hasCheckbox() && suppressionButton();
    double w = margins.left + _widthOfButtons() + margins.right;
    // The centre gap parts the right-hand buttons from whatever stands on the left, so it is added
    // once, however many of the three are there.
    if (present(secondButton()) || help || checkbox)
        w += _minCenterInterButtonWidth();
    if (present(thirdButton()))
        w += _rightInterButtonWidth();
    if (help)
        w += helpButton()->width() + std::ceil(_messageTopMargin() / 2);
    // Uses the checkbox's current width, so it must have been sized to its title before.
    if (checkbox) {
        w += suppressionButton()->width() + (help ? 1 : 3);
        if (_buttonCount() > 2)
            w -= 9;
    }
    // The desired width is turned from frame to content width first, so that like is compared with
    // like. It sets the minimum; only a wide row of buttons makes the panel wider.
    const QRectF frame(0, 0, _desiredFrameWidth(), panel() ? panel()->height() : 0);
    return std::max(w, DEZedWindow::contentRectForFrameRect(frame).width());
}

// The taller of the icon block and the text block decides. In the professional style the icon
// block is 7 + 64 + 7 = 78. A message 16 high with 26 of informative text needs 14 + 16 + 7 + 26 +
// 14 = 77, so the icon decides; with 39 of informative text the sum is 90 and the text decides.
double DEZedAlert::_requiredContentHeightGivenMessageHeight(double messageHeight, double infoHeight) const
{
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(panel());
    const double half = std::ceil(_messageTopMargin() / 2);
    const double iconBlock = half + kIconSide + half;
    const double textBlock = _messageTopMargin() + messageHeight + _messageToInfoMargin() + infoHeight
        + _infoToSeparatorMargin();
    const double h = std::max(textBlock, iconBlock);
    const double buttonHeight = firstButton() ? firstButton()->sizeHint().height() : 0;
    if (metricStyle() == MetricStyle::LargeGray)
        return margins.bottom + (h + 10) + buttonHeight;
    // Continuing with 78 and a button 20 high, this gives the bottom margin + (78 + 1 + 7) + 16,
    // that is 102 above the margin.
    return margins.bottom + (h + 1 + half) + (buttonHeight - 4);
}

// Resizes the field and answers the same size unrounded. With a content width of 344, side margins
// of 20 and the professional style, 344 - (20 + 64 + 14 + 20) = 226 is available: the height is
// measured at 226, while the field becomes 242 wide.
QSizeF DEZedAlert::_sizeTextField(QLabel* field, double contentWidth) const
{
    if (!field)
        return {};
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(panel());
    const double available = contentWidth - (margins.left + kIconSide + _iconToTextMargin() + margins.right);
    // Measured at the available width, even where the field is then made wider.
    const double height = field->text().isEmpty() ? 0 : field->heightForWidth(qRound(available));
    const double width = available <= kNarrowestTextField ? kNarrowestTextField : available;
    // heightForWidth() may answer -1 when it has no height to give, so negative heights are raised
    // to 0.
    field->resize(qRound(width), qRound(std::max(height, 0.0)));
    return { width, std::max(height, 0.0) };
}

// Places the first button at the right with the third to its left, and starts from the left margin
// with the help button, the second button and the checkbox. The panel must already have its final
// height, since frames are turned over against it.
void DEZedAlert::_layoutButtons(long)
{
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(panel());
    QPushButton* first = firstButton();
    if (!first)
        return;
    fittedWidth(first);
    if (present(secondButton()) || present(thirdButton()))
        fittedWidth(secondButton());
    if (present(thirdButton()))
        fittedWidth(thirdButton());
    const double H = panel()->height();
    const double y = margins.bottom;
    // The first button's height is used for all three, so that the row is even.
    const double h = first->height();
    const double W = _requiredContentWidth();
    const double gap = _rightInterButtonWidth();
    const double minimum = _minButtonWidth();

    const double w1 = std::max<double>(first->width(), minimum);
    // With a content width of 344, a right margin of 20 and a button 60 wide, x is 344 - 80 + 1 =
    // 265.
    const double x1 = W - (margins.right + w1) + 1;
    place(first, x1, y, w1, h, H);
    if (present(thirdButton())) {
        const double w3 = std::max<double>(thirdButton()->width(), minimum);
        // Continuing with 265, a third button 60 wide and a gap of 7 start at 265 - 67 + 2 = 200
        // and end at 260, which leaves 5 between the frames.
        place(thirdButton(), x1 - (w3 + gap) + 2, y, w3, h, H);
    }
    const bool help = showsHelp() && helpButton();
    double secondRight = 0;
    if (present(secondButton())) {
        const double w2 = std::max<double>(secondButton()->width(), minimum);
        // Follows the help button when there is one; otherwise it starts just outside the left
        // margin.
        const double x2 = help ? margins.left + helpButton()->width() + 4 : margins.left - 1;
        place(secondButton(), x2, y, w2, h, H);
        secondRight = x2 + w2;
    }
    if (help)
        place(helpButton(), margins.left - 1, y + 1, helpButton()->width(), helpButton()->height(), H);
    if (hasCheckbox() && suppressionButton()) {
        QAbstractButton* checkbox = suppressionButton();
        double cy = y + 2;
        // Tested before the Aqua metrics, because those are also in use when the system panels are
        // disabled; in the other order this case would never be reached.
        if (Tessakit::shouldDisableProSystemPanels())
            cy = y + 5;
        else if (_useAquaMetricsLayout())
            cy = y + 4;
        double cx = margins.left - 2;
        // The checkbox goes right of the second button, else right of the help button, else to the
        // left margin.
        if (present(secondButton()))
            cx = secondRight + 4;
        else if (help)
            cx = margins.left - 1 + helpButton()->width() + 4;
        place(checkbox, cx, cy, checkbox->width(), checkbox->height(), H);
    }
}

long DEZedAlert::buildAlertStyle(AppKit::AlertStyle style, const QString& title, const QString& message,
    const QString& first, const QString& second, const QString& third, bool oldStyle)
{
    const bool checkbox = hasCheckbox();
    // Created before the base class builds the alert, so that the base already finds a suppression
    // button. The panel is its parent and owns it.
    if (checkbox && !suppressionButton()) {
        auto* button = new DEZedButton(panel());
        setSuppressionButton(button);
    }
    const long result
        = AppKit::AlertPanel::buildAlertStyle(style, title, message, first, second, third, oldStyle);

    if (checkbox) {
        if (auto* button = dynamic_cast<DEZedButton*>(suppressionButton())) {
            button->cell().setProButtonType(DEZedButtonCell::ProSwitchButton);
            // A title that is already set is kept; only an empty one gets the localized default.
            button->setText(button->text().isEmpty()
                    ? _TessakitString(QStringLiteral("Tessakit"), QStringLiteral("TQDontWarnAgain"))
                    : button->text());
            if (Tessakit::lookCongruencyForObject(button) == 1) {
                button->cell().setControlSize(DEZedButtonCell::MiniControlSize);
            } else if (Tessakit::shouldDisableProSystemPanels()) {
                button->cell().setFont(DEZedFont::systemFontOfSize(11));
            } else {
                QFont bold = DEZedFont::systemFontOfSize(9);
                bold.setBold(true);
                button->cell().setFont(bold);
            }
            // The font and size set on the cell reach the button here, and only then is it fitted.
            // The layout below reads the resulting width.
            button->updateFromCell();
            button->sizeToFit();
            button->setVisible(true);
        }
    }

    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(panel());
    QWidget* separator = _separator();
    long count = 3;
    if (second.isNull())
        --count;
    if (third.isNull())
        --count;

    if (_debugLayout()) {
        setIcon(_debugImage());
        for (QLabel* field : { messageField(), informativeField() })
            if (field)
                field->setFrameShape(QFrame::Box);
    }

    // Runs before any measuring, because present() goes by the text. A null or empty title hides
    // its button and leaves it out of the width.
    for (const auto& [button, text] : { std::pair { firstButton(), first },
             std::pair { secondButton(), second }, std::pair { thirdButton(), third } })
        if (button) {
            button->setText(text);
            button->setVisible(!text.isEmpty());
        }
    if (helpButton())
        helpButton()->setVisible(showsHelp());

    const double W = _requiredContentWidth();
    const QSizeF messageSize = _sizeTextField(messageField(), W);
    const QSizeF infoSize = _sizeTextField(informativeField(), W);
    const double H = _requiredContentHeightGivenMessageHeight(messageSize.height(), infoSize.height());
    // Must come before _layoutButtons(), which reads the panel's height to place its row.
    panel()->setFixedSize(qRound(W), qRound(H));

    place(iconView(), margins.left, H - (margins.top + kIconSide), kIconSide, kIconSide, H);
    const double textX = margins.left + kIconSide + _iconToTextMargin();
    // With a content height of 200, a top margin of 14 and a message 16 high, y is 170, which puts
    // the top of the message at 14. Informative text then starts at 14 + 16 + 7 = 37 from the top.
    const double messageY = H - (messageSize.height() + _messageTopMargin());
    place(messageField(), textX, messageY, messageSize.width(), messageSize.height(), H);
    place(informativeField(), textX, messageY - (infoSize.height() + _messageToInfoMargin()),
        infoSize.width(), infoSize.height(), H);
    if (messageField())
        messageField()->setVisible(true);
    if (informativeField())
        informativeField()->setVisible(true);

    _layoutButtons(count);

    if (separator && firstButton()) {
        // Reads the first button's height after _layoutButtons() has set it, so that the line lies
        // above the row.
        const double y = margins.bottom + firstButton()->height() + (_useAquaMetricsLayout() ? 10 : 1);
        place(separator, margins.left, y, W - (margins.left + margins.right), separator->height(), H);
    }
    panel()->update();
    return result;
}

void DEZedAlert::setDontWarnDefaultsKey(const QString& key, qint64 defaultReturnCode)
{
    if (key.isEmpty())
        DebugAssert(
            'Tsak', "Tessakit: [defaultsKey length] > 0", "ProInterface/SystemHI/Tovrin/DEZedAlert", 564);
    setDontWarnMessage(_TessakitString(QStringLiteral("Tessakit"), QStringLiteral("TQDontWarnAgain")));
    DEZedAlertExtras* extras = _DEZedAlertGetExtras(this);
    extras->defaultReturnCode = defaultReturnCode;
    // The return code above is replaced on each call, even when the key stays the same.
    if (!extras->hasDefaultsKey || extras->defaultsKey != key) {
        extras->defaultsKey = key;
        extras->hasDefaultsKey = true;
    }
}

// True once the default under the alert's key is true, which is the value buttonPressed() stores
// when the checkbox is ticked. Without a key the alert is always shown.
bool DEZedAlert::skips() const
{
    const DEZedAlertExtras* extras = _DEZedAlertGetExtras(this);
    return !extras->defaultsKey.isEmpty()
        && Foundation::UserDefaults::standardUserDefaults().boolForKey(extras->defaultsKey);
}

int DEZedAlert::runModal()
{
    if (skips())
        return int(_DEZedAlertGetExtras(this)->defaultReturnCode);
    return AppKit::AlertPanel::runModal();
}

void DEZedAlert::beginSheetModalForWindow(QWidget* window, DidEnd didEnd, void* contextInfo)
{
    if (skips()) {
        skipSheetWithDelegate(std::move(didEnd), contextInfo);
        return;
    }
    AppKit::AlertPanel::beginSheetModalForWindow(window, std::move(didEnd), contextInfo);
}

// Ends the sheet as if it had been answered with the stored code, without opening it. The callback
// is stored first because didEndAlert() does not receive it as an argument.
void DEZedAlert::skipSheetWithDelegate(DidEnd didEnd, void* contextInfo)
{
    setSheetDidEnd(std::move(didEnd), contextInfo);
    clearSheetSession();
    didEndAlert(nullptr, int(_DEZedAlertGetExtras(this)->defaultReturnCode), contextInfo);
}

void DEZedAlert::buttonPressed(QAbstractButton* sender)
{
    // A click on the checkbox is no answer to the alert, so it never reaches the base class. The
    // null check keeps a null sender from matching a missing checkbox.
    if (sender && sender == suppressionButton()) {
        const DEZedAlertExtras* extras = _DEZedAlertGetExtras(this);
        if (!extras->defaultsKey.isEmpty()) {
            auto& defaults = Foundation::UserDefaults::standardUserDefaults();
            // Saved at the click and not when the alert ends, so the choice stands whichever
            // button is pressed afterwards. Unticking stores false, and the alert is shown again
            // next time.
            defaults.setBool(sender->isChecked(), extras->defaultsKey);
            defaults.synchronize();
        }
        return;
    }
    AppKit::AlertPanel::buttonPressed(sender);
}
