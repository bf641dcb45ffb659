#pragma once
// Forms (the interface files that a nib name stands for) are compiled with the build: each
// library registers the setup of each of its forms under its bundle's folder name and the form's
// name, and a form is found again by those, or by the path a bundle answers for it (type "nib").
// Main thread only.

#include <QString>

#include <functional>

class QWidget;

namespace AppKit::FormRegistry
{

using Setup = std::function<void(QWidget*)>;

// bundleName: the folder name of the bundle holding the form's file ("AppKit"); empty for forms
// found by name alone. A later registration of the same pair replaces the earlier one.
void registerForm(const QString& bundleName, const QString& formName, Setup setup);
// Runs the registered setup on widget; false when there is none.
bool setUpForm(const QString& bundleName, const QString& formName, QWidget* widget);
// The form whose file lies at path: its bundle folder and base name.
bool setUpFormAtPath(const QString& path, QWidget* widget);

} // namespace AppKit::FormRegistry
