/*
 * Converts core exceptions into thrown Foundation wrappers through a hook registered with the
 * core, and lets a catcher get the core exception back.
 */
#include "CNSExceptionBridge.h"

#include <memory>

namespace
{

[[noreturn]] void raiseWrapped(rurize::CException* exception)
{
    std::unique_ptr<rurize::CException> owned(exception);
    QString reason = QString::fromUtf8(owned->getMessage());
    QVariantMap userInfo { { QStringLiteral("type"), static_cast<uint>(owned->getTypeWord()) },
        { QStringLiteral("error"), static_cast<int>(owned->getError()) } };
    // The message, type word and error are read beforehand, because owned is empty once it has
    // been moved.
    throw Foundation::CNSExceptionWrapper(std::move(owned), std::move(reason), std::move(userInfo));
}

} // namespace

void InstallCNSExceptionBridge()
{
    rurize::CException::setNSExceptionBridge(&raiseWrapped);
}

const rurize::CException* CoreExceptionOf(const Foundation::Exception& exception)
{
    auto* wrapper = dynamic_cast<const Foundation::CNSExceptionWrapper*>(&exception);
    return wrapper ? wrapper->coreException<rurize::CException>() : nullptr;
}
