#include "DocumentRuntime.h"

#include "LocalizedString.h"

const QString kDocumentBundleIdentifier = QStringLiteral("org.loopwright.Document");

QString DocumentLocalizedString(const QString& key)
{
    return LocalizedString::forKeyFromBundleForClass(key, kDocumentBundleIdentifier);
}

rurize::CStringRef DocumentCoreString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return rurize::CStringRef(
        new rurize::CString(text.isNull() ? nullptr : utf8.constData(), kCFStringEncodingUTF8));
}
