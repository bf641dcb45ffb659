#pragma once
// The one way a front method calls into its core peer: a core exception becomes the front's
// exception through the bridge that InstallCNSExceptionBridge() installs.

#include <CException.h>

#include <type_traits>
#include <utility>

// Runs call (a call into a core peer) for a front method. A core exception of a non-zero type
// reaches the caller as CNSExceptionWrapper through the installed bridge; one of type 0 is
// dropped and the method answers fallback.
template <class F, class R> R CallCore(F&& call, R fallback)
{
    try {
        return std::forward<F>(call)();
    } catch (const rurize::CException& exception) {
        rurize::CException::raiseAsNSException(new rurize::CException(exception));
    }
    return fallback;
}

// The same with the default answer 0, false or null (or nothing for a void call).
template <class F> auto CallCore(F&& call)
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        try {
            std::forward<F>(call)();
        } catch (const rurize::CException& exception) {
            rurize::CException::raiseAsNSException(new rurize::CException(exception));
        }
    } else {
        return CallCore(std::forward<F>(call), R());
    }
}
