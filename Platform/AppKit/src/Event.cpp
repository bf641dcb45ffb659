#include <AppKit/Event.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace AppKit
{

QString charactersForKey(int qtKey, const QString& text)
{
    switch (qtKey) {
    case Qt::Key_Up:
        return QString(QChar(UpArrowFunctionKey));
    case Qt::Key_Down:
        return QString(QChar(DownArrowFunctionKey));
    case Qt::Key_Left:
        return QString(QChar(LeftArrowFunctionKey));
    case Qt::Key_Right:
        return QString(QChar(RightArrowFunctionKey));
    case Qt::Key_Home:
        return QString(QChar(HomeFunctionKey));
    case Qt::Key_End:
        return QString(QChar(EndFunctionKey));
    case Qt::Key_Delete:
        return QString(QChar(DeleteFunctionKey));
    case Qt::Key_Enter:
        return QString(QChar(EnterCharacter));
    case Qt::Key_Return:
        return QString(QChar(CarriageReturnCharacter));
    case Qt::Key_Backspace:
        // Plain backspace is the delete key of the keyboard; with Control it is the character.
        return QString(QChar(text == QStringLiteral("\b") ? BackspaceCharacter : DeleteCharacter));
    case Qt::Key_Tab:
        return QString(QChar(TabCharacter));
    default:
        return text;
    }
}

Event eventWithKeyEvent(const QKeyEvent& event)
{
    Event e;
    e.type = event.type() == QEvent::KeyRelease ? EventType::KeyUp : EventType::KeyDown;
    e.characters = charactersForKey(event.key(), event.text());
    e.timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    return e;
}

Event eventWithMouseEvent(const QMouseEvent& event, int clickCount)
{
    Event e;
    const bool right = event.button() == Qt::RightButton;
    const bool up = event.type() == QEvent::MouseButtonRelease;
    e.type = right ? (up ? EventType::RightMouseUp : EventType::RightMouseDown)
                   : (up ? EventType::LeftMouseUp : EventType::LeftMouseDown);
    e.clickCount = clickCount;
    e.timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    e.locationInWindow = event.position();
    return e;
}

namespace
{
Event& current()
{
    static Event event;
    return event;
}

class CurrentEventFilter : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            current() = eventWithKeyEvent(*static_cast<QKeyEvent*>(event));
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            current() = eventWithMouseEvent(*static_cast<QMouseEvent*>(event), 1);
            break;
        case QEvent::MouseButtonDblClick:
            current() = eventWithMouseEvent(*static_cast<QMouseEvent*>(event), 2);
            current().type = EventType::LeftMouseDown;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

const Event& currentEvent()
{
    return current();
}

void setCurrentEvent(const Event& event)
{
    current() = event;
}

void trackCurrentEvents()
{
    static CurrentEventFilter* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new CurrentEventFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

} // namespace AppKit
