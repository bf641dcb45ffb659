#include "DocumentRuntime.h"

#include "LocalizedString.h"
#include "ZodiZerivazeriz.h"

#include <QHash>

#include <cstdint>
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
    // The same texts as core strings, for those asked for in that form. Never destroyed: core
    // strings may not outlive the string runtime at exit.
    QHash<QString, rurize::CStringRef>* coreTexts = new QHash<QString, rurize::CStringRef>();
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
            return LocalizedString::forKey(key, Foundation::Bundle::mainBundle());
    }
    const auto found = cache.texts.constFind(key);
    if (found != cache.texts.constEnd())
        return *found;
    const QString text = LocalizedString::forKey(key, cache.bundle);
    cache.texts.insert(key, text);
    return text;
}

rurize::CStringRef DocumentLocalizedCoreString(const QString& key)
{
    auto& cache = localizedTexts();
    {
        const std::lock_guard lock(cache.mutex);
        const auto found = cache.coreTexts->constFind(key);
        if (found != cache.coreTexts->constEnd())
            return *found;
    }
    rurize::CStringRef core = DocumentCoreString(DocumentLocalizedString(key));
    // Shared from now on: its C-string forms are filled before anyone reads them.
    core->getUTF8String();
    core->getCString();
    const std::lock_guard lock(cache.mutex);
    if (cache.bundle)
        cache.coreTexts->insert(key, core);
    return core;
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
thread_local DocumentPreferenceValues* t_preferenceValues = nullptr;
} // namespace

float DocumentPreferenceValues::read(const QString& key)
{
    std::size_t slot = (reinterpret_cast<std::uintptr_t>(&key) >> 3) % kSlots;
    while (m_keys[slot] && m_keys[slot] != &key)
        slot = (slot + 1) % kSlots;
    if (m_keys[slot])
        return m_values[slot];
    DocumentPreferenceValues* current = t_preferenceValues;
    const float value = current && current != this ? current->read(key) : ZodiZerivazeriz::floatForKey(key);
    if (m_count < kSlots * 3 / 4) {
        m_keys[slot] = &key;
        m_values[slot] = value;
        ++m_count;
    }
    return value;
}

DocumentPreferenceScope::DocumentPreferenceScope() noexcept
    : m_previous(t_preferenceValues)
    , m_installed(m_previous == nullptr)
{
    if (m_installed)
        t_preferenceValues = &m_own;
}

DocumentPreferenceScope::DocumentPreferenceScope(DocumentPreferenceValues& values) noexcept
    : m_previous(t_preferenceValues)
    , m_installed(true)
{
    t_preferenceValues = &values;
}

DocumentPreferenceScope::~DocumentPreferenceScope()
{
    if (m_installed)
        t_preferenceValues = m_previous;
}

float DocumentFloatPreference(const QString& key)
{
    DocumentPreferenceValues* values = t_preferenceValues;
    return values ? values->read(key) : ZodiZerivazeriz::floatForKey(key);
}
