#pragma once
// The forms of the encoder settings panels, registered for DEZedViewModule's form lookup, and
// the loading of a panel's view. Main thread only.

#include <QString>
#include <QWidget>

class DEZedView;

namespace EncoderSettingsForms
{

// Registers the three forms once.
void registerForms();
// A new view filled by the form nibName; null when the form does not load.
DEZedView* loadView(const QString& nibName);

// The control named name inside view, or null.
template <class T> T* outlet(QWidget* view, const char* name)
{
    return view ? view->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

} // namespace EncoderSettingsForms
