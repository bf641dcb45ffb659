/*
 * Registers each generated form under its nib name, with a function that fills a widget, and
 * builds views on request by looking that name up.
 */
#include "EncoderSettingsForms.h"

#include "ui_MP3Settings.h"
#include "ui_MP4Settings.h"
#include "ui_QZPAC3Settings.h"

#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedViewModule.h>

namespace EncoderSettingsForms
{

namespace
{
template <class Form> void registerForm(const char* nibName)
{
    DEZedViewModule::registerForm(QString::fromLatin1(nibName), [](QWidget* widget) {
        Form form;
        form.setupUi(widget);
    });
}
} // namespace

void registerForms()
{
    // The static's initialiser runs on the first call only, so later loads register nothing again.
    static const bool registered = [] {
        registerForm<Ui::MP3Settings>("MP3Settings");
        registerForm<Ui::MP4Settings>("MP4Settings");
        registerForm<Ui::QZPAC3Settings>("QZPAC3Settings");
        return true;
    }();
    (void)registered;
}

DEZedView* loadView(const QString& nibName)
{
    registerForms();
    auto* view = new DEZedView;
    if (!DEZedViewModule::setUpForm(nibName, view)) {
        // No parent owns the view, so it is freed here.
        delete view;
        return nullptr;
    }
    return view;
}

} // namespace EncoderSettingsForms
