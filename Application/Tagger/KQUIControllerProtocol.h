#pragma once
// What the tagging document and the tag sets ask of the tagging window's controller and of its
// file list. The window controller implements both; the program installs its maker at start-up
// (InstallKQUIControllerMaker). With none installed a document has no window controller, and
// what it would ask answers NO, nothing or null. Main thread only.

#include <AppKit/WindowController.h>
#include <Foundation/IndexSet.h>

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class KQFileListProtocol
{
public:
    virtual ~KQFileListProtocol() = default;

    // Adds the files or folders (paths) to the list; NO when the last file met was listed already
    // or nothing was added.
    virtual bool addFiles(const QStringList& paths) = 0;
    // While set, selection changes of the file table are not announced.
    virtual void setIsLoadingFiles(bool loading) = 0;
    virtual Foundation::IndexSet selectedRowIndexes() const = 0;
    // Selects exactly these rows of the file table.
    virtual void selectRowIndexes(const Foundation::IndexSet& rows) = 0;
    virtual void deselectAll() = 0;
    // Announces the table's selection as a selection change by the user does.
    virtual void tableViewSelectionDidChange() = 0;
};

class KQUIControllerProtocol : public AppKit::WindowController
{
public:
    // Whether some tag set of the document has unsaved edits.
    virtual bool isEditing() = 0;
    // Owned by the controller; null before the window has loaded.
    virtual KQFileListProtocol* fileList() = 0;
    // The keyword dictionary: "Genres" holds the genre names in menu order.
    virtual QVariantMap keywordDictionary() = 0;

    // Shows the save controller's prompt sheet (save the changes?) document-modal on the main
    // window. didEnd gets the code its button ended it with (1 save, 0 don't save, -1 cancel);
    // the sheet is still shown then.
    virtual void beginPromptSaveSheet(std::function<void(int returnCode)> didEnd) = 0;
    virtual void orderOutPromptSaveSheet() = 0;
    // Saves every edited tag set of the document. May throw.
    virtual void saveAllChanges() = 0;
};

// Makes the window controller of a new tagging document; an empty maker removes it.
using KQUIControllerMaker = std::function<std::shared_ptr<KQUIControllerProtocol>()>;
void InstallKQUIControllerMaker(KQUIControllerMaker maker);
// The installed maker's controller; null without a maker.
std::shared_ptr<KQUIControllerProtocol> KQMakeUIController();
