// The preview transport and the preview settings of the tagging window.

#include "KQDocument.h"
#include "KQMainBundle.h"
#include "KQTaggerSettings.h"
#include "KQUIController.h"

#include <AudioSource.h>
#include <BasicTimelineCoordinator.h>
#include <Configuration.h>
#include <DoubleClickableProSlider.h>
#include <Envelope.h>
#include <MTModel.h>
#include <NumericUtilities.h>
#include <OutputBus.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Cell.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>
#include <TimelineMarker.h>

#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include <cmath>
#include <exception>
#include <functional>

namespace
{

const QString kDefaultTempoKey = QStringLiteral("Default Tempo");
const QString kDefaultMasterGainKey = QStringLiteral("Default Master Gain");
const QString kDefaultBaseKeyKey = QStringLiteral("Default Base Key");

// The tempo field's and the gain field's formats.
QString tempoText(float tempo)
{
    return QString::number(double(tempo), 'f', 3);
}
QString gainText(float decibels)
{
    return QString::number(double(decibels), 'f', 2);
}

// A note number 48 to 59 (C to B) as a preview key, where A is 0.
std::int32_t previewKeyForNote(std::int32_t note)
{
    return (note + 3) % 12;
}

// The target of a slider cell's action, living as long as the slider.
class SliderAction : public QObject, public AppKit::ActionTarget
{
public:
    SliderAction(QObject* slider, std::function<void()> action)
        : QObject(slider)
        , m_action(std::move(action))
    {
    }
    void performAction(const QString&, void*) override { m_action(); }

private:
    std::function<void()> m_action;
};

void onSliderAction(DoubleClickableProSlider* slider, const QString& selector, std::function<void()> action)
{
    slider->cell().setTarget(new SliderAction(slider, std::move(action)));
    slider->cell().setAction(selector);
}

// The preview key's names: the model counts from A.
constexpr const char* kPreviewKeys[] = { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };

} // namespace

void KQUIController::connectTransport()
{
    Controls& c = m_controls;
    c.playbackKeyButton->clear();
    for (int key = 0; key < int(std::size(kPreviewKeys)); ++key)
        AppKit::addItemWithTag(
            c.playbackKeyButton, KQLocalizedString(QString::fromLatin1(kPreviewKeys[key])), key);
    c.playButton->setCheckable(true);
    QObject::connect(c.playButton, &QPushButton::clicked, c.playButton, [this] { play(); });
    QObject::connect(c.stopButton, &QPushButton::clicked, c.stopButton, [this] { stop(); });
    QObject::connect(c.playheadToBeginningButton, &QPushButton::clicked, c.playheadToBeginningButton,
        [this] { playheadToBeginning(); });

    c.tempoSlider->setMinValue(ZodiZerivazeriz::floatForKey(QStringLiteral("Minimum Tempo")));
    c.tempoSlider->setMaxValue(ZodiZerivazeriz::floatForKey(QStringLiteral("Maximum Tempo")));
    c.gainSlider->setMinValue(
        DecibelsToFaderPosition(ZodiZerivazeriz::floatForKey(QStringLiteral("Minimum Gain"))));
    c.gainSlider->setMaxValue(
        DecibelsToFaderPosition(ZodiZerivazeriz::floatForKey(QStringLiteral("Maximum Gain"))));
    // A slider's cell sends its action for the user's moves only, not when the window sets it.
    onSliderAction(c.tempoSlider, QStringLiteral("changeTempo:"),
        [this] { changeTempo(static_cast<QAbstractSlider*>(m_controls.tempoSlider)); });
    QObject::connect(c.tempoField, &QLineEdit::editingFinished, c.tempoField, [this] {
        bool ok = false;
        m_controls.tempoField->text().toDouble(&ok);
        if (ok)
            changeTempo(m_controls.tempoField);
    });
    onSliderAction(c.gainSlider, QStringLiteral("changeGain:"),
        [this] { changeGain(static_cast<QAbstractSlider*>(m_controls.gainSlider)); });
    QObject::connect(c.gainField, &QLineEdit::editingFinished, c.gainField, [this] {
        bool ok = false;
        m_controls.gainField->text().toDouble(&ok);
        if (ok)
            changeGain(m_controls.gainField);
    });
    QObject::connect(c.playbackKeyButton, &QComboBox::activated, c.playbackKeyButton,
        [this] { changePlaybackKey(m_controls.playbackKeyButton); });

    // The window's keys: space plays and pauses, return goes to the start (with shift it plays
    // from there), the hidden command switches between the file's and the user's settings.
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* made = new QShortcut(keys, m_window);
        made->setContext(Qt::WindowShortcut);
        QObject::connect(made, &QShortcut::activated, made, std::move(action));
    };
    shortcut(QKeySequence(Qt::Key_Space), [this] {
        if (m_controls.playButton->isEnabled())
            play();
    });
    // Return in a text field confirms the field, as the field itself would (a key sent to it
    // would come back to this shortcut).
    const auto returnToField = [this](int, Qt::KeyboardModifiers) {
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (!field || field->window() != m_window)
            return false;
        if (field->hasAcceptableInput()) {
            emit field->returnPressed();
            emit field->editingFinished();
        }
        return true;
    };
    for (const int key : { int(Qt::Key_Return), int(Qt::Key_Enter) }) {
        shortcut(QKeySequence(key), [this, key, returnToField] {
            if (!returnToField(key, Qt::NoModifier))
                playheadToBeginning();
        });
        shortcut(QKeySequence(int(Qt::SHIFT) | key), [this, key, returnToField] {
            if (returnToField(key, Qt::ShiftModifier))
                return;
            playheadToBeginning();
            if (!m_engineIsPlaying && m_controls.playButton->isEnabled())
                play();
        });
    }
    shortcut(QKeySequence(int(Qt::CTRL) | int(Qt::Key_T)), [this] { switchPlaybackSettings(); });
}

void KQUIController::setPlayButtonState(bool on)
{
    if (m_controls.playButton)
        m_controls.playButton->setChecked(on);
}

void KQUIController::play()
{
    const auto configuration = sharedConfiguration();
    if (m_engineIsPlaying) {
        if (m_coordinator)
            m_coordinator->stopTransportUpdateTimer();
        if (configuration) {
            m_pausedPlayhead = configuration->getDisplayPlayheadLocation();
            configuration->pauseTransport();
        }
        m_engineIsPlaying = false;
        setPlayButtonState(false);
        return;
    }
    // A file another program changed since it was read is heard as it is now.
    showFilesChangedOnDisk(currentFilePaths(), true);
    if (configuration)
        configuration->setPlayheadLocation(m_pausedPlayhead);
    if (m_coordinator)
        m_coordinator->startTransport();
    m_engineIsPlaying = true;
    setPlayButtonState(true);
}

void KQUIController::stop()
{
    if (m_coordinator)
        m_coordinator->stopTransport();
    setPlayButtonState(false);
    m_engineIsPlaying = false;
    playheadToBeginning();
}

void KQUIController::toggleStartStop()
{
    if (m_engineIsPlaying)
        stop();
    else
        play();
}

void KQUIController::setPlayhead(double beats)
{
    if (!(beats > 0.0))
        beats = 0.0;
    if (const auto configuration = sharedConfiguration())
        configuration->setPlayheadLocation(beats);
    if (m_coordinator)
        m_coordinator->setPlayhead(beats);
    m_pausedPlayhead = beats;
}

void KQUIController::playheadToBeginning()
{
    if (const auto configuration = sharedConfiguration())
        configuration->setPlayheadLocation(0.0);
    if (m_coordinator)
        m_coordinator->setPlayhead(0.0);
    m_pausedPlayhead = 0.0;
}

void KQUIController::changeTempo(const KQSender& sender)
{
    float x = float(KQSenderDoubleValue(sender));
    Controls& c = m_controls;
    if (std::holds_alternative<QAbstractSlider*>(sender)) {
        x = std::round(x);
        if (c.tempoField)
            c.tempoField->setText(tempoText(x));
        m_userSetTempo = x;
    } else if (std::holds_alternative<QLineEdit*>(sender)) {
        if (c.tempoSlider)
            c.tempoSlider->setDoubleValue(x);
        m_userSetTempo = x;
    } else if (std::holds_alternative<KQNumber>(sender)) {
        if (c.tempoField)
            c.tempoField->setText(tempoText(x));
        if (c.tempoSlider)
            c.tempoSlider->setDoubleValue(x);
    }
    m_model->setTempo(x);
    ZodiZerivazeriz::setFloat(x, kDefaultTempoKey);
    if (const auto envelope = m_model->tempoEnvelope())
        envelope->setInitialValue(x);
    m_model->updateTempoMap();
    // A one-shot lasts its seconds: in beats it follows the tempo.
    if (m_currentSection)
        loopPreviewOverSection();
    redrawTimeline();
}

void KQUIController::changeGain(const KQSender& sender)
{
    float x = float(KQSenderDoubleValue(sender));
    Controls& c = m_controls;
    if (std::holds_alternative<QAbstractSlider*>(sender)) {
        x = FaderPositionToDecibels(x);
        if (c.gainField)
            c.gainField->setText(gainText(x));
    } else if (std::holds_alternative<QLineEdit*>(sender)) {
        if (c.gainSlider)
            c.gainSlider->setDoubleValue(DecibelsToFaderPosition(x));
    } else if (std::holds_alternative<KQNumber>(sender)) {
        if (c.gainField)
            c.gainField->setText(gainText(x));
        if (c.gainSlider)
            c.gainSlider->setDoubleValue(DecibelsToFaderPosition(x));
    }
    const auto master = m_model->masterOutput();
    if (const auto envelope = master ? master->envelopeForParameterID(0) : nullptr)
        envelope->setInitialValue(x);
    ZodiZerivazeriz::setFloat(x, kDefaultMasterGainKey);
}

void KQUIController::changePlaybackKey(const KQSender& sender)
{
    std::int32_t k = 0;
    if (std::holds_alternative<QComboBox*>(sender)) {
        const std::optional<int> tag = KQSenderTag(sender);
        if (!tag)
            return;
        k = *tag;
        m_userSetKey = k;
        if (k > 12)
            return;
    } else if (std::holds_alternative<KQNumber>(sender)) {
        k = std::int32_t(KQSenderDoubleValue(sender));
        if (k >= 13)
            k = previewKeyForNote(k);
    } else {
        return;
    }
    m_model->setKey(k);
    if (m_controls.playbackKeyButton)
        AppKit::selectItemWithTag(m_controls.playbackKeyButton, k);
    ZodiZerivazeriz::setInt(k, kDefaultBaseKeyKey);
}

void KQUIController::switchPlaybackSettings()
{
    const auto document = taggingDocument();
    if (!document || document->taggingState() != KQDocument::kOneFile)
        return;
    const auto tagger = firstTagger();
    const auto source = tagger ? tagger->audioSource() : nullptr;
    if (!source)
        return;
    const float t = std::floor(source->tempo());
    std::int32_t k = tagger->keyType();
    if (k < 0 || k > 11)
        k = previewKeyForNote(k);
    if (k == m_model->key() && t == m_model->tempo()) {
        changePlaybackKey(KQNumber { double(m_userSetKey) });
        changeTempo(KQNumber { m_userSetTempo });
    } else {
        changePlaybackKey(KQNumber { double(k) });
        changeTempo(KQNumber { t });
    }
}

void KQUIController::redrawTimeline()
{
    if (m_controls.timeline)
        m_controls.timeline->setNeedsDisplay();
}

void KQUIController::observeTransport()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const void* document = taggingDocument().get();
    const auto guarded = [this](const char* method, std::function<void()> handler) {
        // Handlers run from the event loop: nothing they raise may leave it.
        try {
            handler();
        } catch (const std::exception& error) {
            Foundation::AssertionHandler::currentHandler().handleFailureInMethod(
                method, this, __FILE__, __LINE__, QString::fromUtf8(error.what()));
        }
    };
    center.addObserver(this, kBasicMarkerChangeNotification,
        static_cast<const Foundation::Object*>(m_model.get()), [this](const Foundation::Notification& n) {
            const auto object = n.userInfo().value(QStringLiteral("Marker")).value<Foundation::ObjectRef>();
            updateMarker(std::dynamic_pointer_cast<TimelineMarker>(object));
        });
    center.addObserver(
        this, KQTransientAddedNotification, document, [this](const Foundation::Notification& n) {
            updateAddTransient(n.userInfo().value(QStringLiteral("Value")).toInt(),
                n.userInfo().value(QStringLiteral("Type")).toInt());
        });
    center.addObserver(
        this, KQTransientRemovedNotification, document, [this](const Foundation::Notification& n) {
            updateRemoveTransient(n.userInfo().value(QStringLiteral("Value")).toInt());
        });
    center.addObserver(
        this, KQTransientChangedNotification, document, [this](const Foundation::Notification& n) {
            updateTransient(n.userInfo().value(QStringLiteral("Transient")).toLongLong());
        });
    center.addObserver(this, KQReloadTransientsNotification, document, [this](const auto&) {
        reloadTransients();
        if (const auto document = taggingDocument(); document
            && document->taggingState() == KQDocument::kOneFile && document->currentTaggers().size() == 1)
            reloadSyncMarkers(document->currentTaggers().front());
    });
    center.addObserver(this, KQNumberOfBeatsChangedNotification, document,
        [this, guarded](const Foundation::Notification& n) {
            const int beats = n.userInfo().value(QStringLiteral("Number of Beats")).toInt();
            guarded("updateNumberBeats:", [this, beats] { updateNumberBeats(beats); });
        });
    center.addObserver(this, KQTimeSignatureChangedNotification, document,
        [this, guarded](const Foundation::Notification& n) {
            const int tag = n.userInfo().value(QStringLiteral("Time Signature")).toInt();
            guarded("updateTimeSignature:", [this, tag] { updateTimeSignature(tag); });
        });
}
