#pragma once
// The modal window in which the user chooses which cached units the host may use (and, for one
// kind of host, which may run on remote nodes), validates selected units again and disables the
// failed ones. The cache keeps one and runs it; one runs at a time. Main thread only.

#include "XAUCache.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QWidget;
class XAUPlugInInfo;

class XAUManagerController : public XAUCacheSearchDelegate
{
public:
    // Built with the "ProManager" form when the host runs with the professional menus, else
    // "KitManager"; configured once.
    XAUManagerController();
    ~XAUManagerController() override;
    XAUManagerController(const XAUManagerController&) = delete;
    XAUManagerController& operator=(const XAUManagerController&) = delete;

    // Runs the window modally until done; YES when anything was changed meanwhile.
    bool run();
    void done();
    void disableFailed();
    void rescanSelected();
    // Validates and refreshes the units through the shared cache, with this as the delegate.
    void updateAUs(const std::vector<std::shared_ptr<XAUPlugInInfo>>& units, bool disableFailed);
    QString instructionText() const;

    bool showsNodeColumn() const { return m_showsNodeColumn; }
    void setShowsNodeColumn(bool shows) { m_showsNodeColumn = shows; }

    // The table's rows in their order, and the selected ones in the table's order.
    const std::vector<std::shared_ptr<XAUPlugInInfo>>& arrangedObjects() const { return m_rows; }
    std::vector<std::shared_ptr<XAUPlugInInfo>> selectedObjects() const;
    void setSelectionIndexes(const std::vector<int>& rows);

    QWidget* window() const { return m_window.get(); }
    QWidget* resultsWindow() const { return m_resultsWindow.get(); }
    QTableView* tableView() const { return m_table; }
    QWidget* debugView() const;
    bool debugDisplayEnabled() const { return m_debugDisplay; }

    // The manager whose run is going on; null outside a run. The row keys reach it.
    static XAUManagerController* runningManager();
    // Counts one change of the running manager.
    static void countChange();
    // Changes counted in the current (or last) run.
    static unsigned changeCount();
    static bool isSpreading();
    static void setSpreading(bool spreading);

    // Test seams: the modal loop's body (runs instead of the loop; it must end with done()), and
    // the validation run (called instead of the cache's).
    static void setModalRunnerForTesting(std::function<void(XAUManagerController&)> runner);
    static void setValidationRunnerForTesting(
        std::function<void(const std::vector<std::shared_ptr<XAUPlugInInfo>>&, bool)> runner);

    std::optional<XAUResultsView*> xaucacheResultsViewForShowingAuvalOutput() override;
    std::optional<bool> xaucacheShouldDisableFailedAUs() override { return m_autoDisableAUs; }

    void refreshRows();

private:
    void configureNibElements();
    void setupArrayController();
    void enableDebugDisplay();
    void orderResultsAboveManager();

    class Model;
    class ResultsView;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QWidget> m_resultsWindow;
    QTableView* m_table = nullptr;
    QPlainTextEdit* m_debugView = nullptr;
    QPlainTextEdit* m_resultsTextView = nullptr;
    QLabel* m_instruction = nullptr;
    Model* m_model = nullptr;
    std::unique_ptr<ResultsView> m_results;
    std::vector<std::shared_ptr<XAUPlugInInfo>> m_rows;
    bool m_showsNodeColumn = false;
    bool m_autoDisableAUs = false;
    bool m_debugDisplay = false;
    bool m_running = false;
};
