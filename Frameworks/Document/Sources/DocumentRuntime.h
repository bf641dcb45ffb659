#pragma once
// What every front class of the document model shares: the one way a front method calls into
// its core peer (CallCore.h), and the model's precondition report.

#include "CallCore.h"

#include <CString.h>

#include <Foundation/AssertionHandler.h>

#include <QString>

#include <array>
#include <cstddef>

// Reports "Invalid parameter not satisfying: <condition>" from the source of className (a
// string literal) to the current assertion handler; when the handler returns, the caller goes
// on or, where its next step needs what is missing, answers its default.
#define LWDocumentAssert(condition, className)                                                               \
    LWParameterAssertInFile(condition, "Pyrolith/Frameworks/Document/Sources/" className)

// The identifier of the document model's bundle (its "Localizable" table).
extern const QString kDocumentBundleIdentifier;

// The text for key in the document bundle's "Localizable" table.
QString DocumentLocalizedString(const QString& key);
// The same text as a core string, made once per key and shared once the document bundle is
// installed (core strings are never changed in place).
rurize::CStringRef DocumentLocalizedCoreString(const QString& key);

// text as a core string (UTF-8); a null text raises CParamException, as a null C string does.
rurize::CStringRef DocumentCoreString(const QString& text);

// Preference values remembered by the address of their key (pass the named key constants).
class DocumentPreferenceValues
{
public:
    // The remembered value of key; else read now (through the current scope when it is another
    // one) and remembered while room lasts.
    float read(const QString& key);

private:
    // Open addressing by key address, kept at most three quarters full.
    static constexpr std::size_t kSlots = 64;
    std::array<const QString*, kSlots> m_keys {};
    std::array<float, kSlots> m_values {};
    std::size_t m_count = 0;
};

// While one lives on this thread, DocumentFloatPreference reads each key once: building a model
// or a row asks for the same few keys (ranges and defaults) many times, and a lookup is costly.
class DocumentPreferenceScope
{
public:
    // Inside another scope this one adds nothing: the outer one keeps answering.
    DocumentPreferenceScope() noexcept;
    // Answers from values (values read earlier, kept for later), also inside another scope.
    explicit DocumentPreferenceScope(DocumentPreferenceValues& values) noexcept;
    ~DocumentPreferenceScope();
    DocumentPreferenceScope(const DocumentPreferenceScope&) = delete;
    DocumentPreferenceScope& operator=(const DocumentPreferenceScope&) = delete;

private:
    DocumentPreferenceValues* m_previous;
    DocumentPreferenceValues m_own;
    bool m_installed;
};

// The preference key as a float, through the current scope when there is one.
float DocumentFloatPreference(const QString& key);
