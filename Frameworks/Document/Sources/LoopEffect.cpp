/*
 * Puts a front object over a core effect: getters and setters reach the core through CallCore and
 * the reference in LoopEffectData. The core keeps a plain pointer back to its front, and frontOf
 * follows such pointers to turn core rows and lists into shared fronts. Name, flags, row, preset
 * and engine insert live in the core, while the preset manager, preset dictionary and displayable
 * parameters live in the front alone. Constructors that create their own peer also attach a new
 * parameter list; those that wrap an existing peer do not.
 */
#include "LoopEffect.h"

#include "CStringBridge.h"
#include "DocumentRuntime.h"
#include "LocalizedString.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"

#include <algorithm>

struct LoopEffectData {
    loop::CEffectRef ref;
};

namespace
{

rurize::CStringRef coreString(const QString& text)
{
    // The UTF-8 bytes need a named local, since constData() points into them until the core string
    // is built. Empty but non-null text is passed as an empty C string.
    const QByteArray utf8 = text.toUtf8();
    // A null text reaches the string constructor as a null C string, which refuses it.
    return rurize::CStringRef(
        new rurize::CString(text.isNull() ? nullptr : utf8.constData(), kCFStringEncodingUTF8));
}

// Answers null both for a null core object and for one that has no front at the moment.
template <class Front, class Core> std::shared_ptr<Front> frontOf(Core* core)
{
    Foundation::Object* front = core ? core->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<Front>() : nullptr;
}

} // namespace

LoopEffectPresetManaging::~LoopEffectPresetManaging() = default;

LoopEffect::LoopEffect()
    : LoopEffect(loop::CEffectRef(new loop::CEffect()))
{
    setParameters(std::make_shared<LoopParameterList>());
}

// The peer is created inside CallCore as well, because coreString throws for a null name.
LoopEffect::LoopEffect(const QString& name, const ComponentDescription& description)
    : LoopEffect(CallCore([&] { return loop::CEffectRef(new loop::CEffect(coreString(name), description)); }))
{
    setParameters(std::make_shared<LoopParameterList>());
}

LoopEffect::LoopEffect(const loop::CEffectRef& effectRef)
    : m_data(std::make_unique<LoopEffectData>(LoopEffectData { effectRef }))
{
    CallCore([&] {
        if (!effectRef)
            rurize::CSharedObjectRefBase::throwNullReference();
        // From here on the core can find this front. A second front wrapping the same peer would
        // overwrite the pointer, which is why the destructor compares before clearing it.
        effectRef->setObjectiveCObject(this);
    });
}

LoopEffect::~LoopEffect()
{
    // The core effect may outlive this front through other references, so a pointer left behind
    // would lead frontOf to a destroyed object. It is cleared only while it still names this
    // front, so that a newer front stays registered.
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

loop::CEffectRef LoopEffect::effectRef() const
{
    return m_data->ref;
}

QString LoopEffect::name() const
{
    return CallCore([&] { return NSStringFromCStringRef(m_data->ref->name()); });
}

void LoopEffect::setName(const QString& name)
{
    CallCore([&] { m_data->ref->setName(coreString(name)); });
}

ComponentDescription LoopEffect::componentDescription() const
{
    return CallCore([&] { return m_data->ref->componentDescription(); });
}

void LoopEffect::setComponentDescription(const ComponentDescription& description)
{
    CallCore([&] { m_data->ref->setComponentDescription(description); });
}

bool LoopEffect::enabled() const
{
    return CallCore([&] { return m_data->ref->enabled(); });
}

void LoopEffect::setEnabled(bool enabled)
{
    CallCore([&] { m_data->ref->setEnabled(enabled); });
}

bool LoopEffect::expanded() const
{
    return CallCore([&] { return m_data->ref->expanded(); });
}

void LoopEffect::setExpanded(bool expanded)
{
    CallCore([&] { m_data->ref->setExpanded(expanded); });
}

std::shared_ptr<LoopRow> LoopEffect::row() const
{
    return CallCore([&] { return frontOf<LoopRow>(m_data->ref->row()); });
}

void LoopEffect::setRow(LoopRow* row)
{
    CallCore([&] { m_data->ref->setRow(row ? row->rowRef().get() : nullptr); });
}

std::shared_ptr<LoopParameterList> LoopEffect::parameters() const
{
    return CallCore([&] { return frontOf<LoopParameterList>(m_data->ref->parameters().get()); });
}

void LoopEffect::setParameters(const std::shared_ptr<LoopParameterList>& parameters)
{
    CallCore(
        [&] { m_data->ref->setParameters(parameters ? parameters->listRef() : loop::CParameterListRef()); });
    // The core reaches the list's front only through a plain pointer, so this member keeps that
    // front alive. Without it, parameters() could answer null once the caller lets go of the list.
    m_parameters = parameters;
}

QVariant LoopEffect::preset() const
{
    return CallCore([&]() -> QVariant {
        // A name takes precedence over the number, so setPreset must clear the name whenever it
        // stores a number.
        if (const rurize::CStringRef& name = m_data->ref->presetName())
            return NSStringFromCStringRef(name);
        return int(m_data->ref->presetNumber());
    });
}

void LoopEffect::setPreset(const QVariant& preset)
{
    CallCore([&] {
        if (!preset.isValid() || preset.isNull()) {
            m_data->ref->setPresetNumber(-1);
            m_data->ref->setPresetName(nullptr);
            return;
        }
        // The stored type decides, not whether the value converts: the string "12" is a name,
        // while the bool true becomes number 1. Each branch resets the other field. If the name
        // "Hall" were left in place when 3 is set, preset() would go on answering "Hall".
        switch (preset.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
            m_data->ref->setPresetNumber(preset.toInt());
            m_data->ref->setPresetName(nullptr);
            break;
        case QMetaType::QString:
            m_data->ref->setPresetName(coreString(preset.toString()));
            m_data->ref->setPresetNumber(-1);
            break;
        default: // neither a number nor a name
            break;
        }
    });
}

AUParameterListenerRef LoopEffect::parameterListenerRef() const
{
    return CallCore([&] { return m_data->ref->parameterListener(); });
}

void LoopEffect::setParameterListenerRef(AUParameterListenerRef listener)
{
    CallCore([&] { m_data->ref->setParameterListener(listener); });
}

void LoopEffect::setPresetManager(const std::shared_ptr<Foundation::Object>& manager)
{
    // Stored before setEffect is called, so a manager that looks back at the effect finds itself
    // installed.
    m_presetManager = manager;
    if (auto* managing = dynamic_cast<LoopEffectPresetManaging*>(manager.get()))
        managing->setEffect(this);
}

loop::IEngineEffectRef LoopEffect::engineEffect() const
{
    // The peer has a single insert for both kinds. isSend() decides which of engineEffect() and
    // engineSend() may answer, so at most one of them is ever non-empty.
    if (isSend())
        return {};
    return CallCore([&] {
        const loop::IEngineEffectRef insert(m_data->ref->engineInsert());
        return insert.get() ? insert : loop::IEngineEffectRef();
    });
}

loop::IEngineSendRef LoopEffect::engineSend() const
{
    if (!isSend())
        return {};
    return CallCore([&] {
        const loop::IEngineSendRef insert(m_data->ref->engineInsert());
        return insert.get() ? insert : loop::IEngineSendRef();
    });
}

void LoopEffect::setEngineInsert(const loop::IEngineInsertRef& insert)
{
    CallCore([&] { m_data->ref->setEngineInsert(insert); });
}

bool LoopEffect::isSameComponent(const LoopEffect& other) const
{
    return CallCore([&] { return m_data->ref->isSameComponent(*other.m_data->ref); });
}

std::shared_ptr<LoopParameter> LoopEffect::displayableParameterAtIndex(std::uint32_t index) const
{
    // The index counts displayable parameters, not positions in the parameter list; one past the
    // end answers null.
    return index < m_displayableParameters.size() ? m_displayableParameters[index] : nullptr;
}

void LoopEffect::appendDisplayableParameter(const std::shared_ptr<LoopParameter>& parameter)
{
    m_displayableParameters.push_back(parameter);
}

bool LoopEffect::isDisplayableParameter(const LoopParameter* parameter) const
{
    // Compares identity: another parameter object with equal values does not match.
    return std::any_of(m_displayableParameters.begin(), m_displayableParameters.end(),
        [&](const std::shared_ptr<LoopParameter>& p) { return p.get() == parameter; });
}

void LoopEffect::copyInto(LoopEffect& copied) const
{
    copied.setName(name());
    copied.setComponentDescription(componentDescription());
    copied.setEnabled(enabled());
    copied.setExpanded(expanded());
    // Both effects now hold the same list, so a parameter changed through one is changed for the
    // other.
    copied.setParameters(parameters());
}

std::shared_ptr<LoopEffect> LoopEffect::copy() const
{
    // Uses the wrapping constructor, which makes no parameter list; copyInto supplies the shared
    // one.
    auto copied = std::make_shared<LoopEffect>(loop::CEffectRef(new loop::CEffect()));
    copyInto(*copied);
    return copied;
}

QString LoopEffect::description() const
{
    const std::shared_ptr<LoopParameterList> list = parameters();
    return QString::asprintf("%p %s, number of parameters=%d", static_cast<const void*>(this),
        qUtf8Printable(name()), int(list ? list->numberOfParameters() : 0));
}

LoopSendEffect::LoopSendEffect(LoopRow* sendBus)
    : LoopSendEffect(
        loop::CSendEffectRef(new loop::CSendEffect(sendBus ? sendBus->rowRef() : loop::CRowRef())))
{
    setParameters(std::make_shared<LoopParameterList>());
    // Only this constructor turns the switch on; a send wrapped around an existing peer starts
    // with it off.
    m_postFaderParamIsEnabled = true;
}

LoopSendEffect::LoopSendEffect(const loop::CSendEffectRef& sendEffectRef)
    : LoopEffect(loop::CEffectRef(sendEffectRef))
{
}

LoopSendEffect::~LoopSendEffect() = default;

QString LoopSendEffect::name() const
{
    // The peer's own name is untouched and can still be read with LoopEffect::name(), as archiving
    // does.
    return LocalizedString::forKeyFromBundleForClass(QStringLiteral("SEND"), kDocumentBundleIdentifier);
}

std::shared_ptr<LoopRow> LoopSendEffect::sendBus() const
{
    // The base class holds the peer as a general effect reference, so it is converted to a send
    // reference to reach the bus.
    return CallCore([&] { return frontOf<LoopRow>(loop::CSendEffectRef(effectRef())->sendBus().get()); });
}

void LoopSendEffect::setSendBus(LoopRow* sendBus)
{
    CallCore([&] {
        loop::CSendEffectRef(effectRef())->setSendBus(sendBus ? sendBus->rowRef() : loop::CRowRef());
    });
}

loop::CSendEffectRef LoopSendEffect::sendEffectRef() const
{
    const loop::CSendEffectRef ref(effectRef());
    return ref.get() ? ref : loop::CSendEffectRef();
}

std::shared_ptr<LoopEffect> LoopSendEffect::copy() const
{
    auto copied = std::make_shared<LoopSendEffect>(loop::CSendEffectRef(new loop::CSendEffect()));
    copyInto(*copied);
    // copyInto covers only what all effects share, so the bus is set here. The temporary from
    // sendBus() lives until the call returns, which keeps the raw pointer valid.
    copied->setSendBus(sendBus().get());
    return copied;
}
