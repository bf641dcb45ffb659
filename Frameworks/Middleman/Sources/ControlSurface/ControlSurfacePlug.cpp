/*
 * Turns button keys into action calls and carries row values between the surface and the model. A
 * key's mapping, loaded from a property list, gives a selector, stored arguments and perhaps a
 * target registry; invokeSelector checks the application's state and the argument count before it
 * runs the action. Reads go straight to the rows of the model bound to the surface. Writes are
 * first posted to the middleman as an override, then taken to the main thread, where
 * setRowParameter turns a message code into a document request. Parameter ids and message codes
 * are separate numberings, so the tables that translate between them have to agree.
 */
#include "ControlSurfacePlug.h"

#include "Configuration.h"
#include "ControlSurface.h"
#include "MiddleMan.h"
#include "MiddleManProtocol.h"
#include "MiddlemanThread.h"
#include "PanXYPoint.h"

#include <AudioTrack.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/Exception.h>
#include <Foundation/MainThread.h>
#include <Foundation/PropertyListFileReading.h>
#include <Foundation/UserDefaults.h>

#include <AppKit/ApplicationState.h>

#include <CoreFoundation/CFPropertyList.h>

#include <QFile>

#include <cmath>

namespace
{

const char* const kSourceFile = "Frameworks/Middleman/Source/ControlSurface/ControlSurfacePlug";
// Sender code of the plug's middleman overrides.
constexpr std::int32_t kFromControlSurface = 4;
// Surface pans run -100 … +100, the model's -1 … +1.
constexpr float kPanScale = 100.0f;

// Returns normally after a Foundation exception, so the caller itself has to skip the bad input.
// An exception of another type still passes through, which matters to code that holds a lock.
void preconditionFailed(const void* plug, const char* method, const char* condition)
{
    try {
        Foundation::AssertionHandler::currentHandler().handleFailureInMethod(method, plug, kSourceFile, 0,
            QStringLiteral("Invalid parameter not satisfying: %1").arg(QString::fromUtf8(condition)));
    } catch (const Foundation::Exception&) {
        // Reported; the caller goes on without the bad input.
    }
}

// A range in the surface's units, with the scale already applied.
struct Limits {
    float minimum, maximum;
};

// A limit without a registered value keeps the factory default.
Limits readLimits(const char* minimumKey, float minimum, const char* maximumKey, float maximum, float scale)
{
    // The two keys are looked up independently, so one may come from the defaults and the other
    // from the fallback. Both are scaled alike: -1 and 1 with a scale of 100 give -100 and 100.
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    const QVariant low = defaults.objectForKey(QString::fromLatin1(minimumKey));
    const QVariant high = defaults.objectForKey(QString::fromLatin1(maximumKey));
    return { (low.isValid() ? low.toFloat() : minimum) * scale,
        (high.isValid() ? high.toFloat() : maximum) * scale };
}

// Read at the first use, kept for the life of the process.
const Limits& gainLimits()
{
    static const Limits limits = readLimits("Minimum Gain", -96.0f, "Maximum Gain", 6.0f, 1.0f);
    return limits;
}
const Limits& panLimits()
{
    static const Limits limits = readLimits("Minimum Pan", -1.0f, "Maximum Pan", 1.0f, kPanScale);
    return limits;
}
const Limits& panXYLimits()
{
    static const Limits limits = readLimits("Minimum Pan", -1.0f, "Maximum Pan", 1.0f, kPanScale);
    return limits;
}

// fmax and fmin prefer a number over NaN, so a NaN input ends up at the minimum and does not
// travel on to the engine.
float clampTo(float value, const Limits& limits)
{
    return std::fmin(std::fmax(value, limits.minimum), limits.maximum);
}

// A small move across the centre lands on it.
float detent(float current, float value)
{
    // Going from 3 to -1 is a move of 4 across the centre and gives 0; from 3 to -4 is a move of 7
    // and passes unchanged. A current value of exactly 0 never matches, so small moves can leave
    // the centre again.
    if (std::fabs(current - value) <= 5.0f && ((current > 0 && value < 0) || (current < 0 && value > 0)))
        return 0.0f;
    return value;
}

// These ids are scaled by 100 on the surface side, so dispatchRowParameter divides them again. The
// surround ids 8 and 10 to 13 are not among them and pass unscaled.
bool isPanParameter(int parameterID)
{
    return parameterID == 1 || parameterID == 7 || parameterID == 9;
}

} // namespace

ControlSurfacePlug::ControlSurfacePlug(const QString& resourceName, ControlSurface* controlSurface)
    : m_controlSurface(controlSurface)
    , m_infoFilepath(pathForButtonInfo(resourceName))
{
    // Reads m_infoFilepath, which the initializer list has set by now.
    gatherButtonInfo();
    // Leads from a setter to the getter that reads the same value, so that the state behind a
    // mapped button can be asked for. A setter missing here has an empty counterpart.
    m_counterpartFunction = {
        { QStringLiteral("setGain:forTrack:"), QStringLiteral("gainForTrack:") },
        { QStringLiteral("setPan:forTrack:"), QStringLiteral("panForTrack:") },
        { QStringLiteral("setPanX:panY:forTrack:"), QStringLiteral("panX:panY:forTrack:") },
        { QStringLiteral("setValue:forSurroundParam:forTrack:"),
            QStringLiteral("valueForSurroundParam:forTrack:") },
        { QStringLiteral("setMute:forTrack:"), QStringLiteral("muteForTrack:") },
        { QStringLiteral("setSolo:forTrack:"), QStringLiteral("soloForTrack:") },
        { QStringLiteral("setRecordArm:forTrack:"), QStringLiteral("recordArmForTrack:") },
        { QStringLiteral("setSelect:forTrack:"), QStringLiteral("selectForTrack:") },
        { QStringLiteral("setRec:forTrack:"), QStringLiteral("recForTrack:") },
    };
    const QString surround = QStringLiteral("setValue:forSurroundParam:forTrack:");
    const QString panXY = QStringLiteral("setPanX:panY:forTrack:");
    // The keys follow the message codes, not the parameter ids: 5 and 6 are the two pan axes and 7
    // to 11 the surround values, as in setRowParameter. 20 and 21 lie above the range that method
    // accepts.
    m_parameterFunctionMap = { { 0, QStringLiteral("setGain:forTrack:") },
        { 1, QStringLiteral("setPan:forTrack:") }, { 2, QStringLiteral("setMute:forTrack:") },
        { 3, QStringLiteral("setSolo:forTrack:") }, { 5, panXY }, { 6, panXY }, { 7, surround },
        { 8, surround }, { 9, surround }, { 10, surround }, { 11, surround },
        { 20, QStringLiteral("setRecordArm:forTrack:") }, { 21, QStringLiteral("setSelect:forTrack:") } };
    registerActions();
}

ControlSurfacePlug::~ControlSurfacePlug() = default;

QString ControlSurfacePlug::pathForButtonInfo(const QString& resourceName)
{
    const auto bundle
        = Foundation::Bundle::bundleWithIdentifierOrMain(QStringLiteral("org.loopwright.Middleman"));
    return bundle ? bundle->pathForResource(resourceName, QStringLiteral("plist")) : QString();
}

// Rebuilds the three maps from the property list. An entry lacking "default" or "num" is reported
// and skipped whole, so mapping and info hold the same keys; "out" is optional, so the output map
// may hold fewer.
void ControlSurfacePlug::gatherButtonInfo()
{
    m_buttonMapping.clear();
    m_buttonInfo.clear();
    m_buttonOutput.clear();
    const QVariantMap list = Foundation::dictionaryOfFile(m_infoFilepath, kMaxInfoFileBytes);
    for (auto it = list.begin(); it != list.end(); ++it) {
        const QVariantMap entry = it.value().toMap();
        if (!entry.contains(QStringLiteral("default"))) {
            preconditionFailed(this, "gatherButtonInfo", "buttDefault!=nil");
            continue;
        }
        if (!entry.contains(QStringLiteral("num"))) {
            preconditionFailed(this, "gatherButtonInfo", "buttInfo!=nil");
            continue;
        }
        m_buttonMapping[it.key()] = entry.value(QStringLiteral("default"));
        m_buttonInfo[it.key()] = entry.value(QStringLiteral("num"));
        if (entry.contains(QStringLiteral("out")))
            m_buttonOutput[it.key()] = entry.value(QStringLiteral("out"));
    }
    m_defaultButtonMapping = m_buttonMapping; // values: an independent copy
}

// A mapping is either a plain string, which is the selector itself, or a dictionary with
// "selector" and, optionally, "arguments" and "target". Other types and unknown keys give an empty
// string, which invokeSelectorForKey takes as no action.
QString ControlSurfacePlug::buttonStringSelectorForKey(const QString& key) const
{
    const QVariant mapping = m_buttonMapping.value(key);
    if (mapping.typeId() == QMetaType::QString)
        return mapping.toString();
    if (mapping.typeId() == QMetaType::QVariantMap)
        return mapping.toMap().value(QStringLiteral("selector")).toString();
    return {};
}

QVariantList ControlSurfacePlug::buttonArgumentsForKey(const QString& key) const
{
    // A plain string mapping converts to an empty map, so it yields an empty list here.
    return m_buttonMapping.value(key).toMap().value(QStringLiteral("arguments")).toList();
}

QString ControlSurfacePlug::buttonTargetForKey(const QString& key) const
{
    return m_buttonMapping.value(key).toMap().value(QStringLiteral("target")).toString();
}

QString ControlSurfacePlug::counterpartStringSelectorForKey(const QString& key) const
{
    return m_counterpartFunction.value(buttonStringSelectorForKey(key)).toString();
}

// Passing null removes the name. The registry is kept as a bare pointer, so its owner must
// unregister it before destroying it.
void ControlSurfacePlug::registerTarget(const QString& name, SurfaceActionRegistry* target)
{
    if (target)
        m_targets[name] = target;
    else
        m_targets.erase(name);
}

// Actions are held back while a modal window or sheet is up or the application is inactive. The
// outcome is also stored in m_okayToInvokeSelector.
bool ControlSurfacePlug::checkIfCanInvokeSelector()
{
    m_okayToInvokeSelector
        = !AppKit::isModalWindowUp() && !AppKit::isSheetUp() && AppKit::isApplicationActive();
    return m_okayToInvokeSelector;
}

// True means that an action was found and called, not that it changed anything. A null target
// stands for the plug's own registry. The count must match exactly: "setGain:forTrack:" with one
// argument returns false.
bool ControlSurfacePlug::invokeSelector(const QString& selector, const QVariantList& arguments,
    const SurfaceActionRegistry* target, QVariant* result)
{
    if (!checkIfCanInvokeSelector() || selector.isEmpty())
        return false;
    const SurfaceActionRegistry::Action* action = (target ? target : &m_actions)->find(selector);
    if (!action || action->arity != arguments.size())
        return false;
    QVariant answer = action->call(arguments);
    // An action without an answer returns an invalid variant; the caller's value then stays as it
    // was.
    if (result && answer.isValid())
        *result = std::move(answer);
    return true;
}

bool ControlSurfacePlug::invokeSelector(
    const QString& selector, const QVariantList& arguments, QVariant* result)
{
    return invokeSelector(selector, arguments, nullptr, result);
}

bool ControlSurfacePlug::invokeSelectorForKey(
    const QString& key, const QVariantList& arguments, QVariant* result)
{
    const QString selector = buttonStringSelectorForKey(key);
    if (selector.isEmpty())
        return false;
    const SurfaceActionRegistry* target = nullptr;
    if (const QString name = buttonTargetForKey(key); !name.isEmpty()) {
        const auto found = m_targets.find(name);
        // A named target that is not registered fails the call; there is no fallback to the plug's
        // own actions.
        if (found == m_targets.end())
            return false;
        target = found->second;
    }
    // Stored arguments come before the live ones, and that order has to fit the selector. With
    // "setMute:forTrack:", stored [1] and live [3], track 3 gets the value 1.
    return invokeSelector(selector, buttonArgumentsForKey(key) + arguments, target, result);
}

// ---- context

std::shared_ptr<Configuration> ControlSurfacePlug::configuration() const
{
    if (const auto delegate = installedMiddleManProtocol())
        return delegate->configuration();
    return nullptr;
}

// This is the configuration's current model, whereas rowForIndex works on the model bound to the
// surface.
LoopModel* ControlSurfacePlug::model() const
{
    const auto config = configuration();
    return config ? config->currentModel() : nullptr;
}

LoopModelDocument* ControlSurfacePlug::document() const
{
    LoopModel* current = model();
    return current ? current->document() : nullptr;
}

std::shared_ptr<MiddleMan> ControlSurfacePlug::middleMan() const
{
    if (const auto delegate = installedMiddleManProtocol())
        return delegate->middleMan();
    return nullptr;
}

bool ControlSurfacePlug::isAudioFileDocument() const
{
    LoopModel* bound = m_controlSurface ? m_controlSurface->modelForControlSurface() : nullptr;
    return bound && bound->document() && bound->document()->kind() == LoopModelDocument::Kind::AudioFile;
}

// With 8 mixer objects, 0 to 7 give those rows, -1 the master and everything else null. An audio
// file document has no rows here, not even a master.
std::shared_ptr<LoopRow> ControlSurfacePlug::rowForIndex(int track) const
{
    LoopModel* bound = m_controlSurface ? m_controlSurface->modelForControlSurface() : nullptr;
    if (!bound || isAudioFileDocument())
        return nullptr;
    // Has to come before the range test, which rejects negative numbers.
    if (track == -1)
        return bound->masterRow();
    if (track < 0 || std::uint32_t(track) >= bound->numberOfMixerObjects())
        return nullptr;
    return bound->mixerObjectAtIndex(std::uint32_t(track));
}

std::uint32_t ControlSurfacePlug::numberOfRows() const
{
    LoopModel* bound = m_controlSurface ? m_controlSurface->modelForControlSurface() : nullptr;
    // A sheet or modal window also brings the count to 0, so loops over the rows do nothing
    // meanwhile. rowForIndex has no such condition.
    if (!bound || isAudioFileDocument() || AppKit::isSheetUp() || AppKit::isModalWindowUp())
        return 0;
    return bound->numberOfMixerObjects();
}

// ---- track values

float ControlSurfacePlug::gainForTrack(int t)
{
    // Flip mode swaps gain and pan in all four public accessors. The unit follows the raw method,
    // so a flipped gain read returns a pan between -100 and +100.
    return m_flipMode ? rawPanForTrack(t) : rawGainForTrack(t);
}

void ControlSurfacePlug::setGain(float value, int t)
{
    m_flipMode ? rawSetPan(value, t) : rawSetGain(value, t);
}

float ControlSurfacePlug::panForTrack(int t)
{
    return m_flipMode ? rawGainForTrack(t) : rawPanForTrack(t);
}

void ControlSurfacePlug::setPan(float value, int t)
{
    m_flipMode ? rawSetGain(value, t) : rawSetPan(value, t);
}

float ControlSurfacePlug::rawGainForTrack(int t)
{
    if (t == -1) {
        const float master
            = Foundation::UserDefaults::standardUserDefaults().floatForKey(QStringLiteral("Master Volume"));
        return master < -95.0f ? 0.0f : std::pow(10.0f, master / 20.0f);
    }
    const auto row = rowForIndex(t);
    return row ? row->parameterValue(0) : -96.0f;
}

void ControlSurfacePlug::rawSetGain(float decibels, int t)
{
    // The clamp comes first, then values within 0.1 of zero settle on it. With the factory limits
    // 10 becomes 6, 0.08 becomes 0 and 0.15 stays.
    decibels = clampTo(decibels, gainLimits());
    if (std::fabs(decibels) <= 0.1f)
        decibels = 0.0f;
    dispatchRowParameter(0, 0, t, decibels);
}

float ControlSurfacePlug::rawPanForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row ? row->parameterValue(1) * kPanScale : 0.0f;
}

void ControlSurfacePlug::rawSetPan(float pan, int t)
{
    pan = clampTo(pan, panLimits());
    if (!rowForIndex(t))
        return;
    // The current pan is read in surface units, so the detent compares like with like.
    dispatchRowParameter(1, 1, t, detent(rawPanForTrack(t), pan));
}

// X is parameter 9 and Y parameter 7, the same pairing as in setPanXY. A missing row writes the
// centre into the point.
void ControlSurfacePlug::panXY(PanXYPoint* point, int t)
{
    if (!point)
        return;
    const auto row = rowForIndex(t);
    point->setXValue(row ? row->parameterValue(9) * kPanScale : 0.0f);
    point->setYValue(row ? row->parameterValue(7) * kPanScale : 0.0f);
}

void ControlSurfacePlug::setPanXY(PanXYPoint* point, int t)
{
    if (!point)
        return;
    float x = clampTo(point->xValue().toFloat(), panXYLimits());
    float y = clampTo(point->yValue().toFloat(), panXYLimits());
    if (!rowForIndex(t))
        return;
    PanXYPoint current;
    panXY(&current, t);
    x = detent(current.xValue().toFloat(), x);
    y = detent(current.yValue().toFloat(), y);
    // Limits the point to a circle of radius 100, after the clamp and detent of each axis. For x
    // and y both 100, r is about 1.41, and both shrink to about 70.7, which keeps the direction.
    const float r = std::sqrt(x * 0.01f * x * 0.01f + y * 0.01f * y * 0.01f);
    if (r > 1.0f) {
        x /= r;
        y /= r;
    }
    // Codes 5 and 6 lead back to parameters 9 and 7 in setRowParameter, so each axis travels as
    // its own request.
    dispatchRowParameter(9, 5, t, x);
    dispatchRowParameter(7, 6, t, y);
}

float ControlSurfacePlug::valueForSurroundParam(int parameterID, int t)
{
    const auto row = rowForIndex(t);
    // The sign is tested before the cast, which would turn a negative id into a huge unsigned one.
    return row && parameterID >= 0 ? row->parameterValue(std::uint32_t(parameterID)) : 0.0f;
}

void ControlSurfacePlug::setValueForSurroundParam(float value, int parameterID, int t)
{
    dispatchRowParameter(parameterID, MessageParamForParameterID(parameterID), t, value);
}

float ControlSurfacePlug::muteForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row ? row->parameterValue(2) : 0.0f;
}

void ControlSurfacePlug::setMute(float value, int t)
{
    dispatchRowParameter(2, 2, t, value);
}

float ControlSurfacePlug::soloForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row ? row->parameterValue(3) : 0.0f;
}

void ControlSurfacePlug::setSolo(float value, int t)
{
    dispatchRowParameter(3, 3, t, value);
}

float ControlSurfacePlug::bypassForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row ? row->parameterValue(4) : 0.0f;
}

void ControlSurfacePlug::setBypass(float value, int t)
{
    dispatchRowParameter(4, 4, t, value);
}

float ControlSurfacePlug::recordArmForTrack(int t)
{
    const auto row = rowForIndex(t);
    // Reports armed for audio tracks only, the kind of row setRecordArm can arm.
    return row && std::dynamic_pointer_cast<AudioTrack>(row) && row->armedForRecording() ? 1.0f : 0.0f;
}

float ControlSurfacePlug::recForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row && row->armedForRecording() ? 1.0f : 0.0f;
}

bool ControlSurfacePlug::selectForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row && row->selected();
}

QString ControlSurfacePlug::nameForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row ? row->name() : QString();
}

QString ControlSurfacePlug::uidForTrack(int t)
{
    const auto row = rowForIndex(t);
    return row ? row->uuidString() : QString();
}

bool ControlSurfacePlug::hasNonTrivialEnvelopeForParam(int parameter, int t)
{
    // Just gain (0) and pan (1) are considered. An envelope with a single point holds one constant
    // value and counts as trivial.
    if (parameter > 1 || parameter < 0)
        return false;
    const auto row = rowForIndex(t);
    const auto envelope = row ? row->envelopeForParameterID(std::uint32_t(parameter)) : nullptr;
    return envelope && envelope->numberOfObjects() > 1;
}

// The inverse of kParameterOfCode in setRowParameter: id 8 gives code 11 there and back, id 10
// gives 7. Change the two together.
int ControlSurfacePlug::MessageParamForParameterID(int parameterID)
{
    switch (parameterID) {
    case 8:
        return 11;
    case 10:
        return 7;
    case 11:
        return 8;
    case 12:
        return 9;
    case 13:
        return 10;
    default:
        // Above the highest code setRowParameter accepts, so an id unknown here leads to no
        // document request.
        return 22;
    }
}

// Posts the override from the calling thread and then passes the change to the main thread for the
// document. Without a middleman, its thread or a row, neither step happens.
void ControlSurfacePlug::dispatchRowParameter(int parameterID, int code, int t, float value)
{
    const auto mm = middleMan();
    const auto row = rowForIndex(t);
    if (!mm || !mm->thread() || !row)
        return;
    // A surface pan of 50 becomes 0.5. The override and the document request both use this
    // converted value.
    const float engineValue = isPanParameter(parameterID) ? value / kPanScale : value;
    mm->postOverrideForParameter(parameterID, t, engineValue, kFromControlSurface);
    // Null stands for the master, which setRowParameter looks up itself when the work runs. In the
    // block this pointer is only tested; the shared row beside it is the one used and kept alive.
    LoopRow* target = t == -1 ? nullptr : row.get();
    auto self = sharedAs<ControlSurfacePlug>();
    std::weak_ptr<ControlSurfacePlug> weak = self;
    const bool touch = code == 18 || code == 19;
    // Holds the plug weakly, so a change still queued when the plug goes away is dropped.
    auto work = [weak, row, target, code, engineValue] {
        if (const auto plug = weak.lock())
            plug->setRowParameter(target ? row.get() : nullptr, code, engineValue);
    };
    // A touch must reach the document before the moves it starts.
    Foundation::runOnMainThread(std::move(work), touch && code == 18);
}

// A null row means the master of the current model. Codes outside 0 to 19 are rejected, and codes
// within it that have no case below do nothing.
void ControlSurfacePlug::setRowParameter(LoopRow* row, int code, float value)
{
    LoopModel* current = model();
    if (!current || code > 19 || code < 0)
        return;
    // Kept in a local so that the bare target pointer stays valid to the end of the method.
    const auto master = current->masterRow();
    LoopRow* target = row ? row : master.get();
    const QVariant rowArgument = QVariant::fromValue(
        target ? target->sharedAs<Foundation::Object>() : std::shared_ptr<Foundation::Object>());
    switch (code) {
    case 0:
        requestDocument(QStringLiteral("setGain:forRow:"), { value, rowArgument });
        break;
    case 1:
        requestDocument(QStringLiteral("setPan:forParam:forRow:"), { value, 1, rowArgument });
        break;
    case 2:
        requestDocument(QStringLiteral("setMute:forRow:"), { value, rowArgument });
        break;
    case 3:
        requestDocument(QStringLiteral("setSolo:forRow:"), { value, rowArgument });
        break;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11: {
        // Indexed by code - 5: code 5 gives parameter 9, code 7 gives 10 and code 11 gives 8. It
        // must stay the inverse of MessageParamForParameterID.
        static const int kParameterOfCode[] = { 9, 7, 10, 11, 12, 13, 8 };
        requestDocument(
            QStringLiteral("setPan:forParam:forRow:"), { value, kParameterOfCode[code - 5], rowArgument });
        break;
    }
    case 13:
        requestDocument(QStringLiteral("uiTempoForRow:"), { rowArgument });
        break;
    // Writes the row's present gain into the one point of its gain envelope, under the model's
    // lock. An envelope with another number of points is reported and left as it is.
    case 14: {
        if (!target)
            return;
        current->lock();
        try {
            const auto gainEnvelope = target->envelopeForParameterID(0);
            if (!gainEnvelope)
                preconditionFailed(this, "setRowParameter", "gainEnvelope");
            else if (int(gainEnvelope->numberOfObjects()) != 1)
                preconditionFailed(this, "setRowParameter", "(int)[gainEnvelope numberOfObjects] == 1");
            else {
                if (const auto point
                    = std::dynamic_pointer_cast<EnvelopePoint>(gainEnvelope->objectAtIndex(0)))
                    point->setValue(target->parameterValue(0));
                gainEnvelope->incrementAutomationUpdate();
            }
        } catch (...) {
            // The lock has to be released on this path too, or the next one to take it would wait
            // forever; the exception then goes on to the caller.
            current->unlock();
            throw;
        }
        current->unlock();
        break;
    }
    case 18:
    case 19: {
        const auto config = configuration();
        // Touches are placed at the displayed playhead, or at 0 without a configuration. The
        // parameter is fixed to 0, the gain.
        const double position = config ? config->getDisplayPlayheadLocation() : 0.0;
        touchParameter(code == 18, 0, position, target);
        break;
    }
    default:
        break;
    }
}

// Needs the row's own parameter object; if the row, its list or the parameter is missing, that is
// reported and nothing is sent. The method name in the report depends on the direction of the
// touch.
void ControlSurfacePlug::touchParameter(bool touching, int parameterID, double position, LoopRow* row)
{
    const auto parameters = row ? row->parameters() : nullptr;
    const auto parameter = parameters ? parameters->parameterByID(std::uint32_t(parameterID)) : nullptr;
    if (!parameter) {
        preconditionFailed(this, touching ? "setTouchOnForParameter" : "setTouchOffForParameter", "param");
        return;
    }
    if (auto* host = dynamic_cast<SurfaceHostDocument*>(document()))
        host->surfaceRequest(QStringLiteral("touchParameter:atPosition:forParameter:forRow:"),
            { touching, position, QVariant::fromValue(parameter->sharedAs<Foundation::Object>()),
                QVariant::fromValue(row->sharedAs<Foundation::Object>()) });
}

// The document is looked up when the work runs, not when the request is made. One that is not a
// SurfaceHostDocument ignores the request.
void ControlSurfacePlug::requestDocument(const QString& selector, const QVariantList& arguments)
{
    auto work
        = [weak = std::weak_ptr<ControlSurfacePlug>(sharedAs<ControlSurfacePlug>()), selector, arguments] {
              const auto plug = weak.lock();
              if (!plug)
                  return;
              if (auto* host = dynamic_cast<SurfaceHostDocument*>(plug->document()))
                  host->surfaceRequest(selector, arguments);
          };
    // On the main thread the request is finished when this returns; from other threads it is
    // queued without waiting, so the caller cannot count on its effect yet.
    if (Foundation::isMainThread())
        work();
    else
        Foundation::runOnMainThread(std::move(work), false);
}

// Queues without waiting for the result. Whether the plug still exists is checked when the work
// comes up, and the work is skipped if it has gone.
void ControlSurfacePlug::onMainThread(std::function<void()> work)
{
    auto guarded
        = [weak = std::weak_ptr<ControlSurfacePlug>(sharedAs<ControlSurfacePlug>()), work = std::move(work)] {
              if (weak.lock())
                  work();
          };
    Foundation::runOnMainThread(std::move(guarded), false);
}
