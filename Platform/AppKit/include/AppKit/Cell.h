#pragma once
// Cells: light objects that draw a value into a rectangle of a view and track the mouse there,
// so that one cell serves every row of a table column. A text cell edits through the window's
// field editor. Main thread only.

#include <AppKit/Event.h>
#include <AppKit/Formatter.h>

#include <Foundation/Object.h>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <memory>

class QLineEdit;
class QPainter;
class QWidget;

namespace AppKit
{

// Receives the actions of cells and controls: the action's selector name and the sender.
class ActionTarget
{
public:
    virtual ~ActionTarget() = default;
    virtual void performAction(const QString& selector, void* sender) = 0;
};

class Cell : public Foundation::Object
{
public:
    Cell() = default;
    explicit Cell(QVariant value)
        : m_value(std::move(value))
    {
    }

    virtual void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    // Highlights while the mouse is down; the action goes to the target on the press (the
    // caller delivers the release by ending tracking). Answers YES: the mouse went up in it.
    virtual bool trackMouse(const Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp);
    virtual QSizeF cellSize() const;
    // A copy with the same value, state, target and action.
    virtual std::shared_ptr<Cell> copy() const;

    const QVariant& objectValue() const { return m_value; }
    virtual void setObjectValue(const QVariant& value) { m_value = value; }
    QString stringValue() const;
    void setStringValue(const QString& value) { setObjectValue(value); }
    // Truncated toward zero, as Cocoa's intValue is; 0 for values that are not numbers.
    int intValue() const;
    float floatValue() const { return m_value.toFloat(); }
    double doubleValue() const { return m_value.toDouble(); }
    void setIntValue(int value) { setObjectValue(value); }
    void setFloatValue(float value) { setObjectValue(value); }
    void setDoubleValue(double value) { setObjectValue(value); }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    bool isSelectable() const { return m_selectable || m_editable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }

    // The target is not retained.
    ActionTarget* target() const { return m_target; }
    void setTarget(ActionTarget* target) { m_target = target; }
    const QString& action() const { return m_action; }
    void setAction(const QString& selector) { m_action = selector; }
    // Sends the action to the target when both are set.
    bool sendAction();

    const QFont& font() const { return m_font; }
    void setFont(const QFont& font) { m_font = font; }
    const std::shared_ptr<Formatter>& formatter() const { return m_formatter; }
    void setFormatter(std::shared_ptr<Formatter> formatter) { m_formatter = std::move(formatter); }

protected:
    void copyStateTo(Cell& other) const;

private:
    QVariant m_value;
    bool m_enabled = true;
    bool m_highlighted = false;
    bool m_editable = false;
    bool m_selectable = false;
    ActionTarget* m_target = nullptr;
    QString m_action;
    QFont m_font;
    std::shared_ptr<Formatter> m_formatter;
};

class TextFieldCell : public Cell
{
public:
    using Cell::Cell;

    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    // Draws the text only, vertically as the frame gives it.
    virtual void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    QSizeF cellSize() const override;
    std::shared_ptr<Cell> copy() const override;

    // Starts editing in the view's field editor placed over the frame; the editor's text is the
    // cell's string value and ends in setObjectValue when editing ends.
    virtual void editWithFrame(const QRectF& frame, QWidget* view, QLineEdit* editor, const Event& event);
    virtual void selectWithFrame(
        const QRectF& frame, QWidget* view, QLineEdit* editor, int start, int length);

    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws) { m_drawsBackground = draws; }
    const QColor& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    const QColor& textColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }

protected:
    void copyTextStateTo(TextFieldCell& other) const;

private:
    bool m_drawsBackground = false;
    QColor m_backgroundColor = Qt::white;
    QColor m_textColor = Qt::black;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

// The line edit that the window of view shares among its text cells (made on first use).
QLineEdit* fieldEditorForView(QWidget* view);

} // namespace AppKit
