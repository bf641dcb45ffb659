#include <AppKit/FontPanel.h>
#include <AppKit/FontCollection.h>
#include <AppKit/PanelFactory.h>

#include <QApplication>
#include <QFontDialog>

namespace AppKit
{

namespace
{
FontPanel*& shared()
{
    static FontPanel* panel = nullptr;
    return panel;
}
} // namespace

FontPanel::FontPanel()
    : m_dialog(new QFontDialog)
    , m_currentCollection(AllFontsCollectionName)
{
    m_dialog->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    m_dialog->setModal(false);
    QObject::connect(
        m_dialog, &QFontDialog::currentFontChanged, [this](const QFont& font) { fontChanged(font); });
    // The dialog goes with the application; a shared panel object stays for the process.
    QObject::connect(qApp, &QObject::destroyed, m_dialog, [this] {
        delete m_dialog;
        m_dialog = nullptr;
    });
}

FontPanel::~FontPanel()
{
    delete m_dialog;
}

FontPanel& FontPanel::sharedFontPanel()
{
    if (!shared())
        shared() = PanelFactory::makeFontPanel().release();
    return *shared();
}

bool FontPanel::sharedFontPanelExists()
{
    return shared() != nullptr;
}

bool FontPanel::isVisible() const
{
    return m_dialog && m_dialog->isVisible();
}

void FontPanel::orderFront()
{
    if (!m_dialog)
        return;
    m_dialog->show();
    m_dialog->raise();
}

void FontPanel::orderOut()
{
    if (m_dialog)
        m_dialog->hide();
}

void FontPanel::setPanelFont(const QFont& font, bool isMultiple)
{
    if (!m_dialog)
        return;
    m_isMultiple = isMultiple;
    // What the program sets is not the user's change.
    m_settingFont = true;
    m_dialog->setCurrentFont(font);
    m_settingFont = false;
}

QFont FontPanel::panelFont() const
{
    return m_dialog ? m_dialog->currentFont() : QFont();
}

void FontPanel::fontChanged(const QFont& font)
{
    if (!m_settingFont && m_changeFont)
        m_changeFont(font);
}

void FontPanel::_setAttributes(const QVariantMap& attributes, bool isMultiple)
{
    m_selection = attributes;
    m_isMultiple = isMultiple;
}

bool FontPanel::_chooseCollectionNamed(const QString& collection)
{
    if (!FontCollections::collectionNames().contains(collection))
        return false;
    m_currentCollection = collection;
    return true;
}

bool FontPanel::collectionButtonPressed(int tag, QString* error)
{
    if (tag == 1) {
        const QStringList existing = FontCollections::collectionNames();
        const QString base = QStringLiteral("New Collection");
        QString name = base;
        // One more name than there are collections is always free.
        for (qsizetype n = 2; existing.contains(name) && n <= existing.size() + 1; ++n)
            name = base + QLatin1Char(' ') + QString::number(n);
        if (!FontCollections::addCollection(name, error))
            return false;
        m_currentCollection = name;
        return true;
    }
    if (tag != 0) {
        if (error)
            *error = QStringLiteral("Unknown collection button %1").arg(tag);
        return false;
    }
    if (!FontCollections::removeCollection(m_currentCollection, error))
        return false;
    m_currentCollection = AllFontsCollectionName;
    return true;
}

} // namespace AppKit
