#include "DocumentRuntime.h"

#include "LocalizedString.h"
#include "ZodiZerivazeriz.h"

#include <QHash>

#include <mutex>

const QString kDocumentBundleIdentifier = QStringLiteral("org.loopwright.Document");

namespace
{

// A bundle's string tables are read once and kept for the life of the process, so a text found
// in the document bundle never changes: rows ask for the same few names many times each.
struct LocalizedTexts {
    std::mutex mutex;
    std::shared_ptr<Foundation::Bundle> bundle;
    QHash<QString, QString> texts;
};

LocalizedTexts& localizedTexts()
{
    static LocalizedTexts texts;
    return texts;
}

} // namespace

QString DocumentLocalizedString(const QString& key)
{
    auto& cache = localizedTexts();
    std::lock_guard lock(cache.mutex);
    if (!cache.bundle) {
        // Until the document bundle is installed, texts come from the main bundle, uncached.
        cache.bundle = Foundation::Bundle::bundleWithIdentifier(kDocumentBundleIdentifier);
        if (!cache.bundle)
            return LocalizedString::forKeyFromBundleForClass(key, kDocumentBundleIdentifier);
    }
    const auto found = cache.texts.constFind(key);
    if (found != cache.texts.constEnd())
        return *found;
    const QString text = LocalizedString::forKey(key, cache.bundle);
    cache.texts.insert(key, text);
    return text;
}

rurize::CStringRef DocumentCoreString(const QString& text)
{
    // Straight from the UTF-16 when the C-string route would give the same text: no embedded NUL
    // to end it early, no lone surrogate to replace.
    if (!text.isNull() && !text.contains(QChar(0)) && text.isValidUtf16())
        return rurize::CStringRef(
            new rurize::CString(reinterpret_cast<const UniChar*>(text.utf16()), CFIndex(text.size())));
    const QByteArray utf8 = text.toUtf8();
    return rurize::CStringRef(
        new rurize::CString(text.isNull() ? nullptr : utf8.constData(), kCFStringEncodingUTF8));
}

namespace
{
thread_local DocumentPreferenceScope* t_preferenceScope = nullptr;
} // namespace

DocumentPreferenceScope::DocumentPreferenceScope() noexcept
    : m_outer(t_preferenceScope)
{
    if (!m_outer)
        t_preferenceScope = this;
}

DocumentPreferenceScope::~DocumentPreferenceScope()
{
    if (!m_outer)
        t_preferenceScope = nullptr;
}

float DocumentPreferenceScope::read(const QString& key)
{
    for (std::size_t index = 0; index < m_count; ++index)
        if (m_keys[index] == &key)
            return m_values[index];
    const float value = ZodiZerivazeriz::floatForKey(key);
    if (m_count < m_keys.size()) {
        m_keys[m_count] = &key;
        m_values[m_count++] = value;
    }
    return value;
}

float DocumentFloatPreference(const QString& key)
{
    DocumentPreferenceScope* scope = t_preferenceScope;
    return scope ? scope->read(key) : ZodiZerivazeriz::floatForKey(key);
}
