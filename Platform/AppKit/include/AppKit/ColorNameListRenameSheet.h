#pragma once
// The sheet that renames the selected colour of a name list: a name field with Rename and Cancel
// buttons, run on the picker's window. Its form is "NSColorPickerPageableNameListRenameSheet" in
// the picker's bundle, so a replacement bundle may frame it; the controls the form lacks are
// added to its "content" child. A name that is empty or taken by another colour is refused with
// a message in the sheet, which stays up with the name as typed. Main thread only.

#include <Foundation/Bundle.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace AppKit
{

class ColorNameList;
class ModalSession;

inline const QString ColorNameListRenameSheetFormName
    = QStringLiteral("NSColorPickerPageableNameListRenameSheet");

class ColorNameListRenameSheet
{
public:
    // The list must outlive the sheet; bundle may be null (no form, the plain controls).
    ColorNameListRenameSheet(ColorNameList& list, std::shared_ptr<Foundation::Bundle> bundle);
    ~ColorNameListRenameSheet();
    ColorNameListRenameSheet(const ColorNameListRenameSheet&) = delete;
    ColorNameListRenameSheet& operator=(const ColorNameListRenameSheet&) = delete;

    // Shows the sheet on hostWindow with the selected colour's name, selected whole; false (and
    // nothing shown) when no colour is selected or the sheet is already up.
    bool beginSheet(QWidget* hostWindow);
    bool isSheetUp() const;
    // What the Rename button does: renames and ends the sheet, or shows why not and stays up.
    bool rename();
    void cancel();

    // Why name cannot be the selected colour's new name; empty when it can.
    static QString errorForName(const ColorNameList& list, const QString& name);

    QWidget* panel() const { return m_panel; }
    QLineEdit* nameField() const { return m_nameField; }
    QPushButton* renameButton() const { return m_renameButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* errorLabel() const { return m_errorLabel; }
    // The form file the panel was made from; empty when the bundle has none.
    const QString& formPath() const { return m_formPath; }

private:
    void makePanel();
    void endSheet(int returnCode);

    ColorNameList& m_list;
    std::shared_ptr<Foundation::Bundle> m_bundle;
    QPointer<QWidget> m_panel;
    QLineEdit* m_nameField = nullptr;
    QPushButton* m_renameButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    QString m_formPath;
    std::unique_ptr<ModalSession> m_session;
};

} // namespace AppKit
