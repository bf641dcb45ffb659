/*
 * Keeps an ordered list of parameters in a core object and answers with the front objects that
 * callers work with. Lookups ask the core for an entry and follow its back pointer to the front,
 * which exists just as long as somebody holds it; the retained vector does that for inserted
 * parameters. Order, row and effect are the core's alone. Insertion and removal go to the core
 * first and touch the vector after it has accepted the change.
 */
#include "LoopParameterList.h"

#include "DocumentRuntime.h"
#include "LoopEffect.h"
#include "LoopParameter.h"
#include "LoopRow.h"

#include <algorithm>
#include <cstdio>

struct ParameterListData {
    loop::CParameterListRef ref;
};

LoopParameterList::LoopParameterList()
    : LoopParameterList(loop::CParameterListRef(new loop::CParameterList()))
{
}

LoopParameterList::LoopParameterList(LoopRow* row)
    : LoopParameterList()
{
    setRow(row);
}

LoopParameterList::LoopParameterList(const loop::CParameterListRef& listRef)
    : m_data(std::make_unique<ParameterListData>(ParameterListData { listRef }))
{
    // The check comes before the back pointer is set, so an empty reference raises and is never
    // dereferenced. Wrapping a core list that already has a front makes this object its front.
    CallCore([&] {
        if (!listRef)
            rurize::CSharedObjectRefBase::throwNullReference();
        listRef->setObjectiveCObject(this);
    });
}

LoopParameterList::~LoopParameterList()
{
    // Another front may have been set on the same core list since, and that back pointer must
    // survive; clearing it when it names this object keeps the core from pointing at a destroyed
    // front.
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

const loop::CParameterListRef& LoopParameterList::listRef() const
{
    return m_data->ref;
}

std::shared_ptr<LoopParameter> LoopParameterList::frontOf(const loop::CParameterRef& parameter) const
{
    Foundation::Object* front = parameter ? parameter->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<LoopParameter>() : nullptr;
}

std::uint32_t LoopParameterList::numberOfParameters() const
{
    return CallCore([&] { return m_data->ref->count(); });
}

std::shared_ptr<LoopParameter> LoopParameterList::parameterAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf(m_data->ref->parameterAtIndex(index)); });
}

std::shared_ptr<LoopParameter> LoopParameterList::parameterByID(std::uint32_t parameterID) const
{
    return CallCore([&] { return frontOf(m_data->ref->parameterByID(parameterID)); });
}

std::uint32_t LoopParameterList::indexOfParameter(const LoopParameter* parameter) const
{
    return CallCore(
        [&] { return m_data->ref->indexOfParameter(parameter ? parameter->parameterRef().get() : nullptr); });
}

void LoopParameterList::insertParameter(const std::shared_ptr<LoopParameter>& parameter, std::uint32_t index)
{
    // Set after the core call, so an insertion that raises leaves the vector as it was.
    bool inserted = false;
    CallCore([&] {
        m_data->ref->insertParameter(parameter ? parameter->parameterRef() : loop::CParameterRef(), index);
        inserted = true;
    });
    // Goes at the end whatever the index was, so positions here say nothing about the list's
    // order: inserting at 0 into a list of three puts the front fourth in the vector.
    if (inserted)
        m_retainedParameters.push_back(parameter);
}

void LoopParameterList::appendParameter(const std::shared_ptr<LoopParameter>& parameter)
{
    insertParameter(parameter, numberOfParameters());
}

std::uint32_t LoopParameterList::removeParameter(const std::shared_ptr<LoopParameter>& parameter)
{
    bool removed = false;
    const std::uint32_t index = CallCore([&] {
        const std::uint32_t at
            = m_data->ref->removeParameter(parameter ? parameter->parameterRef().get() : nullptr);
        removed = true;
        return at;
    });
    if (removed) {
        const auto held = std::find(m_retainedParameters.begin(), m_retainedParameters.end(), parameter);
        if (held != m_retainedParameters.end())
            m_retainedParameters.erase(held);
    }
    return index;
}

float LoopParameterList::parameterValue(std::uint32_t parameterID) const
{
    const std::shared_ptr<LoopParameter> parameter = parameterByID(parameterID);
    // Goes through value(), so a row envelope can answer something other than the stored value.
    return parameter ? parameter->value() : 0.0f;
}

void LoopParameterList::setParameterValue(std::uint32_t parameterID, float value)
{
    // An unknown identifier is ignored, and since the set is not forced, a value equal to the
    // stored one does nothing.
    if (const std::shared_ptr<LoopParameter> parameter = parameterByID(parameterID))
        parameter->setValue(value);
}

std::shared_ptr<LoopRow> LoopParameterList::row() const
{
    return CallCore([&]() -> std::shared_ptr<LoopRow> {
        loop::CRow* row = m_data->ref->row();
        Foundation::Object* front = row ? row->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<LoopRow>() : nullptr;
    });
}

void LoopParameterList::setRow(LoopRow* row)
{
    CallCore([&] { m_data->ref->setRow(row ? row->rowRef().get() : nullptr); });
}

std::shared_ptr<LoopEffect> LoopParameterList::effect() const
{
    return CallCore([&]() -> std::shared_ptr<LoopEffect> {
        loop::CEffect* effect = m_data->ref->effect();
        Foundation::Object* front = effect ? effect->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<LoopEffect>() : nullptr;
    });
}

void LoopParameterList::setEffect(LoopEffect* effect)
{
    CallCore([&] { m_data->ref->setEffect(effect ? effect->effectRef().get() : nullptr); });
}

QString LoopParameterList::description() const
{
    return QString::asprintf(
        "%p number of parameters=%d", static_cast<const void*>(this), int(numberOfParameters()));
}

void LoopParameterList::_printParameters() const
{
    std::fprintf(stderr, "%s parameters:\n", qUtf8Printable(description()));
    const std::uint32_t count = numberOfParameters();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::shared_ptr<LoopParameter> parameter = parameterAtIndex(i);
        std::fprintf(
            stderr, "%u %s\n", unsigned(i), parameter ? qUtf8Printable(parameter->description()) : "(null)");
    }
}
