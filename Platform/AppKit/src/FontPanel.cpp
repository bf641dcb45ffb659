/*
 * Keeps a current font and shows it in a tool window that is built on first request. Program
 * changes enter through setPanelFont and run down to the widgets; user changes start in a list or
 * the size field, become a QFont and leave through fontChanged, which calls the m_changeFont
 * handler. The m_settingFont flag tells the two directions apart, and blocked list signals keep a
 * refill from looking like a click. Refills cascade: collections refill families, and families
 * refill faces. The show methods return early while m_plain is null, so the panel can be used
 * before its window exists.
 */
#include <AppKit/FontCollection.h>
#include <AppKit/FontPanel.h>
#include <AppKit/PanelFactory.h>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolButton>

#include <cmath>
#include <utility>

namespace AppKit
{

namespace
{
// A function-local static starts out null, so sharedFontPanelExists can ask for the pointer
// without creating a panel.
FontPanel*& shared()
{
    static FontPanel* panel = nullptr;
    return panel;
}

// The parent owns the list, so callers keep a plain pointer and do not delete it.
QListWidget* namedList(QWidget* parent, const char* name)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

QToolButton* namedButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    return button;
}

// Selects the row showing text, none without one; the list's signals stay quiet.
void selectText(QListWidget* list, const QString& text)
{
    const QSignalBlocker quiet(list);
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    if (found.isEmpty()) {
        // Clearing the selection leaves the current item in place, so the current row is reset as
        // well.
        list->clearSelection();
        list->setCurrentRow(-1);
        return;
    }
    list->setCurrentItem(found.front());
    list->scrollToItem(found.front());
}

// A list can have a current item that is not selected, so both are checked; without a selection
// the result is an empty string.
QString selectedText(const QListWidget* list)
{
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

// Each collection item keeps its last accepted name under this role, because its text has already
// changed by the time itemChanged arrives.
constexpr int kOldNameRole = Qt::UserRole + 1;
} // namespace

// The plain panel's window content: the preview above the four lists, the collection buttons and
// the action menu below them.
struct FontPanel::PlainForm {
    // None of these pointers own anything: the widgets belong to the window's Qt tree, and
    // deleting the form leaves them alone.
    QSplitter* split = nullptr;
    QLabel* preview = nullptr;
    QListWidget* collections = nullptr;
    QListWidget* families = nullptr;
    QListWidget* faces = nullptr;
    QListWidget* sizes = nullptr;
    QLineEdit* sizeField = nullptr;
    QMenu* actionMenu = nullptr;
    QAction* previewCommand = nullptr;
};

FontPanel::FontPanel()
    : m_font(QApplication::font())
    , m_currentCollection(AllFontsCollectionName)
{
}

// The lambdas connected to the window's widgets read m_plain, so the form has to outlive the
// window and is freed second.
FontPanel::~FontPanel()
{
    delete m_window.data();
    delete m_plain;
}

FontPanel& FontPanel::sharedFontPanel()
{
    // The call to release() hands ownership to the static pointer, which no code here deletes.
    if (!shared())
        shared() = PanelFactory::makeFontPanel().release();
    return *shared();
}

bool FontPanel::sharedFontPanelExists()
{
    return shared() != nullptr;
}

// Builds the window on the first call and returns the same one while it lives. Without an
// application object no widget can be made, so the result is then null and callers have to check
// it.
QWidget* FontPanel::panelWindow()
{
    if (m_window || !qApp)
        return m_window.data();
    auto* window = new QWidget(nullptr, Qt::Tool);
    window->setObjectName(QStringLiteral("fontPanel"));
    window->setWindowTitle(QStringLiteral("Fonts"));
    // Stored before _setup runs, so a call to panelWindow from there finds this window instead of
    // building a second one.
    m_window = window;
    // The window goes with the application; a shared panel object stays for the process.
    QObject::connect(qApp, &QObject::destroyed, window, [window] { delete window; });
    _setup(*window);
    return window;
}

bool FontPanel::isVisible() const
{
    return m_window && m_window->isVisible();
}

void FontPanel::orderFront()
{
    if (QWidget* window = panelWindow()) {
        window->show();
        window->raise();
    }
}

// Looks at m_window rather than calling panelWindow(), so hiding a panel that was never shown does
// not build it.
void FontPanel::orderOut()
{
    if (m_window)
        m_window->hide();
}

// Works without a window too: the font is stored, and buildPlainForm later fills the lists from
// it.
void FontPanel::setPanelFont(const QFont& font, bool isMultiple)
{
    m_isMultiple = isMultiple;
    m_font = font;
    // What the program sets is not the user's change.
    const bool setting = std::exchange(m_settingFont, true);
    // While the flag is set, chooseFromLists returns at once and fontChanged stores the font
    // without calling the handler.
    showFontInLists();
    // Restoring the earlier value instead of false keeps the guard up for an outer call when calls
    // nest.
    m_settingFont = setting;
}

QFont FontPanel::panelFont() const
{
    return m_font;
}

// The font is stored before the handler runs, so a handler that asks panelFont() gets the new one.
void FontPanel::fontChanged(const QFont& font)
{
    m_font = font;
    if (m_plain && m_plain->preview)
        m_plain->preview->setFont(font);
    if (!m_settingFont && m_changeFont)
        m_changeFont(font);
}

// Just stores the two values; no widget is refreshed here.
void FontPanel::_setAttributes(const QVariantMap& attributes, bool isMultiple)
{
    m_selection = attributes;
    m_isMultiple = isMultiple;
}

// An unknown name returns false and leaves both the current collection and the lists as they were.
bool FontPanel::_chooseCollectionNamed(const QString& collection)
{
    if (!FontCollections::collectionNames().contains(collection))
        return false;
    m_currentCollection = collection;
    showFamilies();
    return true;
}

// Tag 1 adds a collection and makes it current, tag 0 removes the current one, and other tags fail
// with a message if the caller passed an error pointer.
bool FontPanel::collectionButtonPressed(int tag, QString* error)
{
    if (tag == 1) {
        const QStringList existing = FontCollections::collectionNames();
        const QString base = QStringLiteral("New Collection");
        // With "New Collection" and "New Collection 2" taken, the loop tries 2, then 3, and stops
        // at "New Collection 3".
        QString name = base;
        // One more name than there are collections is always free.
        for (qsizetype n = 2; existing.contains(name) && n <= existing.size() + 1; ++n)
            name = base + QLatin1Char(' ') + QString::number(n);
        if (!FontCollections::addCollection(name, error))
            return false;
        // Set only after the add succeeded, and before showCollections, which selects
        // m_currentCollection in the rebuilt list.
        m_currentCollection = name;
        showCollections();
        return true;
    }
    if (tag != 0) {
        if (error)
            *error = QStringLiteral("Unknown collection button %1").arg(tag);
        return false;
    }
    if (!FontCollections::removeCollection(m_currentCollection, error))
        return false;
    // The removed name must not stay current, or the families would be looked up in a collection
    // that is gone.
    m_currentCollection = AllFontsCollectionName;
    showCollections();
    return true;
}

bool FontPanel::renameCollection(const QString& collection, const QString& newName, QString* error)
{
    if (!FontCollections::renameCollection(collection, newName, error))
        return false;
    // If the shown collection is the renamed one, the panel follows it, since later lookups go by
    // name.
    if (m_currentCollection == collection)
        m_currentCollection = newName;
    // An edit in the list already shows the new name; the list must not be rebuilt under it.
    if (!m_editingName)
        showCollections();
    return true;
}

void FontPanel::togglePreview(bool open)
{
    if (m_plain && m_plain->preview)
        m_plain->preview->setVisible(open);
}

bool FontPanel::_inPreview() const
{
    // isHidden looks at the preview's own state; isVisible would also be false whenever the window
    // is off the screen, whatever the menu command last chose.
    return m_plain && m_plain->preview && !m_plain->preview->isHidden();
}

QString FontPanel::previewCommandTitle(bool previewShown)
{
    return previewShown ? QStringLiteral("Hide Preview") : QStringLiteral("Show Preview");
}

void FontPanel::_setup(QWidget& content)
{
    buildPlainForm(content);
}

// Creates the widgets first, then the connections, then fills the lists. The last argument before
// each lambda, a widget of the form, is the connection's context, so Qt drops the connection when
// that widget goes.
void FontPanel::buildPlainForm(QWidget& content)
{
    delete m_plain;
    m_plain = new PlainForm;
    PlainForm& f = *m_plain;
    auto* layout = new QVBoxLayout(&content);
    f.split = new QSplitter(Qt::Vertical, &content);
    f.split->setObjectName(QStringLiteral("mainSplitView"));
    // Dragging the handle cannot shrink a pane to nothing, so hiding the preview is left to
    // togglePreview.
    f.split->setChildrenCollapsible(false);
    layout->addWidget(f.split);
    f.preview = new QLabel(f.split);
    f.preview->setObjectName(QStringLiteral("preview"));
    f.preview->setAlignment(Qt::AlignCenter);
    f.preview->setMinimumHeight(40);
    f.split->addWidget(f.preview);

    auto* lower = new QWidget(f.split);
    f.split->addWidget(lower);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto* lists = new QHBoxLayout;
    lowerLayout->addLayout(lists);
    // Each row carries the address of the form field it fills, so the loop can create a list and
    // store it in one step.
    const struct {
        const char* name;
        const char* title;
        QListWidget** list;
    } columns[] = { { "collectionList", "Collection", &f.collections },
        { "familyList", "Family", &f.families }, { "faceList", "Typeface", &f.faces } };
    for (const auto& c : columns) {
        auto* column = new QVBoxLayout;
        column->addWidget(new QLabel(QString::fromLatin1(c.title), lower));
        *c.list = namedList(lower, c.name);
        column->addWidget(*c.list);
        // The three list columns share the spare width equally; the size column is added without
        // stretch and stays narrow.
        lists->addLayout(column, 1);
    }
    auto* sizeColumn = new QVBoxLayout;
    sizeColumn->addWidget(new QLabel(QStringLiteral("Size"), lower));
    f.sizeField = new QLineEdit(lower);
    f.sizeField->setObjectName(QStringLiteral("sizeField"));
    f.sizeField->setMaximumWidth(60);
    sizeColumn->addWidget(f.sizeField);
    f.sizes = namedList(lower, "sizeList");
    f.sizes->setMaximumWidth(60);
    // The sizes do not depend on the family, so they are filled once here. Their text uses
    // QString::number, like the texts that selectText later looks for: 12.0 gives "12" and matches
    // exactly.
    for (const int points : QFontDatabase::standardSizes())
        f.sizes->addItem(QString::number(points));
    sizeColumn->addWidget(f.sizes);
    lists->addLayout(sizeColumn);

    auto* buttons = new QHBoxLayout;
    lowerLayout->addLayout(buttons);
    auto* add = namedButton(lower, "addCollectionButton", QStringLiteral("+"));
    auto* remove = namedButton(lower, "removeCollectionButton", QStringLiteral("\u2212"));
    auto* action = namedButton(lower, "actionButton", QStringLiteral("\u2699"));
    for (QToolButton* button : { add, remove, action })
        buttons->addWidget(button);
    buttons->addStretch(1);
    f.actionMenu = new QMenu(action);
    f.actionMenu->setObjectName(QStringLiteral("actionMenu"));
    f.previewCommand = f.actionMenu->addAction(previewCommandTitle(true));
    f.previewCommand->setObjectName(QStringLiteral("togglePreview"));
    action->setMenu(f.actionMenu);
    action->setPopupMode(QToolButton::InstantPopup);

    // The command always reads as what it will do.
    QObject::connect(f.actionMenu, &QMenu::aboutToShow, f.actionMenu,
        [this] { m_plain->previewCommand->setText(previewCommandTitle(_inPreview())); });
    QObject::connect(
        f.previewCommand, &QAction::triggered, f.actionMenu, [this] { togglePreview(!_inPreview()); });
    QObject::connect(add, &QToolButton::clicked, add, [this] { collectionButtonPressed(1); });
    QObject::connect(remove, &QToolButton::clicked, remove, [this] { collectionButtonPressed(0); });
    QObject::connect(f.collections, &QListWidget::itemSelectionChanged, f.collections, [this] {
        // No selection, or the collection already shown, needs no refill.
        const QString chosen = selectedText(m_plain->collections);
        if (!chosen.isEmpty() && chosen != m_currentCollection)
            _chooseCollectionNamed(chosen);
    });
    // A double click edits the name of a collection the user may change.
    f.collections->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // showCollections and collectionEdited block this list's signals while they write to its
    // items, so their own changes do not arrive here as edits.
    QObject::connect(f.collections, &QListWidget::itemChanged, f.collections,
        [this](QListWidgetItem* item) { collectionEdited(item); });
    QObject::connect(f.families, &QListWidget::itemSelectionChanged, f.families, [this] {
        // The faces have to be refilled first, because chooseFromLists reads the face from that
        // list. The refill is quiet, so one click on a family leads to one new font.
        showFaces();
        chooseFromLists();
    });
    for (QListWidget* list : { f.faces, f.sizes })
        QObject::connect(list, &QListWidget::itemSelectionChanged, list, [this] { chooseFromLists(); });
    QObject::connect(f.sizeField, &QLineEdit::editingFinished, f.sizeField, [this] {
        bool ok = false;
        const double points = m_plain->sizeField->text().trimmed().toDouble(&ok);
        if (ok && points >= 1 && points <= FontCollections::kMaxSize) {
            // Copying m_font keeps the family and face, and a fraction such as 12.5 is kept as
            // typed.
            QFont font = m_font;
            font.setPointSizeF(points);
            // The list stays quiet here, so the font is reported once, by the call to fontChanged
            // below.
            selectText(m_plain->sizes, QString::number(points));
            fontChanged(font);
        } else {
            m_plain->sizeField->setText(QString::number(m_font.pointSizeF()));
        }
    });

    // The first fill is no user change, so it runs under the same guard as setPanelFont.
    const bool setting = std::exchange(m_settingFont, true);
    showCollections();
    m_settingFont = setting;
}

void FontPanel::showCollections()
{
    if (!m_plain)
        return;
    PlainForm& f = *m_plain;
    {
        // Setting data or flags on an item already in the list emits itemChanged, which would
        // reach collectionEdited as if the user had typed a name.
        const QSignalBlocker quiet(f.collections);
        f.collections->clear();
        for (const QString& name : FontCollections::collectionNames()) {
            auto* item = new QListWidgetItem(name, f.collections);
            item->setData(kOldNameRole, name);
            // Items are not editable by default, so a double click on a read-only collection opens
            // no editor.
            if (!FontCollections::isReadOnly(name))
                item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
    }
    // The rebuilt list has no selection yet; showFamilies selects m_currentCollection in it and
    // refills the rest.
    showFamilies();
}

void FontPanel::showFamilies()
{
    if (!m_plain)
        return;
    PlainForm& f = *m_plain;
    selectText(f.collections, m_currentCollection);
    {
        const QSignalBlocker quiet(f.families);
        f.families->clear();
        f.families->addItems(FontCollections::_familyNamesForCollection(m_currentCollection));
    }
    // Nothing on this path calls fontChanged, so switching collections leaves m_font alone. If the
    // collection lacks the font's family, no family is selected and the face list is empty.
    showFontInLists();
}

void FontPanel::showFaces()
{
    if (!m_plain)
        return;
    PlainForm& f = *m_plain;
    const QString family = selectedText(f.families);
    QStringList faces;
    if (!family.isEmpty())
        for (const FontDescriptor& font :
            FontCollections::_fontDescriptorsForFamily(family, m_currentCollection)) {
            // A descriptor without a face stands for every face of its family.
            const QStringList named
                = font.face.isEmpty() ? QFontDatabase::styles(family) : QStringList { font.face };
            // A family can be listed whole and by single faces at once, so a face already
            // collected is skipped.
            for (const QString& face : named)
                if (!faces.contains(face))
                    faces << face;
        }
    // Must be read before clear() drops the selection. Further down, value(0) of an empty list is
    // an empty string, so without faces no face is selected.
    const QString current = selectedText(f.faces);
    const QSignalBlocker quiet(f.faces);
    f.faces->clear();
    f.faces->addItems(faces);
    const QString keep = faces.contains(current)             ? current
        : faces.contains(QFontDatabase::styleString(m_font)) ? QFontDatabase::styleString(m_font)
                                                             : faces.value(0);
    selectText(f.faces, keep);
}

void FontPanel::showFontInLists()
{
    if (!m_plain)
        return;
    PlainForm& f = *m_plain;
    // The family goes first, because showFaces fills its list from the selected family.
    selectText(f.families, m_font.family());
    showFaces();
    const QString size = QString::number(m_font.pointSizeF());
    // A size that is not in the list, such as 12.5, selects no row; the size field still shows it.
    selectText(f.sizes, size);
    f.sizeField->setText(size);
    f.preview->setFont(m_font);
    f.preview->setText(m_font.family() + QLatin1Char(' ') + QFontDatabase::styleString(m_font));
}

void FontPanel::chooseFromLists()
{
    if (!m_plain || m_settingFont)
        return;
    PlainForm& f = *m_plain;
    const QString family = selectedText(f.families);
    // Without a family there is nothing to build a font from, so the current font stays.
    if (family.isEmpty())
        return;
    const QString face = selectedText(f.faces);
    bool ok = false;
    double points = selectedText(f.sizes).toDouble(&ok);
    if (!ok)
        points = m_font.pointSizeF() > 0 ? m_font.pointSizeF() : 12;
    // QFontDatabase::font takes whole points: 12.5 goes in as 13, and setPointSizeF then puts the
    // exact 12.5 back.
    QFont font = QFontDatabase::font(family, face, int(std::lround(points)));
    font.setPointSizeF(points);
    f.sizeField->setText(QString::number(points));
    // fontChanged updates the preview's font but not its text, so the text is set here.
    f.preview->setText(family + QLatin1Char(' ') + face);
    fontChanged(font);
}

void FontPanel::collectionEdited(QListWidgetItem* item)
{
    if (!item || !m_plain)
        return;
    const QString oldName = item->data(kOldNameRole).toString();
    const QString newName = item->text().trimmed();
    if (newName == oldName)
        return;
    // The flag keeps renameCollection from calling showCollections, which would clear the list and
    // delete the item still used below.
    const bool editing = std::exchange(m_editingName, true);
    const bool renamed = renameCollection(oldName, newName);
    m_editingName = editing;
    // A name that cannot be taken goes back to the old one.
    const QSignalBlocker quiet(m_plain->collections);
    // The text is written back trimmed, and the stored name moves with it so that the next edit is
    // compared with the name now in force.
    item->setText(renamed ? newName : oldName);
    item->setData(kOldNameRole, renamed ? newName : oldName);
}

} // namespace AppKit
