/*
 * Keeps an insert and its parameter list in step. Attaching a list names this effect in it, while
 * replacing the list or destroying the effect first notifies the old one. A change of row is
 * passed on to the list held at that moment.
 */
#include "CEffect.h"

namespace loop
{

CEffect::CEffect()
    : CEffect(rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8)), ComponentDescription {})
{
}

CEffect::CEffect(const rurize::CStringRef& name, const ComponentDescription& description)
    : m_row(nullptr)
    , m_description(description)
    , m_name(name)
    , m_enabled(true)
    , m_expanded(false)
    , m_presetNumber(-1)
    , m_parameterListener(nullptr)
{
}

CEffect::~CEffect() noexcept(false)
{
    // A list shared with a copy must not go on naming this effect.
    if (m_parameters)
        m_parameters->effectWillRelease(this);
}

void CEffect::setRow(CRow* row) noexcept
{
    m_row = row;
    if (m_parameters)
        m_parameters->setRow(row);
}

void CEffect::setParameters(const CParameterListRef& parameters)
{
    // The notice comes before the assignment, which may drop the last reference to the old list.
    // Setting the same list again skips it but still claims the list back from a copy.
    if (m_parameters && m_parameters != parameters)
        m_parameters->effectWillRelease(this);
    m_parameters = parameters;
    if (m_parameters)
        m_parameters->setEffect(this);
}

bool CEffect::isSameComponent(const CEffect& other) const noexcept
{
    return m_description.componentType == other.m_description.componentType
        && m_description.componentSubType == other.m_description.componentSubType
        && m_description.componentManufacturer == other.m_description.componentManufacturer;
}

CSendEffect::CSendEffect() = default;

CSendEffect::CSendEffect(const CRowRef& sendBus)
    : m_sendBus(sendBus)
{
}

CSendEffect::~CSendEffect() noexcept(false) = default;

} // namespace loop
