/*
 * Runs a sheet that asks for a new name for the selected colour of a ColorNameList. The panel is
 * built once, from a form if the bundle has one, with missing controls added in code, and is used
 * again for later sheets. beginSheet fills the field and opens a modal session; rename checks the
 * text and either shows an error and stays up, or stores the name and ends the sheet. The sheet
 * refers to the list without owning it, so the list must outlive it.
 */
#include <AppKit/ColorNameList.h>
#include <AppKit/ColorNameListRenameSheet.h>
#include <AppKit/FormRegistry.h>
#include <AppKit/ModalSession.h>

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace AppKit
{

namespace
{

// The form's own control of that name, else a new one added to the content's layout.
template <typename Control, typename... Args>
Control* controlNamed(QWidget* content, const QString& name, Args&&... args)
{
    // The constructor arguments serve new controls alone, so a control from the form keeps its own
    // text.
    if (auto* found = content->findChild<Control*>(name))
        return found;
    auto* control = new Control(std::forward<Args>(args)..., content);
    control->setObjectName(name);
    content->layout()->addWidget(control);
    return control;
}

} // namespace

ColorNameListRenameSheet::ColorNameListRenameSheet(
    ColorNameList& list, std::shared_ptr<Foundation::Bundle> bundle)
    : m_list(list)
    , m_bundle(std::move(bundle))
{
}

// The session was given the panel, so it ends before the panel is deleted. The panel pointer is
// null if the panel has already gone with its host.
ColorNameListRenameSheet::~ColorNameListRenameSheet()
{
    m_session.reset();
    delete m_panel.data();
}

void ColorNameListRenameSheet::makePanel()
{
    auto* panel = new QWidget(nullptr, Qt::Sheet);
    panel->setObjectName(ColorNameListRenameSheetFormName);
    if (m_bundle) {
        m_formPath = m_bundle->pathForResource(ColorNameListRenameSheetFormName, QStringLiteral("nib"));
        FormRegistry::setUpFormAtPath(m_formPath, panel);
    }
    // A form may put its controls in a widget named "content"; otherwise the panel itself takes
    // them. A layout is needed either way, since controlNamed adds to it.
    QWidget* content = panel->findChild<QWidget*>(QStringLiteral("content"));
    if (!content)
        content = panel;
    if (!content->layout())
        new QVBoxLayout(content);
    controlNamed<QLabel>(content, QStringLiteral("promptLabel"), QStringLiteral("Name of the colour:"));
    m_nameField = controlNamed<QLineEdit>(content, QStringLiteral("nameField"));
    m_errorLabel = controlNamed<QLabel>(content, QStringLiteral("errorLabel"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    m_cancelButton
        = controlNamed<QPushButton>(content, QStringLiteral("cancelButton"), QStringLiteral("Cancel"));
    m_renameButton
        = controlNamed<QPushButton>(content, QStringLiteral("renameButton"), QStringLiteral("Rename"));
    m_renameButton->setDefault(true);
    m_cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    // The connections have the panel as their context, so they vanish with it, and a rebuilt panel
    // gets new ones.
    QObject::connect(m_renameButton, &QPushButton::clicked, panel, [this] { rename(); });
    QObject::connect(m_nameField, &QLineEdit::returnPressed, panel, [this] { rename(); });
    QObject::connect(m_cancelButton, &QPushButton::clicked, panel, [this] { cancel(); });
    // textEdited fires for the user's typing and not for setText, so an old error goes away as
    // soon as the name is corrected.
    QObject::connect(m_nameField, &QLineEdit::textEdited, panel, [this] { m_errorLabel->hide(); });
    m_panel = panel;
}

// Returns false if the sheet is already up or no colour is selected. The panel is made again here
// if the former one went with its host.
bool ColorNameListRenameSheet::beginSheet(QWidget* hostWindow)
{
    if (isSheetUp() || m_list.selectedIndexAndQuality(nullptr) == ColorNameList::NotFound)
        return false;
    if (!m_panel)
        makePanel();
    m_nameField->setText(m_list.selectedName());
    m_nameField->selectAll();
    m_errorLabel->hide();
    m_session = std::make_unique<ModalSession>(m_panel, hostWindow, [this](int) {
        if (m_session)
            m_session->orderOut();
    });
    m_nameField->setFocus();
    return true;
}

bool ColorNameListRenameSheet::isSheetUp() const
{
    // The panel goes with its host window.
    return m_session && m_session->isSheetUp() && m_panel;
}

// Returns an empty string for a good name. The selected colour is left out of the comparison, so
// keeping its present name is allowed. Case counts: "red" may stand beside "Red".
QString ColorNameListRenameSheet::errorForName(const ColorNameList& list, const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("A colour needs a name.");
    const qsizetype selected = list.selectedIndexAndQuality(nullptr);
    for (qsizetype i = 0; i < list.count(); ++i)
        if (i != selected && list.nameAtIndex(i, false) == name)
            return QStringLiteral("Another colour is already named \u201c%1\u201d.").arg(name);
    return {};
}

// Both the button and the Return key lead here; a call after the sheet has ended stops at the
// first test. Spaces around the name are dropped before the check.
bool ColorNameListRenameSheet::rename()
{
    if (!isSheetUp())
        return false;
    const QString name = m_nameField->text().trimmed();
    const QString error = errorForName(m_list, name);
    if (!error.isEmpty()) {
        m_errorLabel->setText(error);
        m_errorLabel->show();
        return false;
    }
    m_list.setSelectedName(name);
    endSheet(1);
    return true;
}

void ColorNameListRenameSheet::cancel()
{
    if (isSheetUp())
        endSheet(0);
}

// The session is released last, because the handler given to it in beginSheet reaches it through
// m_session to order the panel out. Callers must have checked isSheetUp.
void ColorNameListRenameSheet::endSheet(int returnCode)
{
    m_session->endModalSession();
    m_session->endSheet(returnCode);
    m_session.reset();
}

} // namespace AppKit
