/*
 * Ties a start button, a gain slider and an on-selection button to the shared previewer. User
 * input goes to the previewer, and its notifications come back to set the widgets, so they also
 * follow changes made elsewhere. The slider works in decibels and the previewer in fader
 * positions, so gains are converted on each crossing. During a drag a heads-up tooltip replaces
 * the slider's ordinary one: the first setGain from the slider makes it, and sliderTouched closes
 * it on release.
 */
#include "PreviewUI.h"

#include "LoopHUDToolTip.h"
#include "Preview.h"
#include "ui_PreviewUI.h"

#include <NumericUtilities.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/NumberFormatter.h>
#include <Foundation/Bundle.h>
#include <Foundation/FileManager.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedViewModule.h>

#include <QHBoxLayout>
#include <QPushButton>

namespace
{
const QString kFormName = QStringLiteral("PreviewUI");
// Three patterns, for positive, zero and negative values: 0.5 shows as 0.50, and 0 as a bare 0.
// The value shown is the fader position, not decibels.
const QString kHUDFormat = QStringLiteral("##0.00;0;-##0.00");

void registerForm()
{
    // The static's initialiser runs once, so the form is registered once however many panels are
    // made.
    static const bool registered = [] {
        DEZedViewModule::registerForm(kFormName, [](QWidget* widget) {
            Ui::PreviewUI form;
            form.setupUi(widget);
        });
        return true;
    }();
    (void)registered;
}
} // namespace

PreviewUI::PreviewUI(QWidget* parent)
    : QWidget(parent)
{
    // Must come before setUpForm, which finds the form by this name.
    registerForm();
    m_mainView = new QWidget(this);
    DEZedViewModule::setUpForm(kFormName, m_mainView);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mainView);
    // The form object was local to the registered builder, so the widgets are looked up by object
    // name. The names must match the form, since the pointers are used unchecked.
    m_startButton = m_mainView->findChild<QPushButton*>(QStringLiteral("startButton"));
    m_gainSlider = m_mainView->findChild<DoubleClickableProSlider*>(QStringLiteral("gainSlider"));
    m_playsPreviewsOnSelectionButton
        = m_mainView->findChild<DEZedButton*>(QStringLiteral("playsPreviewsOnSelectionButton"));
    connect(m_startButton, &QPushButton::clicked, this, [this] { toggleStopStart(); });
    m_gainSlider->setTarget(this);
    m_gainSlider->setAction(QStringLiteral("setGain:"));
    connect(m_playsPreviewsOnSelectionButton, &QAbstractButton::clicked, this,
        [this] { togglePlaysPreviewOnSelection(m_playsPreviewsOnSelectionButton); });
    // Comes last because it fills in the widgets found above.
    awakeFromNib();
}

PreviewUI::~PreviewUI()
{
    // The callbacks capture this, so they must be gone before the panel is.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_sliderValueToolTip)
        m_sliderValueToolTip->close();
}

void PreviewUI::awakeFromNib()
{
    // Null when the program is already terminating, which is why later uses test it.
    m_preview = Preview::sharedPreview();
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.addObserver(
        this, kPreviewStartedNotification, nullptr, [this](const auto&) { previewDidStart(); });
    center.addObserver(this, kPreviewStoppedNotification, nullptr, [this](const auto&) { previewDidStop(); });
    center.addObserver(
        this, kPreviewFileNodeChangedNotification, nullptr, [this](const auto&) { previewFileChanged(); });
    center.addObserver(this, kPreviewGainInfoChangedNotification, nullptr,
        [this](const Foundation::Notification& note) { gainDidChange(note.userInfo()); });
    center.addObserver(
        this, kPreviewDidBecomeEnabledNotification, nullptr, [this](const auto&) { enableButtons(); });
    center.addObserver(
        this, kPreviewDidBecomeDisabledNotification, nullptr, [this](const auto&) { disableButtons(); });

    if (m_preview) {
        m_gainSlider->setMinValue(FaderPositionToDecibels(m_preview->minimumGain()));
        m_gainSlider->setMaxValue(FaderPositionToDecibels(m_preview->maximumGain()));
    }
    // Read from the stored value, so the slider is set even without a previewer; Preview::setGain
    // keeps the two equal.
    m_gainSlider->setDoubleValue(FaderPositionToDecibels(ZodiZerivazeriz::floatForKey(kPreviewVolumeKey)));
    m_gainSlider->setToolTip(sliderToolTipText());
    m_gainSlider->setDefaultValue(FaderPositionToDecibels(ZodiZerivazeriz::floatForKey(kDefaultRowGainKey)));
    m_playsPreviewsOnSelectionButton->setState(Preview::playsPreviewOnSelection() ? 1 : 0);
    // A file chosen before this panel existed was announced too early for it, so the start button
    // is set from the present state.
    previewFileChanged();
}

QString PreviewUI::sliderToolTipText() const
{
    const auto bundle
        = Foundation::Bundle::bundleWithIdentifierOrMain(QStringLiteral("org.loopwright.LoopUI"));
    const QString format = bundle
        ? bundle->localizedStringForKey(QStringLiteral("PreviewVolumeToolTip"), QString())
        : QString();
    // The text gives the fader position, converted back from the slider's decibels. Without a
    // bundle the format is empty, and so is the tooltip.
    const double gain = DecibelsToFaderPosition(float(m_gainSlider->doubleValue()));
    return QString::asprintf(format.toUtf8().constData(), gain);
}

// The slider's action arrives here, since the constructor made the panel its target; the buttons
// use Qt signals instead. The sender is passed on because setGain tells a slider movement by it.
// Unknown selectors do nothing.
void PreviewUI::performAction(const QString& selector, void* sender)
{
    if (selector == QLatin1String("toggleStopStart:"))
        toggleStopStart();
    else if (selector == QLatin1String("setGain:"))
        setGain(sender);
    else if (selector == QLatin1String("toggleMute:"))
        toggleMute();
    else if (selector == QLatin1String("togglePlaysPreviewOnSelection:"))
        togglePlaysPreviewOnSelection(m_playsPreviewsOnSelectionButton);
}

void PreviewUI::toggleStopStart()
{
    // Sends the slider's gain before playback starts. With the panel as sender, setGain returns
    // before it would show the heads-up tooltip.
    setGain(this);
    if (m_preview)
        m_preview->togglePreviewStopStart();
}

void PreviewUI::setGain(void* sender)
{
    const float gain = DecibelsToFaderPosition(float(m_gainSlider->doubleValue()));
    // The previewer answers with a gain notification, so gainDidChange runs as part of this call.
    if (m_preview)
        m_preview->setGain(gain);
    // While the knob is dragged the slider's cell sends the action.
    if (sender != static_cast<DEZedSlider*>(m_gainSlider) && sender != &m_gainSlider->cell())
        return;
    // The first action of a drag makes the tooltip window; later ones only change its value and
    // place.
    if (m_sliderValueToolTip)
        updateSpecialToolTipNearSlider(m_gainSlider, gain);
    else
        showSpecialToolTipNearSlider(m_gainSlider, gain, kHUDFormat);
}

void PreviewUI::toggleMute()
{
    if (m_preview)
        m_preview->setMuted(!m_preview->isMuted());
}

void PreviewUI::togglePlaysPreviewOnSelection(DEZedButton* sender)
{
    // State 1 is on; any other state stores false.
    Preview::setPlaysPreviewOnSelection(sender->state() == 1);
}

// The touch itself shows nothing: the tooltip waits for the first setGain, so a release without
// one finds nothing to clear.
void PreviewUI::sliderTouched(const QString&, bool touched)
{
    // Qt has no run-loop modes to wait for the drag's end in; the release itself ends it.
    if (!touched && m_sliderValueToolTip)
        clearSpecialToolTip();
}

void PreviewUI::showSpecialToolTipNearSlider(DEZedSlider* slider, float initialValue, const QString& format)
{
    // Emptied so that two tooltips do not show at once; clearSpecialToolTip puts the text back.
    slider->setToolTip(QString());
    m_sliderValueToolTip = std::make_shared<LoopHUDToolTip>();
    auto formatter = std::make_shared<AppKit::NumberFormatter>();
    formatter->setFormat(format);
    m_sliderValueToolTip->setFormatter(formatter);
    // Value and place are set before the window is shown, so it does not appear empty or elsewhere
    // first.
    updateSpecialToolTipNearSlider(slider, initialValue);
    m_sliderValueToolTip->showWindow();
}

void PreviewUI::updateSpecialToolTipNearSlider(DEZedSlider* slider, float newValue)
{
    m_sliderValueToolTip->setObjectValue(double(newValue));
    const QRect knob = slider->knobRect();
    // The window's lower left corner goes to the knob's far corner raised by the slider's height:
    // above the slider, beside the knob. Qt places a window by its upper left corner.
    const QPoint corner = slider->mapToGlobal(QPoint(knob.x() + knob.width(), knob.y() + knob.height()));
    const int tipHeight = m_sliderValueToolTip->window() ? m_sliderValueToolTip->window()->height() : 0;
    // With the corner at y 520, a slider 20 high and a tip 30 high, the tip's top goes to 470 and
    // its bottom edge to 500.
    m_sliderValueToolTip->setPosition(QPointF(corner.x(), corner.y() - slider->height() - tipHeight));
}

void PreviewUI::clearSpecialToolTip()
{
    if (m_sliderValueToolTip) {
        m_sliderValueToolTip->close();
        // The null pointer is how setGain and gainDidChange know that no drag is shown.
        m_sliderValueToolTip.reset();
    }
    m_gainSlider->setToolTip(sliderToolTipText());
}

// setChecked does not emit clicked, so following the previewer here cannot toggle it again.
void PreviewUI::previewDidStart()
{
    m_startButton->setChecked(true);
    m_startButton->update();
}

void PreviewUI::previewDidStop()
{
    m_startButton->setChecked(false);
    m_startButton->update();
}

void PreviewUI::enableButtons()
{
    // The button may be on while the previewer is not enabled: with a file chosen but no document
    // open, isEnabled is false, yet the button stays usable as long as the file exists.
    const bool noFile = !m_preview
        || (!m_preview->isEnabled()
            && (m_preview->filePath().isEmpty()
                || !Foundation::FileManager::defaultManager().fileExistsAtPath(m_preview->filePath())));
    m_startButton->setEnabled(!noFile);
    m_startButton->update();
}

void PreviewUI::disableButtons()
{
    m_startButton->setEnabled(false);
    m_startButton->update();
}

// Goes by the node, so a path kept without one turns the button off.
void PreviewUI::previewFileChanged()
{
    if (m_preview && m_preview->fileNode())
        enableButtons();
    else
        disableButtons();
}

// Runs for the panel's own changes too; the slider then gets its value back after a trip through
// fader positions. The mute entry is not used.
void PreviewUI::gainDidChange(const QVariantMap& info)
{
    // The limits are fader positions like the gain; the slider works in decibels.
    m_gainSlider->setMinValue(FaderPositionToDecibels(info.value(QStringLiteral("Minimum Gain")).toFloat()));
    m_gainSlider->setMaxValue(FaderPositionToDecibels(info.value(QStringLiteral("Maximum Gain")).toFloat()));
    m_gainSlider->setDoubleValue(
        FaderPositionToDecibels(info.value(QStringLiteral("Current Gain")).toFloat()));
    // During a drag the heads-up tooltip shows the gain; the ordinary one comes back on release.
    if (!m_sliderValueToolTip)
        m_gainSlider->setToolTip(sliderToolTipText());
}
