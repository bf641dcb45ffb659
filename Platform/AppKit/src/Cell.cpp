/*
 * Draws, tracks, copies and edits the light objects that stand for a control's content without
 * being widgets themselves. The base holds the value, formatter, target and action, and the text
 * variant adds colours and alignment and paints the formatted string. For editing,
 * fieldEditorForView finds the one line editor a window shares among its cells, and editWithFrame
 * fills it, places it and ties it to the cell. What the user typed comes back into the cell's
 * value when the editor reports that editing has finished.
 */
#include <AppKit/Cell.h>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace AppKit
{

void Cell::drawWithFrame(QPainter&, const QRectF&, QWidget*) { }

// Acts on the press itself and does not wait for the release. The highlight is on just while the
// action runs, so the target can see it. The result is true even if there was no target to call.
bool Cell::trackMouse(const Event& event, const QRectF&, QWidget*, bool)
{
    if (!m_enabled || event.type != EventType::LeftMouseDown)
        return false;
    m_highlighted = true;
    sendAction();
    m_highlighted = false;
    return true;
}

QSizeF Cell::cellSize() const
{
    return {};
}

// Makes a plain Cell, so a subclass needs its own version, as TextFieldCell has, or its copies
// lose their type and added fields.
std::shared_ptr<Cell> Cell::copy() const
{
    auto other = std::make_shared<Cell>();
    copyStateTo(*other);
    return other;
}

int Cell::intValue() const
{
    bool ok = false;
    const double value = m_value.toDouble(&ok);
    // NaN has to be caught here: clamp would pass it through, and casting it to int is undefined.
    if (!ok || std::isnan(value))
        return 0;
    // Clamps before the cast, so 3e9 becomes 2147483647; a fraction is cut towards zero, 2.9
    // giving 2.
    return static_cast<int>(
        std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

QString Cell::stringValue() const
{
    if (m_formatter)
        return m_formatter->stringForObjectValue(m_value);
    return m_value.toString();
}

bool Cell::sendAction()
{
    if (!m_target || m_action.isEmpty())
        return false;
    m_target->performAction(m_action, this);
    return true;
}

// Subclass copies come through here too, so a field added to Cell must be added to this list or
// copies will lack it.
void Cell::copyStateTo(Cell& other) const
{
    other.m_value = m_value;
    other.m_enabled = m_enabled;
    other.m_highlighted = m_highlighted;
    other.m_editable = m_editable;
    other.m_selectable = m_selectable;
    other.m_target = m_target;
    other.m_action = m_action;
    other.m_font = m_font;
    other.m_formatter = m_formatter;
}

void TextFieldCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    if (m_drawsBackground)
        painter.fillRect(frame, m_backgroundColor);
    drawInteriorWithFrame(painter, frame, view);
}

void TextFieldCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    painter.save();
    painter.setFont(font());
    painter.setPen(isEnabled() ? m_textColor : QColor(Qt::gray));
    painter.drawText(frame, static_cast<int>(m_alignment | Qt::AlignTop), stringValue());
    painter.restore();
}

QSizeF TextFieldCell::cellSize() const
{
    const QFontMetricsF metrics(font());
    return { metrics.horizontalAdvance(stringValue()) + 4.0, metrics.height() };
}

std::shared_ptr<Cell> TextFieldCell::copy() const
{
    auto other = std::make_shared<TextFieldCell>();
    copyTextStateTo(*other);
    return other;
}

void TextFieldCell::copyTextStateTo(TextFieldCell& other) const
{
    copyStateTo(other);
    other.m_drawsBackground = m_drawsBackground;
    other.m_backgroundColor = m_backgroundColor;
    other.m_textColor = m_textColor;
    other.m_alignment = m_alignment;
}

// Does nothing without an editor. The frame is widened to whole pixels, so no part of it is cut
// off.
void TextFieldCell::editWithFrame(const QRectF& frame, QWidget*, QLineEdit* editor, const Event&)
{
    if (!editor)
        return;
    AppKit::setFormatter(editor, formatter());
    editor->setFont(font());
    editor->setText(stringValue());
    editor->setGeometry(frame.toAlignedRect());
    editor->show();
    editor->setFocus();
    auto self = sharedAs<TextFieldCell>();
    // The editor served other cells before this one. Their handlers must go first, or finishing
    // this edit would write the text into them as well.
    QObject::disconnect(editor, &QLineEdit::editingFinished, nullptr, nullptr);
    // The cell is held weakly because the editor can outlive it. If the formatter refuses the
    // text, the cell keeps its old value.
    QObject::connect(editor, &QLineEdit::editingFinished, editor, [weak = std::weak_ptr(self), editor] {
        if (auto cell = weak.lock()) {
            QVariant value = editor->text();
            if (cell->formatter() && !cell->formatter()->getObjectValue(&value, editor->text(), nullptr))
                return;
            cell->setObjectValue(value);
        }
    });
}

void TextFieldCell::selectWithFrame(
    const QRectF& frame, QWidget* view, QLineEdit* editor, int start, int length)
{
    // The selection is set afterwards because setText inside editWithFrame would clear it.
    editWithFrame(frame, view, editor, Event {});
    if (editor)
        editor->setSelection(start, length);
}

// The search goes through all descendants of the window, so the editor is found again after it has
// moved into some view. It is deleted along with the view it sits in, and the next call then makes
// a new one.
QLineEdit* fieldEditorForView(QWidget* view)
{
    if (!view)
        return nullptr;
    QWidget* window = view->window();
    auto* editor = window->findChild<QLineEdit*>(QStringLiteral("AppKitFieldEditor"));
    if (!editor) {
        editor = new QLineEdit(window);
        editor->setObjectName(QStringLiteral("AppKitFieldEditor"));
        editor->hide();
    }
    if (editor->parentWidget() != view) {
        editor->setParent(view);
        editor->hide();
    }
    return editor;
}

} // namespace AppKit
