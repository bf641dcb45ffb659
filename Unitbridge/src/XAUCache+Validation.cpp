// Validation runs: pending units validated several at a time, each in its own child process, two
// units of one manufacturer group never at once; results recorded and properties read in this
// process, with the property status saved as "crashed" before a unit is opened, and only once a
// copy of this process has opened it and read them and lived.

#include "XAUCache.h"
#include "XAUCacheSlot.h"
#include "XAUManagerController.h"

#include "XAUProgressController.h"
#include "XAUPropertiesInfo.h"
#include "XAUTimeMarker.h"
#include "XAUValidator.h"
#include "XAUValueTransformers.h"

#include <CoreServices/Multiprocessing.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Seconds on a slot's marker. A running program gets its first front request after 15 s, further
// ones at least 30 s apart, and is aborted once it has run for more than 900 s.
constexpr float kSecondsBeforeFront = 15;
constexpr float kSecondsBetweenFronts = 30;
constexpr float kSecondsLimit = 900;
constexpr float kSecondsBetweenRefreshes = 0.1f;
// Units of this group are exempt from the one-at-a-time rule: several may validate side by side,
// and sorting counts the group as having a single unit.
constexpr OSType kVendorGroup = 'vrdn';

// Handed to both alerts about failing units as their timeout; a variable rather than a constant so
// that tests can replace it.
double g_failedUnitAlertSeconds = 600;

// How long a copy of this process may take to open a unit and read its properties.
constexpr auto kProbeLimit = std::chrono::seconds(60);

// Survived means the copy exited by itself with status 0, even if the unit could not be opened
// there. NotRun means nothing was learned about the unit.
enum class Probe { Survived, Crashed, NotRun };

// One turn of event handling: the progress window's modal session, else the application's events.
void handleEventsOnce(XAUProgressController* progress)
{
    if (progress)
        progress->runModalSessionOnce();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Opens the unit and reads its properties in a copy of this process, so that a unit that kills
// the process it is opened in (a crash, an abort, a hang past the limit) takes only the copy.
// The copy may wait long for a processor on a busy machine, so events are handled while it runs.
Probe openInACopyOfThisProcess(Component component, XAUProgressController* progress)
{
    const pid_t child = fork();
    if (child < 0)
        return Probe::NotRun;
    if (child == 0) {
        ComponentInstance instance = nullptr;
        if (OpenAComponent(component, &instance) == noErr && instance) {
            (void)XAUPropertiesInfo::initWithAudioUnit(instance);
            CloseComponent(instance);
        }
        // Nothing of this process's state is wound down in the copy.
        _exit(0);
    }
    // The deadline uses the steady clock, so setting the system's time does not change how long
    // the copy may take.
    const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
    int status = 0;
    for (;;) {
        // WNOHANG makes this return 0 while the copy still runs, which falls through to the
        // deadline check and a turn of events instead of blocking the interface.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        // An interrupted wait is simply tried again; any other error means the copy's fate cannot
        // be learned.
        if (ended < 0 && errno != EINTR)
            return Probe::NotRun;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Waits for the killed copy without WNOHANG, so that it is reaped and leaves no zombie
            // behind.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
            return Probe::Crashed;
        }
        handleEventsOnce(progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A copy ended by a signal fails WIFEXITED, and a unit that itself calls exit with a nonzero
    // code fails the second test; both count as crashed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Probe::Survived : Probe::Crashed;
}

// Handles events until the deadline, as running the run loop for that long would.
void runEventsFor(std::chrono::milliseconds span)
{
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Sleeps 1 ms per turn so that an idle wait does not keep a processor busy.
        QThread::usleep(1000);
    }
}

} // namespace

XAUCache::XAUCache() = default;

void XAUCache::setFailedUnitAlertTimeoutForTesting(double seconds)
{
    g_failedUnitAlertSeconds = seconds;
}

XAUValidator* XAUCache::validatorForProcessor(unsigned processor) const
{
    // Null for a number beyond the last slot, so callers can probe without knowing how many slots
    // there are.
    return processor < m_slots.size() ? m_slots[processor].validator.get() : nullptr;
}

// Orders the queue so that the largest groups start first: their units must run one after another,
// and a big group left to the end would keep one slot working alone. With five units of A, two of
// B and two of C, A comes first, then B or C, whichever ID is lower. Units of one group compare
// equal.
int XAUSortFunction(
    const XAUPlugInInfo& first, const XAUPlugInInfo& second, const std::map<UInt32, unsigned>& counts)
{
    const UInt32 ga = first.uniqueManufacturerHackID();
    const UInt32 gb = second.uniqueManufacturerHackID();
    if (ga == gb)
        return 0;
    auto size = [&](UInt32 group) -> unsigned {
        if (group == kVendorGroup)
            return 1;
        const auto found = counts.find(group);
        return found == counts.end() ? 0 : found->second;
    };
    const unsigned sa = size(ga), sb = size(gb);
    if (sa != sb)
        return sa > sb ? -1 : 1;
    // Breaks ties between equally large groups by ID, which keeps each group's units together and
    // the order consistent, as the sort requires.
    return ga < gb ? -1 : 1;
}

int XAUCache::findProcessorForAudioUnit(const XAUPlugInInfo* unit) const
{
    // Compares addresses, not codes: only the very record a slot holds is found. A null unit gives
    // -1, although free slots hold null too.
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (unit && m_slots[i].plugIn.get() == unit)
            return int(i);
    return -1;
}

void XAUCache::addOutputText(const QString& text, int processor)
{
    if (!m_resultsView || processor < 0 || size_t(processor) >= m_slots.size())
        return;
    // Each slot writes at its own position, so the output of programs running at once stays under
    // its own heading. The position is capped at the text's length in case the view's text became
    // shorter.
    const qsizetype position = std::min(m_slots[size_t(processor)].textPosition, m_resultsView->textLength());
    m_resultsView->insertText(text, position);
    m_resultsView->scrollToEnd();
    // Moves this slot's position past the new text, along with those at or behind it. With
    // positions 50 and 100, inserting 10 characters for the first gives 60 and 110; inserting them
    // for the second leaves the first at 50.
    for (Slot& slot : m_slots)
        if (slot.textPosition >= position)
            slot.textPosition += text.size();
}

void XAUCache::startValidationForPlugIn(
    const std::shared_ptr<XAUPlugInInfo>& unit, int processor, bool firstTry)
{
    if (!unit || processor < 0 || size_t(processor) >= m_slots.size())
        return;
    Slot& slot = m_slots[size_t(processor)];
    const ComponentDescription description { unit->typeID(), unit->subTypeID(), unit->manufacturerID(), 0,
        0 };
    // Output is collected only when there is a view to show it, because the main loop drains the
    // program's output only then.
    slot.validator->startValidationForAU(&description, m_resultsView != nullptr);
    // The front requests and the time limit are measured from here, so the marker must restart
    // with each unit the slot takes.
    slot.marker->setMarker();
    slot.nextFrontSeconds = 0;
    slot.firstTry = firstTry;
}

void XAUCache::updatePropertiesOfAUIfNeededAndSave(XAUPlugInInfo& unit, XAUCacheSearchDelegate*)
{
    // Properties already read, or a unit recorded as crashed, are not tried again. The save is
    // still needed, since record() has just changed the unit's validation result.
    const SInt16 current = unit.propertiesStatus();
    if (current == 1 || current == -5) {
        save();
        return;
    }
    // A unit that is in no slot gives -1, and its progress text is left out.
    const int processor = findProcessorForAudioUnit(&unit);
    if (processor >= 0)
        addOutputText(XAUFormat(QStringLiteral("\nupdating properties of AU %@ by %@..."),
                          { unit.name(), unit.manufacturer() }),
            processor);
    // Saved before the unit is opened: a crash inside it leaves -5 for the next launch to report.
    unit.setValueForKey(-5, QStringLiteral("propertiesStatus"));
    save();

    // Starts as "cannot open" and stays so when there is no component or opening it fails; -3
    // means the unit opened but its properties could not be read.
    SInt16 status = -4;
    ComponentInstance instance = nullptr;
    Component component = unit.component();
    // A unit that killed the copy stays "crashed" and is never opened here.
    const Probe probe = component ? openInACopyOfThisProcess(component, m_progressController) : Probe::NotRun;
    if (probe == Probe::Crashed) {
        status = -5;
    } else if (component && OpenAComponent(component, &instance) == noErr && instance) {
        if (auto info = XAUPropertiesInfo::initWithAudioUnit(instance)) {
            unit.setPropertiesInfo(info);
            status = 1;
        } else {
            status = -3;
        }
    } else {
        // Clears whatever a failed open may have left, so that the close below runs only for an
        // instance that was really opened.
        instance = nullptr;
    }
    // Must come before the text below: propertiesInfo() answers null unless the status is 1, so
    // the output would otherwise say "FAILED!" for a unit that was read.
    unit.setValueForKey(status, QStringLiteral("propertiesStatus"));
    if (processor >= 0)
        addOutputText(
            unit.propertiesInfo() ? QStringLiteral("done.\n\n\n\n") : QStringLiteral("FAILED!\n\n\n\n"),
            processor);
    if (instance)
        CloseComponent(instance);
    save();
}

void XAUCache::openProgressPanelForCount(int count)
{
    // The controller is shared by the process, so the bar, the texts and the abort flag are all
    // reset here; an abort click left from an earlier run would otherwise stop this one.
    XAUProgressController& progress = XAUProgressController::shared();
    m_progressController = &progress;
    progress.setBar(0, count, 0);
    progress.setMainText(
        XAUFormat(XAULocalizedString(QStringLiteral("Scanning Audio Units (finalized %ld of %ld)")),
            { QStringLiteral("0"), QString::number(count) }));
    progress.setSecondaryText(QString());
    progress.clearAbortState();
    progress.open(runningInProApp());
}

void XAUCache::advanceProgress()
{
    if (!m_progressController)
        return;
    // Advances the bar first because the text reads the count back from it: the third of 12
    // finished units shows "finalized 3 of 12".
    m_progressController->incrementBy(1);
    m_progressController->setMainText(
        XAUFormat(XAULocalizedString(QStringLiteral("Scanning Audio Units (finalized %ld of %ld)")),
            { QString::number(qRound64(m_progressController->doubleValue())),
                QString::number(qRound64(m_progressController->maxValue())) }));
    updateSecondaryProgressText();
}

void XAUCache::updateSecondaryProgressText()
{
    if (!m_progressController)
        return;
    // Names the units currently held by slots, so it has to be called again after a slot is filled
    // or freed.
    QStringList names;
    for (const Slot& slot : m_slots)
        if (slot.plugIn)
            names << slot.plugIn->name();
    m_progressController->setSecondaryText(names.join(QStringLiteral(", ")));
}

bool XAUCache::checkProgressAbort()
{
    if (!m_progressController || !m_progressController->abortState())
        return false;
    // Cleared before asking, so that after "Continue scan" the question returns only on a new
    // click.
    m_progressController->clearAbortState();
    return runAlertWithTimeout(0,
               XAULocalizedString(QStringLiteral("You are about to abort the scan process.")),
               XAULocalizedString(
                   QStringLiteral("Only Audio Units that have been successfully scanned will be available in "
                                  "^P.\nScanning will continue next time you launch ^P.")),
               XAULocalizedString(QStringLiteral("Abort scan")),
               XAULocalizedString(QStringLiteral("Continue scan")))
        == 1;
}

void XAUCache::closeProgressPanel()
{
    if (!m_progressController)
        return;
    m_progressController->close();
    // Later calls test this pointer, so after closing they leave the shared controller alone and
    // events go through the application instead.
    m_progressController = nullptr;
}

// True when the alert answers 0, the result of the second button, "Start AU Manager". Without that
// option the second button's title is empty and the first reads "OK".
bool XAUCache::alertAboutDisabledAUs(unsigned count, bool displayStartAUManagerOption)
{
    const QString manager = XAULocalizedString(QStringLiteral("Start AU Manager"));
    return runAlertWithTimeout(g_failedUnitAlertSeconds,
               XAULocalizedString(QStringLiteral("Incompatible Audio Units found.")),
               XAULocalizedString(QStringLiteral("While verifying Audio Unit compatibility, ^P encountered "
                                                 "%ld Audio Unit plug-in(s) which did not pass "
                                                 "the Vardane AU validation. These plug-ins have been "
                                                 "excluded from further usage in ^P to prevent "
                                                 "possible problems or crashes. You can start the AU Manager "
                                                 "now to review the validation results or "
                                                 "continue the startup process.")),
               XAULocalizedString(
                   displayStartAUManagerOption ? QStringLiteral("Continue") : QStringLiteral("OK")),
               displayStartAUManagerOption ? manager : QString(), {}, { QString::number(count) })
        == 0;
}

// Concerns failed units that are still enabled, unlike alertAboutDisabledAUs(), which reports
// units a run has just excluded. True likewise means the answer 0.
bool XAUCache::alertAboutIncompatibleAUs(unsigned count, bool displayStartAUManagerOption)
{
    const QString manager = XAULocalizedString(QStringLiteral("Start AU Manager"));
    return runAlertWithTimeout(g_failedUnitAlertSeconds,
               XAULocalizedString(QStringLiteral("You are using incompatible Audio Units.")),
               XAULocalizedString(QStringLiteral(
                   "Dear ^P user,\nyou have %ld Audio Unit(s) enabled which did not pass the Vardane AU "
                   "validation. This "
                   "may cause problems and can even crash ^P or lead to data loss! Please check with the "
                   "manufacturer(s) "
                   "for updated versions. We recommend disabling these plug-ins in the AU Manager.")),
               XAULocalizedString(
                   displayStartAUManagerOption ? QStringLiteral("Ignore") : QStringLiteral("Continue")),
               displayStartAUManagerOption ? manager : QString(), {}, { QString::number(count) })
        == 0;
}

// Runs until every enabled unit has passed through a slot or the user aborts, and returns how many
// units this run disabled. It handles events throughout, so the host's code can run in between.
unsigned XAUCache::performPendingValidationAndPropertyUpdatesForAudioUnits(
    const std::vector<std::shared_ptr<XAUPlugInInfo>>& units, XAUCacheSearchDelegate* delegate)
{
    XAUTimeMarker refresh;
    // Uses at least one slot and no more than exist: with eight slots, 16 processors give 8.
    const unsigned processors = unsigned(std::clamp<ItemCount>(MPProcessorsScheduled(), 1, m_slots.size()));
    const auto pending
        = CoreData::filtered(units, CoreData::Predicate::equals(QStringLiteral("isDisabled"), false));
    const int count = int(pending.size());

    if (!(delegate && delegate->xaucacheShouldShowProgressPanel() == false))
        openProgressPanelForCount(count);
    // Dropped first so that a view from an earlier run cannot be written to; without validation or
    // a delegate the run has no view.
    m_resultsView = nullptr;
    if (m_useValidation && delegate)
        if (const auto view = delegate->xaucacheResultsViewForShowingAuvalOutput(); view && *view)
            m_resultsView = *view;
    if (m_resultsView) {
        m_resultsView->setText(QString());
        m_resultsView->scrollToStart();
        for (Slot& slot : m_slots)
            slot.textPosition = 0;
    }

    std::vector<std::shared_ptr<XAUPlugInInfo>> queue = pending;
    // Order matters only when units can run side by side; a single slot takes them as they came.
    // The stable sort keeps the given order within a group.
    if (processors > 1 && count > 1) {
        std::map<UInt32, unsigned> groups;
        for (const auto& unit : pending)
            ++groups[unit->uniqueManufacturerHackID()];
        std::stable_sort(queue.begin(), queue.end(),
            [&](const auto& a, const auto& b) { return XAUSortFunction(*a, *b, groups) < 0; });
    }

    unsigned disabledCount = 0;
    // Called once for each unit taken from the queue, whether validated or not, so the bar reaches
    // its maximum exactly when all are done.
    auto freeSlot = [&](Slot& slot) {
        slot.plugIn.reset();
        advanceProgress();
    };
    // Stores the result and then lets the slot go. Freeing comes last because the unit is a
    // reference through the slot's pointer, and both the output text and the property update find
    // their place by the slot that holds the unit.
    auto record = [&](unsigned i, SInt16 result) {
        Slot& slot = m_slots[i];
        XAUPlugInInfo& unit = *slot.plugIn;
        unit.setValueForKey(result, QStringLiteral("auvalStatus"));
        unit.setValueForKey(XAUValidator::scalarAuvalVersion(), QStringLiteral("lastAuvalVersionUsed"));
        addOutputText(
            XAUFormat(QStringLiteral("\n\nvalidation result: %@\n"),
                { XAUTransformedText(QStringLiteral("XAUOperationStatusTransformer"), int(result)) }),
            int(i));
        // A failed unit is disabled unless the delegate explicitly declines; without a delegate it
        // is disabled. Its properties are then not read, so it is not opened in this process.
        if (result == 1 || (delegate && delegate->xaucacheShouldDisableFailedAUs() == false)) {
            updatePropertiesOfAUIfNeededAndSave(unit, delegate);
        } else {
            unit.setDisabled(true);
            ++disabledCount;
            save();
        }
        freeSlot(slot);
    };

    // Starting a program forks this process, and recording a result saves twice and forks again:
    // with eight slots doing either in one pass the interface would stall, so events are handled
    // once between two slots that did such work.
    auto handleEventsBetweenSlots = [&](unsigned nextSlot) {
        // After the last slot nothing is handled here, since the end of the pass does its own
        // waiting.
        if (nextSlot < processors)
            handleEventsOnce(m_progressController);
    };

    for (;;) {
        bool busy = false;
        // One pass polls each slot, records a finished unit and refills the slot at once, without
        // waiting for the other slots.
        for (unsigned i = 0; i < processors; ++i) {
            Slot& slot = m_slots[i];
            std::optional<UInt32> finishedGroup;
            if (slot.plugIn) {
                if (m_resultsView)
                    while (auto chunk = slot.validator->pendingOutput())
                        addOutputText(*chunk, int(i));
                SInt32 status = slot.validator->status();
                // A program that wrote its last lines and ended after the drain above still has
                // them in the pipe: take them before the slot is let go.
                if (status != XAUValidator::Running && m_resultsView)
                    while (auto chunk = slot.validator->pendingOutput())
                        addOutputText(*chunk, int(i));
                if (status == XAUValidator::Running) {
                    const float seconds = slot.marker->secondsSinceMarker();
                    if (seconds <= kSecondsLimit) {
                        // With requests 30 s apart, one made at 15.1 s sets the next to 45.1 s.
                        // Setting the value to 0 at the start leaves the 15 s limit alone to
                        // decide the first.
                        if (seconds > kSecondsBeforeFront && seconds > slot.nextFrontSeconds) {
                            slot.validator->bringAuvalToFront();
                            slot.nextFrontSeconds = seconds + kSecondsBetweenFronts;
                        }
                        busy = true;
                        continue;
                    }
                    slot.validator->abort();
                    // A program stopped for running too long is recorded as crashed, so the unit
                    // is handled like any other failure.
                    status = XAUValidator::Crashed;
                }
                // Read before record(), which empties the slot.
                finishedGroup = slot.plugIn->uniqueManufacturerHackID();
                record(i, SInt16(status));
            }
            // Take the next unit for the free slot.
            if (queue.empty()) {
                if (finishedGroup)
                    handleEventsBetweenSlots(i + 1);
                continue;
            }
            auto next = queue.end();
            if (processors == 1) {
                next = queue.begin();
            } else {
                // Takes the first queued unit whose group no other slot is working on. If A runs
                // elsewhere and the queue is A, A, B, this slot takes B and both A units wait.
                for (auto it = queue.begin(); it != queue.end() && next == queue.end(); ++it) {
                    const UInt32 group = (*it)->uniqueManufacturerHackID();
                    bool takenElsewhere = false;
                    for (unsigned j = 0; j < processors; ++j)
                        if (j != i && m_slots[j].plugIn
                            && m_slots[j].plugIn->uniqueManufacturerHackID() == group)
                            takenElsewhere = true;
                    if (group == finishedGroup || group == kVendorGroup || !takenElsewhere)
                        next = it;
                }
            }
            // Every remaining unit belongs to a group in progress elsewhere, so the slot stays
            // empty and looks again in the next pass.
            if (next == queue.end()) {
                if (finishedGroup)
                    handleEventsBetweenSlots(i + 1);
                continue;
            }
            // Held by the slot before it leaves the queue, so that the slots searched next already
            // see its group as taken.
            slot.plugIn = *next;
            queue.erase(next);
            const SInt16 status = slot.plugIn->auvalStatus();
            // Only units without a result, or whose last run ended in an internal error, are
            // validated; any other recorded result stands, and just the properties are brought up
            // to date.
            if (m_useValidation && (status == 0 || status == -6)) {
                if (m_resultsView) {
                    // Appended directly rather than through addOutputText(), which would push
                    // other slots' positions along. A slot writing at the old end therefore stays
                    // above this heading.
                    m_resultsView->insertText(XAUFormat(QStringLiteral("validating Audio Unit %@ by %@:\n"),
                                                  { slot.plugIn->name(), slot.plugIn->manufacturer() }),
                        m_resultsView->textLength());
                    slot.textPosition = m_resultsView->textLength();
                }
                startValidationForPlugIn(slot.plugIn, int(i), true);
                updateSecondaryProgressText();
            } else {
                updatePropertiesOfAUIfNeededAndSave(*slot.plugIn, delegate);
                freeSlot(slot);
            }
            busy = true;
            handleEventsBetweenSlots(i + 1);
        }
        // The queue is tested as well, because a pass can leave units waiting for their group
        // without marking itself busy.
        if (!busy && queue.empty())
            break;
        // Up to 0.1 s after the last refresh a pass ends by handling events only; then one pass
        // redraws the output and looks for an abort click.
        if (refresh.secondsSinceMarker() <= kSecondsBetweenRefreshes) {
            if (m_progressController)
                m_progressController->runModalSessionOnce();
            else
                runEventsFor(std::chrono::milliseconds(20));
            continue;
        }
        refresh.setMarker();
        if (m_resultsView)
            m_resultsView->displayIfNeeded();
        if (checkProgressAbort()) {
            // No result is written for the units stopped here, so their status stays as it was and
            // a later run validates them again. Results saved earlier in the run are kept.
            for (Slot& slot : m_slots) {
                if (slot.plugIn)
                    slot.validator->abort();
                slot.plugIn.reset();
            }
            break;
        }
    }
    closeProgressPanel();
    m_resultsView = nullptr;
    return disabledCount;
}
