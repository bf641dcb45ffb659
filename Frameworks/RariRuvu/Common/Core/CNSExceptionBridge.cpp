/*
 * Gives core exceptions a Foundation form that front code can catch. The installed hook receives a
 * core exception, builds a wrapper that owns it, with a reason and user info derived from it, and
 * throws that wrapper. A catcher gets the core exception back from the wrapper.
 */
#include "CNSExceptionBridge.h"

#include <memory>

namespace
{

QString reasonOf(const rurize::CException& exception)
{
    return QString::asprintf("type = %u, error = %d, message = %s", unsigned(exception.getTypeWord()),
        int(exception.getError()), exception.getMessage());
}

QVariantMap userInfoOf(const rurize::CException& exception)
{
    const std::uint32_t typeWord = exception.getTypeWord();
    // The cast to uchar keeps the lowest byte after the shift: a type word of 0x01020304 gives
    // type 1 and subtypes 2, 3 and 4.
    const auto byte = [typeWord](int shift) { return QVariant::fromValue(uchar(typeWord >> shift)); };
    return {
        { QStringLiteral("error"), QVariant::fromValue(long(exception.getError())) },
        { QStringLiteral("type"), byte(24) },
        { QStringLiteral("subtype1"), byte(16) },
        { QStringLiteral("subtype2"), byte(8) },
        { QStringLiteral("subtype3"), byte(0) },
        { QStringLiteral("message"), QString::fromUtf8(exception.getMessage()) },
    };
}

} // namespace

CNSExceptionWrapper::CNSExceptionWrapper(rurize::CException* exception)
    : Foundation::CNSExceptionWrapper(
        std::unique_ptr<rurize::CException>(exception), reasonOf(*exception), userInfoOf(*exception))
{
}

CNSExceptionWrapper CNSExceptionWrapper::exceptionWithCException(rurize::CException* exception)
{
    return CNSExceptionWrapper(exception);
}

void CNSExceptionWrapper::raiseWithCException(rurize::CException* exception)
{
    // Exception::raise() would throw the base class only and drop the core exception.
    throw exceptionWithCException(exception);
}

const rurize::CException* CNSExceptionWrapper::pException() const noexcept
{
    return coreException<rurize::CException>();
}

void InstallCNSExceptionBridge()
{
    rurize::CException::setNSExceptionBridge(&CNSExceptionWrapper::raiseWithCException);
}

const rurize::CException* CoreExceptionOf(const Foundation::Exception& exception)
{
    // Casts to the Foundation base class, so wrappers not made by the class here are recognised
    // too. The pointer returned still belongs to the wrapper.
    auto* wrapper = dynamic_cast<const Foundation::CNSExceptionWrapper*>(&exception);
    return wrapper ? wrapper->coreException<rurize::CException>() : nullptr;
}
