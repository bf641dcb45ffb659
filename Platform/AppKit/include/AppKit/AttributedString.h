#pragma once
// Text with attributes per character range (font and foreground colour), measured with the
// font's metrics.

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace AppKit
{

// A range of UTF-16 code units.
struct Range {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const Range&) const = default;
};

struct TextAttributes {
    QFont font;
    std::optional<QColor> foregroundColor; // none: the drawing context's colour
    bool operator==(const TextAttributes&) const = default;
};

// The bold system font of the given point size.
QFont boldSystemFontOfSize(double points);
QFont systemFontOfSize(double points);
// The font of small labels beside controls.
QFont labelFontOfSize(double points);

// The range of the composed character sequence (grapheme cluster) that holds index; {0, 0}
// when index is outside the text.
Range rangeOfComposedCharacterSequenceAtIndex(const QString& text, qsizetype index);

class AttributedString
{
public:
    AttributedString() = default;
    AttributedString(QString text, TextAttributes attributes);

    const QString& string() const { return m_text; }
    qsizetype length() const { return m_text.size(); }
    // The attributes at index (clamped to the text); default attributes for an empty text.
    TextAttributes attributesAtIndex(qsizetype index) const;
    // Width and height when drawn on one line.
    QSizeF size() const;

    // Ranges outside the text are clipped.
    void deleteCharactersInRange(Range range);
    void insertAttributedString(const AttributedString& other, qsizetype index);
    void appendAttributedString(const AttributedString& other);

private:
    struct Run {
        qsizetype length;
        TextAttributes attributes;
    };
    void normalise();

    QString m_text;
    std::vector<Run> m_runs; // lengths add up to m_text.size()
};

} // namespace AppKit
