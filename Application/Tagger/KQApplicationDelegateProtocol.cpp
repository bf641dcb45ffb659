/*
 * Keeps one unowned delegate pointer for the program; a later install replaces the earlier.
 */
#include "KQApplicationDelegateProtocol.h"

namespace
{
KQApplicationDelegateProtocol* gDelegate = nullptr;
}

void InstallKQApplicationDelegate(KQApplicationDelegateProtocol* delegate)
{
    gDelegate = delegate;
}

KQApplicationDelegateProtocol* KQApplicationDelegate()
{
    return gDelegate;
}
