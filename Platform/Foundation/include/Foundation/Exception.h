#pragma once
// The exception of front code: a name, a reason and a dictionary of details.

#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace Foundation
{

class Exception : public std::exception
{
public:
    Exception(QString name, QString reason, QVariantMap userInfo = {});

    const QString& name() const noexcept { return m_name; }
    const QString& reason() const noexcept { return m_reason; }
    const QVariantMap& userInfo() const noexcept { return m_userInfo; }
    // "name: reason" in UTF-8.
    const char* what() const noexcept override { return m_what.c_str(); }

    [[noreturn]] void raise() const { throw *this; }

private:
    QString m_name;
    QString m_reason;
    QVariantMap m_userInfo;
    std::string m_what;
};

// Runs fn and logs any exception it lets out, naming where: for the edges where control goes
// back to Qt's event loop (event handlers, queued calls), which no exception may cross.
void performAtEventEdge(const char* where, const std::function<void()>& fn) noexcept;

// Well-known exception names.
extern const QString NSGenericException;
extern const QString NSInvalidArgumentException;
extern const QString NSInternalInconsistencyException;
extern const QString NSRangeException;

// A core exception carried through front code. The wrapper owns the heap copy it was given; the
// core type stays unknown to this layer and is recovered with coreException<E>().
class CNSExceptionWrapper : public Exception
{
public:
    template <class E>
    CNSExceptionWrapper(std::unique_ptr<E> core, QString reason, QVariantMap userInfo = {})
        : Exception(QStringLiteral("CNSExceptionWrapper"), std::move(reason), std::move(userInfo))
        , m_core(std::shared_ptr<E>(std::move(core)))
        , m_coreType(typeid(E))
    {
    }

    // The wrapped exception when it was stored as exactly E, else null.
    template <class E> const E* coreException() const noexcept
    {
        return m_coreType == std::type_index(typeid(E)) ? static_cast<const E*>(m_core.get()) : nullptr;
    }

private:
    std::shared_ptr<const void> m_core;
    std::type_index m_coreType;
};

} // namespace Foundation
