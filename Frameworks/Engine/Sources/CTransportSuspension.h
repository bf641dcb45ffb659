#pragma once
// loop::CTransportSuspension: one suspendTransport/resumeTransport pair around a graph change.
// The transport resumes on every exit of the scope; resume() does it early and lets its errors
// through, the destructor logs them instead.

#include "IEngine.h"

namespace loop
{

class CTransportSuspension
{
public:
    explicit CTransportSuspension(IEngine& engine);
    ~CTransportSuspension();
    CTransportSuspension(const CTransportSuspension&) = delete;
    CTransportSuspension& operator=(const CTransportSuspension&) = delete;

    void resume();

private:
    IEngine* m_engine;
};

} // namespace loop
