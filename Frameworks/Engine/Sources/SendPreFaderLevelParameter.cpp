/*
 * Joins the track level's dependents on construction and leaves them on destruction.
 */
#include "SendPreFaderLevelParameter.h"

namespace loop
{

SendPreFaderLevelParameter::SendPreFaderLevelParameter(
    QZParameter* parameter, IEngine* engine, CEngineLinkedParameter* trackLevel)
    : CEngineLinkedParameter(parameter, engine, 1)
    , m_trackLevel(trackLevel)
{
    if (m_trackLevel)
        m_trackLevel->addDependentParameter(this);
}

SendPreFaderLevelParameter::~SendPreFaderLevelParameter() noexcept(false)
{
    // The level is still needed for this call, so the reference is reset only afterwards.
    if (m_trackLevel)
        m_trackLevel->removeDependentParameter(this);
    m_trackLevel.reset();
}

} // namespace loop
