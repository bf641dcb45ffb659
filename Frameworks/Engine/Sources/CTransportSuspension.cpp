/*
 * Pairs one transport suspension with one resume; a null m_engine records that the resume has been
 * used up.
 */
#include "CTransportSuspension.h"

#include "CException.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace loop
{

CTransportSuspension::CTransportSuspension(IEngine& engine)
    : m_engine(&engine)
{
    m_engine->suspendTransport();
}

CTransportSuspension::~CTransportSuspension()
{
    try {
        resume();
    } catch (const rurize::CException& e) {
        std::fprintf(stderr, "CTransportSuspension: resuming failed: %s\n", e.getMessageLines().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CTransportSuspension: resuming failed: %s\n", e.what());
    }
}

void CTransportSuspension::resume()
{
    // The pointer is cleared before the call, so a second resume(), or the destructor after a
    // throw, does nothing.
    if (IEngine* engine = std::exchange(m_engine, nullptr))
        engine->resumeTransport();
}

} // namespace loop
