#pragma once
// A value transformer turns one value into another (a code into its text, a number into a word),
// and the process-wide registry of transformers by name through which bindings and descriptions
// find them. The registry may be used from any thread.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace Foundation
{

class ValueTransformer
{
public:
    virtual ~ValueTransformer();
    virtual QVariant transformedValue(const QVariant& value) const = 0;

    // Registers the transformer under the name, replacing any transformer of that name; a null
    // transformer removes the name.
    static void setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, const QString& name);
    // Null when nothing is registered under the name.
    static std::shared_ptr<const ValueTransformer> valueTransformerForName(const QString& name);
    // The registered names, sorted.
    static QStringList valueTransformerNames();
};

} // namespace Foundation
