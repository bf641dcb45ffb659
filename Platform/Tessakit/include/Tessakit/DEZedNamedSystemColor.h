#pragma once
// A colour that stands for one of the look's named colours rather than a value of its own: text
// set in it follows the look. Carried in attribute maps as a QVariant of this type.

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QVariant>

class DEZedNamedSystemColor
{
public:
    static inline const char* const ClassName = "DEZedNamedSystemColor";

    DEZedNamedSystemColor() = default;
    DEZedNamedSystemColor(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(color)
    {
    }
    const QString& colorNameComponent() const { return m_name; }
    const QColor& color() const { return m_color; }
    bool operator==(const DEZedNamedSystemColor&) const = default;

    // Whether value holds a named system colour.
    static bool isNamedSystemColor(const QVariant& value);

private:
    QString m_name;
    QColor m_color;
};

Q_DECLARE_METATYPE(DEZedNamedSystemColor)

// After the declaration above: asking for the type's meta-type before it would instantiate the
// undeclared one.
inline bool DEZedNamedSystemColor::isNamedSystemColor(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<DEZedNamedSystemColor>();
}
