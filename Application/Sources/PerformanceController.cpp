/*
 * Offers the performance menu and logs what its tools measure. A menu choice is checked by
 * validateMenuItem and then run through the handlers the constructor registers, with the action's
 * name as the link between them. Timing an action is a small state machine driven by the drawing
 * watcher's two notifications: it starts a clock, waits for redrawing to end and logs the elapsed
 * time. Scroll timings use the same path, with a simulated press on a scroller's arrow that is
 * released when the timing ends. The document reports walk the current document's model and go to
 * the log as text.
 */
#include "PerformanceController.h"

#include "AudioUnitRenderCheck.h"
#include "DrawingWatcher.h"
#include "ui_Performance.h"

#include <CStretchFeederPrimitive.h>
#include <PMRContext.h>
#include <PMRFunctions.h>
#include <PerformanceDocument.h>

#include <AudioSection.h>
#include <AudioSource.h>
#include <Envelope.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <RowInstance.h>

#include <BasicTimeline.h>
#include <BasicTimelineCoordinator.h>

#include <AppKit/Application.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Menu.h>
#include <AppKit/Scroller.h>
#include <AppKit/Sound.h>
#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>

#include <CoreFoundation/CFScoped.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWidget>

#include <Foundation/FilePathText.h>

namespace
{

// The form stores each item's action name in this property; an item without it is left
// unconnected.
const char* const kSelectorProperty = "selector";

// The holder keeps the string for the caller's scope, so the bare reference passed to a log call
// stays valid throughout it.
CFScoped<CFStringRef> cfString(const QString& text)
{
    return CFScoped<CFStringRef>(Foundation::createCFString(text));
}

// Escapes what would end an attribute value or start markup.
QString xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // One pass over the source text, so the ampersands that the replacements bring in are not
        // escaped a second time.
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        // An apostrophe stays as it is, because timelineXML puts its attribute values in double
        // quotes.
        default:
            out += c;
        }
    }
    return out;
}

// A path with the characters a URL may not hold percent-escaped, byte by byte in ISO Latin-1
// (UTF-8 for a path that Latin-1 cannot hold).
QString percentEscapedPath(const QString& path)
{
    // One character above 0xFF switches the whole path to UTF-8. So é is written %E9 in a path
    // that fits Latin-1, but %C3%A9 in one that also holds, say, a Greek letter.
    bool latin1 = true;
    for (const QChar c : path)
        latin1 = latin1 && c.unicode() <= 0xFF;
    const QByteArray bytes = latin1 ? path.toLatin1() : path.toUtf8();
    // The slash is here, so the path keeps its separators. The percent sign is not, so one in a
    // file name becomes %25 and cannot be taken for an escape.
    static const QByteArray kLegal = QByteArrayLiteral("!$&'()*+,-./:;=?@_~#[]");
    QString out;
    for (const char ch : bytes) {
        // char may be signed; without the cast byte 0xE9 could be negative and fail to print as
        // two hex digits.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
            || kLegal.contains(char(b)))
            out += QLatin1Char(char(b));
        else {
            out += QLatin1Char('%');
            // Padded to two digits: a tab, byte 9, becomes %09.
            out += QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

// Null when there is no current document or it is of another kind. The pointer is bare and does
// not keep the document open, so use it at once and do not store it.
PerformanceDocument* currentPerformanceDocument()
{
    return dynamic_cast<PerformanceDocument*>(
        AppKit::DocumentController::sharedDocumentController().currentDocument().get());
}

} // namespace

std::shared_ptr<PerformanceController> PerformanceController::create()
{
    return std::make_shared<PerformanceController>();
}

// The switch is read once, here; a later change of the default does not reach this controller.
PerformanceController::PerformanceController()
    : m_monitoring(
        Foundation::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("PERFORMANCE_MONITORING")))
{
    if (m_monitoring) {
        pmr_setParameters(nullptr);
        const CFScoped<CFDictionaryRef> parameters(
            Foundation::createCFDictionary({ { QStringLiteral("enable"), QStringLiteral("YES") },
                { QStringLiteral("defaultInstrument"), QStringLiteral("TeeXML") } }));
        PMRContext::sharedInstance().setParameters(parameters.get());
    }
    // Each name must match the one in validateMenuItem and the form's selector property. A handler
    // whose name validateMenuItem does not know is not run from the performance menu.
    addActionHandler(QStringLiteral("performance_toggleDumpAFETimes:"),
        [this](void* s) { performance_toggleDumpAFETimes(s); });
    addActionHandler(QStringLiteral("performance_toggleDumpAllEventTimes:"),
        [this](void* s) { performance_toggleDumpAllEventTimes(s); });
    addActionHandler(QStringLiteral("performance_toggleDumpEngineTimes:"),
        [this](void* s) { performance_toggleDumpEngineTimes(s); });
    addActionHandler(QStringLiteral("performance_toggleDumpPlaybackTimes:"),
        [this](void* s) { performance_toggleDumpPlaybackTimes(s); });
    addActionHandler(QStringLiteral("performance_toggleDumpPeaksManagerTimes:"),
        [this](void* s) { performance_toggleDumpPeaksManagerTimes(s); });
    addActionHandler(QStringLiteral("performance_toggleDumpSaveTimes:"),
        [this](void* s) { performance_toggleDumpSaveTimes(s); });
    addActionHandler(
        QStringLiteral("performance_timeAnActivity:"), [this](void* s) { performance_timeAnActivity(s); });
    addActionHandler(QStringLiteral("performance_horizontalScroll:"),
        [this](void* s) { performance_horizontalScroll(s); });
    addActionHandler(
        QStringLiteral("performance_verticalScroll:"), [this](void* s) { performance_verticalScroll(s); });
    addActionHandler(
        QStringLiteral("performance_recordRAMUsage:"), [this](void* s) { performance_recordRAMUsage(s); });
    addActionHandler(QStringLiteral("performance_runPerformanceTests:"),
        [this](void* s) { performance_runPerformanceTests(s); });
    addActionHandler(QStringLiteral("printDocumentInfo:"), [this](void* s) { printDocumentInfo(s); });
    addActionHandler(QStringLiteral("printTimelineXML:"), [this](void* s) { printTimelineXML(s); });
}

PerformanceController::~PerformanceController()
{
    // The observers capture this controller, so they must not outlive it. They exist only once a
    // watch has been started.
    if (m_observing)
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void PerformanceController::log(const QString& line) const
{
    // The line goes in as an argument, not as the format, because it can hold percent signs, as
    // the escaped paths of timelineXML do.
    qInfo("%s", qPrintable(line));
}

// ---- menu

void PerformanceController::installPerformanceMenu()
{
    // The menu is built and connected at the first call. Later calls only move the same item, so
    // it is not added twice.
    if (!m_performanceMenuItem) {
        // This window is not shown; it is kept because it owns the menu and its actions. The form
        // object below holds just pointers and may go at the end of the block.
        m_menuForm = std::make_unique<QMainWindow>();
        Ui::Performance form;
        form.setupUi(m_menuForm.get());
        QMenu* menu = form.menuPerformance;
        m_performanceMenuItem = menu->menuAction();
        // The items go straight to this controller, as the form's owner.
        for (QAction* item : menu->actions()) {
            const QString selector = item->property(kSelectorProperty).toString();
            if (selector.isEmpty())
                continue;
            // Checked again when triggered, not just when the menu opens, so a refused action does
            // not run even if its item was still enabled. The event edge is where an exception
            // that escapes the action turns into the problem alert.
            QObject::connect(item, &QAction::triggered, item, [this, item, selector] {
                Foundation::performAtEventEdge("performance menu", [&] {
                    if (validateMenuItem({ selector, 0, item }))
                        performAction(selector, item);
                });
            });
        }
        // Refreshed at each opening. The validation also sets the check marks, so the toggles show
        // their present flags.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            for (QAction* item : menu->actions()) {
                const QString selector = item->property(kSelectorProperty).toString();
                if (!selector.isEmpty())
                    item->setEnabled(validateMenuItem({ selector, 0, item }));
            }
        });
    }
    // Out of the menu that holds it, into the main menu.
    for (QObject* holder : m_performanceMenuItem->associatedObjects())
        if (auto* widget = qobject_cast<QWidget*>(holder))
            widget->removeAction(m_performanceMenuItem);
    // Without a main menu the item stays in no menu, still owned by the form, and a later call can
    // place it.
    if (QMenu* mainMenu = AppKit::mainMenu())
        mainMenu->addAction(m_performanceMenuItem);
}

// Answers whether the action may run and, for a toggle, also brings its check mark up to date. A
// name found in neither list is refused.
bool PerformanceController::validateMenuItem(const AppKit::MenuItem& item)
{
    // Pairs a toggle's action with the accessor that reads its flag, so that a new toggle needs
    // one more row here besides its handler.
    struct Toggle {
        const char* action;
        bool (PerformanceController::*accessor)() const;
    };
    static const Toggle toggles[] = {
        { "performance_toggleDumpAFETimes:", &PerformanceController::dumpAFETimes },
        { "performance_toggleDumpAllEventTimes:", &PerformanceController::dumpAllEventTimes },
        { "performance_toggleDumpEngineTimes:", &PerformanceController::dumpEngineTimes },
        { "performance_toggleDumpPlaybackTimes:", &PerformanceController::dumpPlaybackTimes },
        { "performance_toggleDumpPeaksManagerTimes:", &PerformanceController::dumpPeaksManagerTimes },
        { "performance_toggleDumpSaveTimes:", &PerformanceController::dumpSaveTimes },
    };
    for (const Toggle& t : toggles) {
        if (item.action == QLatin1String(t.action)) {
            // The item may be null, in which case just the answer is given.
            if (item.qaction)
                AppKit::setState(item.qaction, (this->*t.accessor)() ? AppKit::OnState : AppKit::OffState);
            return true;
        }
    }
    // Enabled whatever the state; those that need a document look for it when they run and do
    // nothing without one.
    static const char* const enabled[] = { "performance_timeAnActivity:", "performance_horizontalScroll:",
        "performance_verticalScroll:", "performance_recordRAMUsage:", "performance_runPerformanceTests:",
        "printDocumentInfo:", "printTimelineXML:" };
    for (const char* action : enabled)
        if (item.action == QLatin1String(action))
            return true;
    return false;
}

// Like the other toggles this just flips a flag. The check mark follows at the next
// validateMenuItem, not here.
void PerformanceController::performance_toggleDumpAFETimes(void*)
{
    m_dumpAFETimes = !m_dumpAFETimes;
}

void PerformanceController::performance_toggleDumpAllEventTimes(void*)
{
    m_dumpAllEventTimes = !m_dumpAllEventTimes;
}

void PerformanceController::performance_toggleDumpEngineTimes(void*)
{
    m_dumpEngineTimes = !m_dumpEngineTimes;
}

void PerformanceController::performance_toggleDumpPlaybackTimes(void*)
{
    m_dumpPlaybackTimes = !m_dumpPlaybackTimes;
}

void PerformanceController::performance_toggleDumpPeaksManagerTimes(void*)
{
    m_dumpPeaksManagerTimes = !m_dumpPeaksManagerTimes;
}

void PerformanceController::performance_toggleDumpSaveTimes(void*)
{
    m_dumpSaveTimes = !m_dumpSaveTimes;
}

// ---- logging

PMRInstrument* PerformanceController::PMRinstrument() const
{
    return PMRContext::sharedInstance().instrument(CFSTR("General"));
}

// The key is converted before the lock is taken, which keeps the locked stretch to the instrument
// lookup and the log call. The three log methods share the lock, so entries from different threads
// go in one at a time.
void PerformanceController::logItemKey(const QString& key, double doubleValue)
{
    const auto k = cfString(key);
    const std::lock_guard hold(m_logLock);
    pmr_logDoubleValue(PMRinstrument(), k.get(), doubleValue, nullptr);
}

void PerformanceController::logItemKeyValue(const QString& key, const QString& value)
{
    const auto k = cfString(key), v = cfString(value);
    const std::lock_guard hold(m_logLock);
    pmr_logValue(PMRinstrument(), k.get(), v.get(), nullptr);
}

void PerformanceController::logItemKeySInt64Value(const QString& key, std::int64_t value)
{
    const auto k = cfString(key);
    const std::lock_guard hold(m_logLock);
    pmr_logSInt64Value(PMRinstrument(), k.get(), value, nullptr);
}

// ---- activity timing

void PerformanceController::setCurrentEventDescription(const QString& description)
{
    m_eventDescription = description;
}

// Ignored while a timing is under way, so the first event keeps its name and its start time. State
// 0 is idle, 1 waits for drawing to settle, 2 waits for the user's action to draw, and 3 has the
// clock running.
void PerformanceController::timeEvent(const QString& description)
{
    if (!m_monitoring || m_watcherState != 0)
        return;
    setCurrentEventDescription(description);
    // Goes straight to state 3: the event is happening now, so there is no signal to wait for.
    drawingWatcherBeginWatchingNow();
}

void PerformanceController::performance_timeAnActivity(void*)
{
    log(QStringLiteral("About to time an action. Wait for the signal..."));
    // Set before the watch starts, because the notification handlers act by the state they find.
    m_watcherState = 1;
    drawingWatcherBeginWatching();
}

// Starts the clock, either from timeEvent or from the first redraw after the signal. In the second
// case the time counts from that redraw and not from the user's click.
void PerformanceController::drawingWatcherBeginWatchingNow()
{
    m_watcherState = 3;
    // Taken from the watcher's own clock, so it can be subtracted from the watcher's end time.
    m_watcherStartTime = DrawingWatcher::sharedDrawingWatcher().clockSeconds();
    drawingWatcherBeginWatching();
}

void PerformanceController::drawingWatcherBeginWatching()
{
    DrawingWatcher& watcher = DrawingWatcher::sharedDrawingWatcher();
    // Registered once and kept until the destructor; a second registration would handle each
    // notification twice. Only the shared watcher's notifications are asked for.
    if (!m_observing) {
        m_observing = true;
        auto& center = Foundation::NotificationCenter::defaultCenter();
        center.addObserver(this, DrawingWatcherFirstDrawingNotification, &watcher,
            [this](const Foundation::Notification&) { drawingWatcherFirstDrawing(); });
        center.addObserver(this, DrawingWatcherNoMoreDrawingNotification, &watcher,
            [this](const Foundation::Notification&) { drawingWatcherNoMoreDrawing(); });
    }
    watcher.startWatching();
}

void PerformanceController::drawingWatcherFirstDrawing()
{
    // Matters in state 2 alone. Once the clock runs, a first redraw must not start it again, or
    // the time before it would be lost.
    if (m_watcherState == 2)
        drawingWatcherBeginWatchingNow();
}

void PerformanceController::drawingWatcherNoMoreDrawing()
{
    DrawingWatcher& watcher = DrawingWatcher::sharedDrawingWatcher();
    // Drawing has settled, so redraws from the menu itself no longer count. The new watch waits
    // for the user's action.
    if (m_watcherState == 1) {
        m_watcherState = 2;
        AppKit::beep();
        log(QStringLiteral("QUICK -- begin the action within five seconds !"));
        watcher.startWatching();
    } else if (m_watcherState == 3) {
        // Up to the last redraw: the watch ended one quiet period after it.
        const double elapsed = watcher.endTime() - m_watcherStartTime;
        // A start at 10.0 and a last redraw at 10.4 log 0.4, however much later the notification
        // comes. An action timed from the menu sets no description and is logged as "Task".
        logItemKey(m_eventDescription.isEmpty() ? QStringLiteral("Task") : m_eventDescription, elapsed);
        // Cleared so that the next timing without a name does not take this one.
        setCurrentEventDescription({});
        if (m_simulatingClick) {
            // Lets go of the arrow that scroll pressed. The state is still 3 at this point, so a
            // timeEvent the release sets off is turned away.
            simulateMouseClickScroller(m_clickHorizontal, false);
            m_simulatingClick = false;
        }
        m_watcherState = 0;
    }
}

// ---- scroll timings

bool PerformanceController::simulateMouseClickScroller(bool horizontal, bool mouseDown)
{
    // Answers true only if the events were sent; a missing document, timeline or scroller, a
    // hidden scroller or an empty arrow gives false and sends nothing.
    PerformanceDocument* document = currentPerformanceDocument();
    if (!document)
        return false;
    AppKit::Scroller* scroller = nullptr;
    // The horizontal scroller comes from the coordinator's timeline, the vertical one from the
    // timeline view with the keyboard focus. A vertical scroll therefore needs a focused timeline.
    if (horizontal) {
        const BasicTimelineCoordinator* coordinator = document->timelineCoordinator();
        const BasicTimeline* timeline = coordinator ? coordinator->timeline() : nullptr;
        scroller = timeline ? timeline->horizontalScroller() : nullptr;
    } else if (const BasicTimeline* timeline = document->firstResponderTimelineView()) {
        scroller = timeline->verticalScroller();
    }
    if (!scroller || !scroller->isVisible())
        return false;
    const QRect arrow = scroller->rectForPart(AppKit::Scroller::IncrementLine);
    if (arrow.isEmpty())
        return false;
    // Five pixels in from the arrow's corner: an arrow at (180, 0) is clicked at (185, 5).
    const QPoint point = arrow.topLeft() + QPoint(5, 5);
    const QPointF global = scroller->mapToGlobal(QPointF(point));
    // The pointer arrives over the arrow before the button changes, as it would with a real mouse.
    QMouseEvent move(QEvent::MouseMove, QPointF(point), global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(scroller, &move);
    // The last button argument is the state after the event: left held for a press, none for a
    // release.
    QMouseEvent button(mouseDown ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(point),
        global, Qt::LeftButton, mouseDown ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(scroller, &button);
    return true;
}

// Presses the arrow and leaves it down, so the scrolling goes on while it is timed;
// drawingWatcherNoMoreDrawing sends the release when the timing ends. If the press fails, nothing
// is marked and no release follows.
void PerformanceController::scroll(bool horizontal)
{
    if (!simulateMouseClickScroller(horizontal, true))
        return;
    // Both members are set before the timing starts, since its end reads them to release the same
    // scroller.
    m_simulatingClick = true;
    m_clickHorizontal = horizontal;
    timeEvent(horizontal ? QStringLiteral("Horizontal Scroll") : QStringLiteral("Vertical Scroll"));
}

void PerformanceController::performance_horizontalScroll(void*)
{
    scroll(true);
}

void PerformanceController::performance_verticalScroll(void*)
{
    scroll(false);
}

// ---- memory, benchmarks, document

void PerformanceController::performance_recordRAMUsage(void*)
{
    logItemKeySInt64Value(QStringLiteral("Resident RAM"), std::int64_t(pmr_getResidentSize()));
    logItemKeySInt64Value(QStringLiteral("Virtual RAM"), pmr_getVirtualSize());
}

void PerformanceController::performance_runPerformanceTests(void*)
{
    loop::CStretchFeederPrimitiveBase::runPerformanceTest();
    RunAudioUnitRenderTestsSingleThreaded();
    RunAudioUnitRenderTestsMultithreaded();
}

QStringList PerformanceController::documentInfoLines(LoopModel& model, const QString& documentPath)
{
    QStringList lines;
    lines << QStringLiteral(" ") << QStringLiteral("Printing document info...")
          << QStringLiteral("Document Path:\t\t%1").arg(documentPath) << QStringLiteral(" ");
    lines << QStringLiteral("Mixer Objects:\t\t%1").arg(model.numberOfMixerObjects())
          << QStringLiteral("\tAudio Tracks:\t%1").arg(model.numberOfRows())
          << QStringLiteral("\tSend Busses:\t%1").arg(model.numberOfSendBusses())
          << QStringLiteral("\tOutput Busses:\t%1").arg(model.numberOfOutputBusses()) << QStringLiteral(" ");
    // May be null, which is reported as 0.
    const auto used = model.usedAudioSources();
    lines << QStringLiteral("Audio Sources:")
          << QStringLiteral("\tUsed:\t\t\t%1").arg(used ? used->size() : 0)
          << QStringLiteral("\tUnused:\t\t\t%1").arg(model.unusedAudioSources().size());

    std::uint64_t clips = 0, envelopes = 0, points = 0;
    // Counts an envelope by its index even if none is found there; its points are added only when
    // it exists.
    auto countRow = [&](const LoopRow& row) {
        for (std::uint32_t e = 0; e < row.numberOfEnvelopes(); ++e) {
            ++envelopes;
            if (const auto envelope = row.envelopeAtIndex(e))
                points += envelope->numberOfEnvelopePoints();
        }
    };
    if (const auto main = model.mainSequence()) {
        for (std::uint32_t i = 0; i < main->numberOfRowInstances(); ++i) {
            const auto instance = main->rowInstanceAtIndex(i);
            if (!instance)
                continue;
            // Clips are summed per row instance, and so are envelopes: a row reached through two
            // instances has its envelopes counted twice.
            clips += instance->numberOfObjects();
            if (const auto row = instance->row())
                countRow(*row);
        }
    }
    // Adds the master row's envelopes to the totals; its clips are not counted.
    if (const auto master = model.masterRow())
        countRow(*master);
    const auto& markers = model.markers();
    lines << QStringLiteral(" ") << QStringLiteral("Clips:\t\t\t\t%1").arg(clips) << QString()
          << QStringLiteral("Envelopes:\t\t\t%1").arg(envelopes)
          << QStringLiteral("Envelope Points:\t%1").arg(points) << QString()
          << QStringLiteral("Markers:\t\t\t%1").arg(markers ? markers->numberOfMarkers() : 0);
    return lines;
}

// Writes the main sequence as a pattern of row instances and their sections. Without a main
// sequence the pattern element is still written, just empty.
QString PerformanceController::timelineXML(LoopModel& model)
{
    QString text;
    text.reserve(1000);
    text += QLatin1String("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    text += QLatin1String("  <pattern>\n");
    if (const auto main = model.mainSequence()) {
        for (std::uint32_t i = 0; i < main->numberOfRowInstances(); ++i) {
            const auto instance = main->rowInstanceAtIndex(i);
            // A missing instance is left out, but the indexes of the others do not close up: with
            // 1 missing, 0 is followed by 2.
            if (!instance)
                continue;
            const std::uint32_t count = instance->numberOfObjects();
            text += QStringLiteral("    <rowInstance index=\"%1\" sectionCount=\"%2\">\n").arg(i).arg(count);
            for (std::uint32_t j = 0; j < count; ++j) {
                // An object that is not an audio section still gets its element, with nothing but
                // the index, so the number of elements agrees with sectionCount.
                const auto section = std::dynamic_pointer_cast<AudioSection>(instance->objectAtIndex(j));
                text += QStringLiteral("      <section index=\"%1\">\n").arg(j);
                if (section) {
                    const AudioSource* source = section->audioSource();
                    text += QStringLiteral("        <name value=\"%1\"/>\n").arg(xmlEscaped(section->name()));
                    // The position is in beats and is converted by the model; duration and offset
                    // are already in seconds. At a steady 120 beats per minute, beat 4 is written
                    // as 2.000000.
                    text += QString::asprintf(
                        "        <start value=\"%f\"/>\n", model.beatsToSeconds(section->position()));
                    text += QString::asprintf(
                        "        <duration value=\"%f\"/>\n", section->durationSeconds());
                    text += QString::asprintf("        <offset value=\"%f\"/>\n", section->offsetSeconds());
                    // Percent-escaped first, which leaves the ampersand as the one character
                    // xmlEscaped still has to change. A section without a source gets an empty
                    // value.
                    text += QStringLiteral("        <filePath value=\"%1\"/>\n")
                                .arg(xmlEscaped(
                                    source ? percentEscapedPath(source->userFilePath()) : QString()));
                }
                text += QLatin1String("      </section>\n");
            }
            text += QLatin1String("    </rowInstance>\n");
        }
    }
    text += QLatin1String("  </pattern>\n");
    return text;
}

// Does nothing when the current document is not a performance document or has no model.
void PerformanceController::printDocumentInfo(void*)
{
    PerformanceDocument* document = currentPerformanceDocument();
    LoopModel* model = document ? document->performanceModel() : nullptr;
    if (!model)
        return;
    for (const QString& line : documentInfoLines(*model, Foundation::pathOfFileURL(document->fileURL())))
        log(line);
}

void PerformanceController::printTimelineXML(void*)
{
    PerformanceDocument* document = currentPerformanceDocument();
    LoopModel* model = document ? document->performanceModel() : nullptr;
    if (!model)
        return;
    // Logged as one message; the line break in front puts the XML declaration at the start of a
    // line, clear of any prefix the log adds.
    log(QStringLiteral("\n") + timelineXML(*model));
}
