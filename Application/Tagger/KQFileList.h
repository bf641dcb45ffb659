#pragma once
// KQFileList: the data source and delegate of the tagging window's file table. Files enter the
// program only here: folders are expanded at every depth (each folder once, however many links
// lead to it), AIFF, WAV and CAF files are kept, each file is listed once, sorted by name without
// regard to case, and the selection is announced to the window controller by notification. A
// file's media source is opened when its row is about to be selected; a file that cannot be
// opened is reported once and drops out of the list, whether one row or many are selected: only
// files that open are announced. Each file added becomes a recent document, written to the
// preferences once per addFiles. Main thread only.

#include "KQUIControllerProtocol.h"

#include <AppKit/TableView.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Object.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QProgressBar;
class QWidget;

// Object the file list. "No Files Selected" has no userInfo; "One File Selected" carries the
// entry ({"Name", "Path"}); "Multiple Files Selected" {"Selected Files": the entries in row
// order}; "Files Added To List" {"Files": the paths given to addFiles}.
extern const QString KQNoFilesSelectedNotification;
extern const QString KQOneFileSelectedNotification;
extern const QString KQMultipleFilesSelectedNotification;
extern const QString KQFilesAddedToListNotification;
// Posted by the save with object the document, {"Files": [{"AIFF": new path, "WAV": old path}]}.
extern const QString KQReplaceWAVWithAIFFNotification;

class KQFileList : public Foundation::Object,
                   public AppKit::TableDataSource,
                   public AppKit::TableDelegate,
                   public KQFileListProtocol
{
public:
    static constexpr std::size_t kNotFound = 2147483647;
    // More walked items than this (folders and kept files) show the progress panel.
    static constexpr std::size_t kProgressPanelThreshold = 10;

    // Becomes the table's data source and delegate and gives it its two columns. Neither the
    // table nor the controller is owned; the controller's document loses the tag sets of
    // removed files.
    KQFileList(AppKit::TableView* table, KQUIControllerProtocol* controller);
    ~KQFileList() override;

    // Lists the files and the files of the folders, and selects what it listed. When none of that
    // can be opened, the files selected before are selected again.
    bool addFiles(const QStringList& paths) override;
    // YES when a new entry was appended (the list is sorted by addFiles, not here).
    bool addFileAtPath(const QString& path);
    // The last entry with that path; kNotFound when none.
    std::size_t indexOfFileAtPath(const QString& path) const;
    // Nothing outside the list. With changeSelection the selection moves to the entry that
    // took the removed row's place (the new last row when the last row went) and is announced.
    void removeFileAtIndex(std::size_t index, bool changeSelection);
    // From the highest row down; the selection moves once, to the entry after the first
    // removed one.
    void removeSelectedFiles();
    // Wrap around; with no selection the previous file is the last and the next the first.
    void selectPreviousFile();
    void selectNextFile();
    // Replaces the listed WAV files by their AIFF files.
    void swapFile(const Foundation::Notification& notification);
    // The status column follows the tag sets.
    void fileStatusChanged();

    KQUIControllerProtocol* controller() const { return m_controller; }
    AppKit::TableView* tableView() const { return m_tableView; }
    const std::vector<QVariantMap>& files() const { return m_files; }
    bool isLoadingFiles() const { return m_isLoadingFiles; }
    // The progress panel's path field once the panel has been shown; null before.
    QLineEdit* openFilePathField() const;

    // KQFileListProtocol.
    void setIsLoadingFiles(bool loading) override { m_isLoadingFiles = loading; }
    Foundation::IndexSet selectedRowIndexes() const override;
    void selectRowIndexes(const Foundation::IndexSet& rows) override;
    void deselectAll() override;
    // Does nothing while files are loading. Opens each selected file first: those that cannot be
    // opened leave the list, named in one alert, and the rest is announced. While many files
    // open the event loop turns, so the window answers; a selection changed meanwhile is opened
    // and announced instead, and a quit ends the opening without an announcement.
    void tableViewSelectionDidChange() override;

    // The table's data source and delegate.
    int numberOfRowsInTableView(AppKit::TableView*) override;
    QVariant objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn* column, int row) override;
    // Opens the file; a failure shows the "ERROR_OPEN" alert, drops the entry and answers NO.
    bool shouldSelectRow(AppKit::TableView*, int row) override;
    void selectionDidChange(AppKit::TableView*) override;
    // The name of the entry under the point (table coordinates); empty outside the rows.
    QString toolTipAtPoint(AppKit::TableView* table, const QPoint& point) override;
    // Copies or nothing: file names, file nodes or one file node that name a file the list
    // takes, or (file names only) a folder that is no package; between rows, or onto the row
    // of an empty list.
    AppKit::DragOperation validateDrop(AppKit::TableView*, const QMimeData* data, int row,
        AppKit::TableViewDropOperation operation) override;
    // addFiles with what the drop carries.
    bool acceptDrop(
        AppKit::TableView*, const QMimeData* data, int row, AppKit::TableViewDropOperation) override;

    // Whether a folder is a file package (shown as one file); none is on Linux. Tests set it; an
    // empty test puts that back.
    static void setFilePackageTest(std::function<bool(const QString& path)> test);

    // The alert naming the files that could not be opened: "ERROR_OPEN" for one, "ERROR_OPEN_FILES"
    // for several at once; the unreadable ones as damaged, those of noRoom as failed for want of
    // descriptors or memory. The first kNamedFilesInAlert of each are named, the rest counted.
    static void alertFilesCouldNotBeOpened(const QStringList& unreadable, const QStringList& noRoom = {});
    static constexpr qsizetype kNamedFilesInAlert = 20;
    // Paths one a line for an alert: the first kNamedFilesInAlert, then how many more.
    static QString namedInAlert(const QStringList& paths);

private:
    // The document drops the file's tag set.
    void forgetTagSet(const QString& path);
    // tableViewSelectionDidChange; when no selected file can be opened, the listed files of
    // fallback are selected and announced instead. false when the list was destroyed while the
    // event loop turned: nothing of it may be touched then.
    bool announceSelection(const QStringList& fallback);
    QStringList selectedPaths() const;
    // Removes the entries of paths (and their rows from the selection) without announcing.
    void dropEntries(const QSet<QString>& paths);
    // Lists the folders and kept files of paths, every folder's entries after them.
    bool walk(QStringList& walked);
    void showOpenPanel();
    void closeOpenPanel();
    // Reloads the table, keeping the selected rows that still exist, without announcing.
    void reloadKeepingSelection();
    // Selects rows without the table's change being announced.
    void selectQuietly(const Foundation::IndexSet& rows);
    void post(const QString& name, const QVariantMap& userInfo = {});

    KQUIControllerProtocol* m_controller;
    AppKit::TableView* m_tableView;
    std::unique_ptr<QWidget> m_openPanel;
    QLineEdit* m_openFilePath = nullptr;
    QProgressBar* m_openProgress = nullptr;
    std::vector<QVariantMap> m_files;
    QSet<QString> m_paths;
    bool m_isLoadingFiles = false;
    bool m_presentOpenSheet = false;
    // Set while the list itself changes the table's selection.
    bool m_quietSelection = false;
    bool m_statusRedrawQueued = false;
    // While the selection's files open, and whether it changed meanwhile.
    bool m_announcing = false;
    bool m_selectionChangedMeanwhile = false;
    // Cleared by the destructor: a caller up the stack learns, after the event loop turned, that
    // the list is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // How often the event loop turns while files open.
    static constexpr int kTurnIntervalMs = 40;
};
