/*
 * Maps a pair of bundle and form name to the function that sets up a widget; an unknown pair or a
 * null widget gives false.
 */
#include <AppKit/FormRegistry.h>

#include <QDir>
#include <QFileInfo>

#include <map>
#include <utility>

namespace AppKit::FormRegistry
{

namespace
{
std::map<std::pair<QString, QString>, Setup>& forms()
{
    // Built on first use and never destroyed, so it also works during static start-up and exit.
    static auto* setups = new std::map<std::pair<QString, QString>, Setup>;
    return *setups;
}
} // namespace

void registerForm(const QString& bundleName, const QString& formName, Setup setup)
{
    // A second registration of the same pair replaces the first.
    forms()[{ bundleName, formName }] = std::move(setup);
}

bool setUpForm(const QString& bundleName, const QString& formName, QWidget* widget)
{
    const auto it = forms().find({ bundleName, formName });
    if (it == forms().end() || !widget)
        return false;
    it->second(widget);
    return true;
}

bool setUpFormAtPath(const QString& path, QWidget* widget)
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    // The path "Demo/Main.ui" looks up the pair "Demo" and "Main".
    return setUpForm(file.dir().dirName(), file.completeBaseName(), widget);
}

} // namespace AppKit::FormRegistry
