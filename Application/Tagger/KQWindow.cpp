/*
 * Filters key presses for the whole application, keeps those aimed at a widget of this window and
 * turns the few it knows into delegate calls. The filter first settles whether the key belongs to
 * text, then tries the key equivalents, then the transport keys. A true result ends delivery, so
 * the focused control never gets that key; without a delegate none is taken.
 */
#include "KQWindow.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace
{
bool isTextField(const QObject* object)
{
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object)
        || qobject_cast<const QPlainTextEdit*>(object) || qobject_cast<const QAbstractSpinBox*>(object);
}

// Key equivalents compare modifiers for equality, so a keypad flag left in would defeat the match:
// Ctrl plus Keypad is masked to Ctrl.
constexpr Qt::KeyboardModifiers kIgnoredModifiers = Qt::KeypadModifier;
} // namespace

KQWindow::KQWindow(QWidget* parent)
    : DEZedWindow(parent)
{
    // Keys reach the focused control first in Qt; the window must see its own keys before.
    qApp->installEventFilter(this);
}

KQWindow::~KQWindow()
{
    qApp->removeEventFilter(this);
}

bool KQWindow::performKeyEquivalent(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (!m_delegate)
        return false;
    modifiers &= ~kIgnoredModifiers;
    if (qtKey == Qt::Key_T && modifiers == Qt::ControlModifier) {
        m_delegate->switchPlaybackSettings();
        return true;
    }
    if (qtKey == Qt::Key_BracketLeft && modifiers == Qt::NoModifier) {
        m_delegate->selectPreviousTransientDivision();
        return true;
    }
    if (qtKey == Qt::Key_BracketRight && modifiers == Qt::NoModifier) {
        m_delegate->selectNextTransientDivision();
        return true;
    }
    return false;
}

bool KQWindow::performMnemonic(const QString& characters, Qt::KeyboardModifiers modifiers)
{
    if (!m_delegate)
        return false;
    if (characters == QStringLiteral(" ")) {
        m_delegate->play();
        return true;
    }
    if (characters == QStringLiteral("\r")) {
        m_delegate->playheadToBeginning();
        // Asked only while stopped, since play() also stops: Shift-Return during playback just
        // moves the playhead.
        if (!m_delegate->isPlaying() && (modifiers & Qt::ShiftModifier))
            m_delegate->play();
        return true;
    }
    return false;
}

bool KQWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Inside a text field the brackets, space and return are text; a field that passes a key on
    // to its parents is still the focus.
    if (isTextField(widget))
        m_keyInText = event;
    else if (event != m_keyInText)
        m_keyInText = nullptr;
    // Qt offers the same event object to the focused widget and then its parents, so a matching
    // pointer means a text field had it first. The pointer is compared, never dereferenced.
    const bool inText = m_keyInText == event || isTextField(QApplication::focusWidget());
    // T is tried even in text because only exact Ctrl-T matches; a plain T yields false and gets
    // typed.
    if (key->key() == Qt::Key_T ? performKeyEquivalent(key->key(), key->modifiers())
                                : !inText && performKeyEquivalent(key->key(), key->modifiers()))
        return true;
    if (inText)
        return false;
    if (key->key() == Qt::Key_Space)
        return performMnemonic(QStringLiteral(" "), key->modifiers());
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        return performMnemonic(QStringLiteral("\r"), key->modifiers());
    return false;
}
