/*
 * Runs a modal window in which the user picks the Audio Units a host may use, and reports whether
 * anything was changed. run() fills the rows from the shared cache, shows the window and loops
 * until done() clears the running flag. The table model holds no units itself but reads the
 * manager's list; a click goes through it to the setters of the unit, which come back here to
 * count the change, start a validation run and repaint. The running manager, the spreading flag
 * and the change counter are file-wide, so those setters need no reference to the window.
 */
#include "XAUManagerController.h"

#include "XAUPlugInInfo.h"
#include "XAUPropertiesInfo.h"
#include "XAUUserDict.h"
#include "ui_KitManager.h"
#include "ui_ProManager.h"

#include <AppKit/Application.h>
#include <AppKit/ModalSession.h>
#include <AppKit/Window.h>
#include <AudioUnit/AUComponent.h>
#include <Foundation/NotificationCenter.h>

#include <QAbstractTableModel>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// Set at the start of run() and cleared at its end, or by the destructor. Null tells the unit
// setters that no manager runs, and they then skip spreading, counting, validating and repainting.
XAUManagerController* g_runningManager = nullptr;
// Raised while one click is copied to the other selected units; it keeps their setters from
// starting a spread of their own.
bool g_spreading = false;
// Goes back to zero when a run starts, not when it ends, so the number of the last run can still
// be read afterwards.
unsigned g_changeCount = 0;

std::function<void(XAUManagerController&)>& modalRunner()
{
    static std::function<void(XAUManagerController&)> runner;
    return runner;
}
std::function<void(const std::vector<std::shared_ptr<XAUPlugInInfo>>&, bool)>& validationRunner()
{
    static std::function<void(const std::vector<std::shared_ptr<XAUPlugInInfo>>&, bool)> runner;
    return runner;
}

constexpr double kDebugWindowGrowth = 308;
constexpr int kDebugViewGrowth = 300;

// A section number of the table is a position in Model::columns, not a value of this enum. With
// the node column dropped, section 1 is Name, whose enum value is 2.
enum class Column { Use, Nodes, Name, Manufacturer, Type, Compatibility };

void centre(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace

// The table: the check-box columns "use" and "nodes" and the row keys as text.
class XAUManagerController::Model : public QAbstractTableModel
{
public:
    // The model reads the owner's m_rows directly, so the owner has to call reset() after it
    // replaces that list or the columns, and must outlive the model.
    explicit Model(XAUManagerController& owner)
        : m_owner(owner)
    {
    }
    std::vector<Column> columns;

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_owner.m_rows.size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(columns.size());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        const Column c = columns[size_t(index.column())];
        if (c == Column::Use || c == Column::Nodes)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= int(columns.size()))
            return {};
        switch (columns[size_t(section)]) {
        case Column::Use:
            return m_useHeader;
        case Column::Nodes:
            return QStringLiteral("Nodes");
        case Column::Name:
            return QStringLiteral("Name");
        case Column::Manufacturer:
            return QStringLiteral("Manufacturer");
        case Column::Type:
            return QStringLiteral("Type");
        case Column::Compatibility:
            return QStringLiteral("Compatibility");
        }
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || size_t(index.row()) >= m_owner.m_rows.size())
            return {};
        const XAUPlugInInfo& unit = *m_owner.m_rows[size_t(index.row())];
        const Column c = columns[size_t(index.column())];
        // Answered for the two box columns alone. For the others this role falls through to the
        // empty result below, and the view then draws no box.
        if (role == Qt::CheckStateRole && (c == Column::Use || c == Column::Nodes)) {
            const bool on = c == Column::Use ? unit.enabledForUse() : unit.enabledForNode();
            return on ? Qt::Checked : Qt::Unchecked;
        }
        if (role == Qt::ForegroundRole && unit.failedValidation())
            return QColor(Qt::red);
        if (role != Qt::DisplayRole)
            return {};
        switch (c) {
        case Column::Name:
            return unit.name();
        case Column::Manufacturer:
            return unit.manufacturer();
        case Column::Type:
            return unit.typeText();
        case Column::Compatibility:
            return unit.compatibilityText();
        default:
            return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::CheckStateRole || !index.isValid() || size_t(index.row()) >= m_owner.m_rows.size())
            return false;
        // The copied pointer keeps the unit alive through the setter, which may start a validation
        // run before it returns.
        const auto unit = m_owner.m_rows[size_t(index.row())];
        const bool on = value.toInt() == Qt::Checked;
        if (columns[size_t(index.column())] == Column::Use)
            unit->setEnabledForUse(on);
        else if (columns[size_t(index.column())] == Column::Nodes)
            unit->setEnabledForNode(on);
        else
            return false;
        // Needed even when the setter ignored the click, for example on a unit that may not run on
        // a node: the view then reads the unchanged state back.
        refresh();
        return true;
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    // Every row: a use change also changes the node column and the compatibility text.
    void refresh()
    {
        if (rowCount({}) > 0)
            emit dataChanged(index(0, 0), index(rowCount({}) - 1, columnCount({}) - 1));
    }
    void setUseHeader(const QString& header) { m_useHeader = header; }

private:
    XAUManagerController& m_owner;
    QString m_useHeader = QStringLiteral("Use");
};

// The results window's text view, as the validation run writes to it.
class XAUManagerController::ResultsView : public XAUResultsView
{
public:
    explicit ResultsView(QPlainTextEdit* view)
        : m_view(view)
    {
    }
    void setText(const QString& text) override { m_view->setPlainText(text); }
    qsizetype textLength() const override { return m_view->toPlainText().size(); }
    void insertText(const QString& text, qsizetype position) override
    {
        QTextCursor cursor(m_view->document());
        // Pulls the position into the text: with 10 characters, 50 becomes 10 and -1 becomes 0.
        // QTextCursor refuses a position out of range and would stay at the start.
        cursor.setPosition(int(std::clamp<qsizetype>(position, 0, textLength())));
        cursor.insertText(text);
    }
    void scrollToStart() override { m_view->moveCursor(QTextCursor::Start); }
    void scrollToEnd() override { m_view->moveCursor(QTextCursor::End); }

private:
    QPlainTextEdit* m_view;
};

XAUManagerController::XAUManagerController()
{
    m_window = std::make_unique<QWidget>();
    if (XAUCache::runningInProApp()) {
        // The form object may go out of scope after the branch, since setupUi() makes the widgets
        // children of m_window, which keeps them alive.
        Ui::ProManager form;
        form.setupUi(m_window.get());
        m_table = form.tableView;
        m_debugView = form.debugView;
        m_instruction = form.instructionLabel;
        QObject::connect(form.doneButton, &QPushButton::clicked, [this] { done(); });
        QObject::connect(form.disableFailedButton, &QPushButton::clicked, [this] { disableFailed(); });
        QObject::connect(form.rescanButton, &QPushButton::clicked, [this] { rescanSelected(); });
    } else {
        Ui::KitManager form;
        form.setupUi(m_window.get());
        m_table = form.tableView;
        m_debugView = form.debugView;
        m_instruction = form.instructionLabel;
        QObject::connect(form.doneButton, &QPushButton::clicked, [this] { done(); });
        QObject::connect(form.disableFailedButton, &QPushButton::clicked, [this] { disableFailed(); });
        QObject::connect(form.rescanButton, &QPushButton::clicked, [this] { rescanSelected(); });
    }
    m_resultsWindow = std::make_unique<QWidget>();
    m_resultsWindow->setWindowTitle(QStringLiteral("Audio Unit Validation"));
    m_resultsWindow->resize(560, 320);
    auto* layout = new QVBoxLayout(m_resultsWindow.get());
    m_resultsTextView = new QPlainTextEdit(m_resultsWindow.get());
    m_resultsTextView->setReadOnly(true);
    layout->addWidget(m_resultsTextView);
    m_results = std::make_unique<ResultsView>(m_resultsTextView);
    // Must exist before configureNibElements(), which sets its columns and resets it.
    m_model = new Model(*this);
    m_table->setModel(m_model);
    configureNibElements();
}

// The observer callbacks capture this, so they are removed here, and the table lets go of the
// model before it is deleted. The window is still there at this point, as members are destroyed
// after the body.
XAUManagerController::~XAUManagerController()
{
    if (g_runningManager == this)
        g_runningManager = nullptr;
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_table)
        m_table->setModel(nullptr);
    delete m_model;
}

XAUManagerController* XAUManagerController::runningManager()
{
    return g_runningManager;
}
void XAUManagerController::countChange()
{
    if (g_runningManager)
        ++g_changeCount;
}
unsigned XAUManagerController::changeCount()
{
    return g_changeCount;
}
bool XAUManagerController::isSpreading()
{
    return g_spreading;
}
void XAUManagerController::setSpreading(bool spreading)
{
    g_spreading = spreading;
}
void XAUManagerController::setModalRunnerForTesting(std::function<void(XAUManagerController&)> runner)
{
    modalRunner() = std::move(runner);
}
void XAUManagerController::setValidationRunnerForTesting(
    std::function<void(const std::vector<std::shared_ptr<XAUPlugInInfo>>&, bool)> runner)
{
    validationRunner() = std::move(runner);
}

QWidget* XAUManagerController::debugView() const
{
    return m_debugView;
}

void XAUManagerController::configureNibElements()
{
    // The window keeps working while modal; a close request ends the run like the Done button.
    centre(m_window.get());
    AppKit::postWindowNotifications();
    // Filters on m_window, so closing the results window does not end the run. done() clears
    // m_running before it hides anything, hence a close notice sent during the hiding finds
    // nothing to do.
    Foundation::NotificationCenter::defaultCenter().addObserver(
        this, AppKit::NSWindowWillCloseNotification, m_window.get(), [this](const Foundation::Notification&) {
            if (m_running)
                done();
        });
    // Without a cache both strings are empty, the tests below fail, and the window comes up
    // without debug display and node column.
    const auto cache = XAUCache::sharedAUCache();
    const QString hostID = cache ? cache->hostID() : QString();
    const QString hostName = cache ? cache->hostName() : QString();
    if (hostName.contains(QStringLiteral("Test"), Qt::CaseInsensitive)
        && hostName.contains(QStringLiteral("Cache"), Qt::CaseInsensitive))
        enableDebugDisplay();
    // The order counts: the branch without nodes erases position 1, which has to be Nodes.
    m_model->columns = { Column::Use, Column::Nodes, Column::Name, Column::Manufacturer, Column::Type,
        Column::Compatibility };
    if (hostID.contains(QStringLiteral("cadentia"), Qt::CaseInsensitive)
        && hostName.contains(QStringLiteral("Pro"), Qt::CaseInsensitive)) {
        // Has to be set before instructionText() is called below; the node setters of the units
        // read it as well, through the running manager.
        m_showsNodeColumn = true;
        m_model->setUseHeader(hostName);
    } else {
        m_model->columns.erase(m_model->columns.begin() + 1);
        m_table->horizontalHeader()->setStretchLastSection(true);
    }
    m_model->reset();
    if (m_instruction)
        m_instruction->setText(instructionText());

    centre(m_resultsWindow.get());
    AppKit::setWindowLevel(m_resultsWindow.get(), AppKit::WindowLevel::ModalPanel);
    AppKit::setHidesOnDeactivate(m_resultsWindow.get(), false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(9.0);
    m_resultsTextView->setFont(mono);
}

// Rebuilds the rows from the cache. A generator whose properties were not read has a null info and
// is left out too; it can appear in a later run, once its properties status is 1 and it has a
// view.
void XAUManagerController::setupArrayController()
{
    m_rows.clear();
    if (const auto cache = XAUCache::sharedAUCache()) {
        for (const auto& unit : cache->audioUnits()) {
            const auto info = unit->propertiesInfo();
            // A generator without an editor of any kind has nothing to show the user.
            if (unit->typeID() != kAudioUnitType_Generator
                || (info && (info->numCarbonViews() != 0 || info->numCocoaViews() != 0)))
                m_rows.push_back(unit);
        }
    }
    // Sorts by manufacturer, then name, then type code; "acme" and "Acme" count as one maker, and
    // their units are mixed by name. Units equal in all three keep the order of the cache.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const auto& a, const auto& b) {
        if (const int c = a->manufacturer().compare(b->manufacturer(), Qt::CaseInsensitive); c != 0)
            return c < 0;
        if (const int c = a->name().compare(b->name(), Qt::CaseInsensitive); c != 0)
            return c < 0;
        return a->typeID() < b->typeID();
    });
    m_model->reset();
}

// Blocks until the run ends and returns true when at least one change was counted. A change that
// is later undone still counts: clearing the box of a usable unit and ticking it again gives 2,
// not 0.
bool XAUManagerController::run()
{
    g_runningManager = this;
    g_changeCount = 0;
    setupArrayController();
    Foundation::NotificationCenter::defaultCenter().addObserver(this,
        AppKit::NSApplicationDidBecomeActiveNotification, nullptr, [this](const Foundation::Notification&) {
            if (m_resultsWindow->isVisible())
                orderResultsAboveManager();
        });
    // Has to precede the loop: done() ignores calls while this is false, and the loop would not
    // take a single step.
    m_running = true;
    m_window->show();
    if (modalRunner()) {
        modalRunner()(*this);
    } else {
        AppKit::ModalSession session(m_window.get(), nullptr, {});
        while (m_running && session.runStep() == AppKit::ModalResponseContinue) { }
    }
    // Covers a session or test runner that ended without done().
    m_running = false;
    // Takes away the activation observer alone; the close observer from the constructor serves
    // later runs.
    Foundation::NotificationCenter::defaultCenter().removeObserver(
        this, AppKit::NSApplicationDidBecomeActiveNotification, nullptr);
    m_rows.clear();
    m_model->reset();
    g_runningManager = nullptr;
    return g_changeCount != 0;
}

void XAUManagerController::done()
{
    if (!m_running)
        return;
    m_running = false;
    m_resultsWindow->hide();
    m_window->hide();
}

std::vector<std::shared_ptr<XAUPlugInInfo>> XAUManagerController::selectedObjects() const
{
    std::vector<std::shared_ptr<XAUPlugInInfo>> selected;
    if (!m_table || !m_table->selectionModel())
        return selected;
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        if (size_t(index.row()) < m_rows.size())
            selected.push_back(m_rows[size_t(index.row())]);
    return selected;
}

// Rows out of range are skipped, and an empty list clears the selection. A row is selected over
// its full width because selectedRows(), on which selectedObjects() relies, reports just the fully
// selected ones.
void XAUManagerController::setSelectionIndexes(const std::vector<int>& rows)
{
    QItemSelection selection;
    for (int row : rows)
        if (row >= 0 && size_t(row) < m_rows.size())
            selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount({}) - 1));
    m_table->selectionModel()->select(
        selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void XAUManagerController::refreshRows()
{
    m_model->refresh();
}

void XAUManagerController::rescanSelected()
{
    const auto selected = selectedObjects();
    for (const auto& unit : selected) {
        countChange();
        // With status 0 enabledForUse() is false and propertiesInfo() gives null, so the unit
        // counts as not yet scanned.
        unit->setValueForKey(QVariant::fromValue(short(0)), QStringLiteral("auvalStatus"));
        unit->setValueForKey(QVariant::fromValue(short(0)), QStringLiteral("propertiesStatus"));
        unit->setValueForKey(QVariant(), QStringLiteral("privPropCrashReported"));
        unit->setPropertiesInfo(nullptr);
        // Clears the mark directly. setEnabledForUse() would start a run of its own for each unit
        // and mark it as modified by the user.
        unit->setDisabled(false);
        unit->setDisabledForRemote(false);
        unit->clearUserModified();
        if (const auto dictionary = unit->userDictionary())
            dictionary->removeAllObjects();
    }
    updateAUs(selected, true);
    refreshRows();
}

// Goes through the whole cache, so it also reaches units that the table leaves out. The test is on
// the auval status alone: a row that is red just for a negative properties status stays as it is.
void XAUManagerController::disableFailed()
{
    if (const auto cache = XAUCache::sharedAUCache())
        for (const auto& unit : cache->audioUnits())
            if (unit->auvalStatus() < 0) {
                countChange();
                unit->setDisabled(true);
            }
    refreshRows();
}

void XAUManagerController::orderResultsAboveManager()
{
    m_resultsWindow->show();
    m_resultsWindow->raise();
}

void XAUManagerController::updateAUs(
    const std::vector<std::shared_ptr<XAUPlugInInfo>>& units, bool disableFailed)
{
    orderResultsAboveManager();
    m_resultsWindow->setEnabled(false);
    // Set before the cache is called, since that call passes this object and not the flag.
    m_autoDisableAUs = disableFailed;
    if (validationRunner())
        validationRunner()(units, disableFailed);
    else if (const auto cache = XAUCache::sharedAUCache())
        cache->performPendingValidationAndPropertyUpdatesForAudioUnits(units, this);
    m_resultsWindow->setEnabled(true);
    orderResultsAboveManager();
}

std::optional<XAUResultsView*> XAUManagerController::xaucacheResultsViewForShowingAuvalOutput()
{
    return m_results.get();
}

// The host name goes in after the lookup, so the localised sentence may place it anywhere. The two
// sentences use different placeholders, ^P and %@, and each replace must match its own.
QString XAUManagerController::instructionText() const
{
    const auto cache = XAUCache::sharedAUCache();
    const QString hostName = cache ? cache->hostName() : QString();
    if (m_showsNodeColumn)
        return XAULocalizedString(
            QStringLiteral("Choose which Audio Units to make available in ^P and Nodes:"))
            .replace(QStringLiteral("^P"), hostName);
    return XAULocalizedString(QStringLiteral("Choose which Audio Units to make available in %@:"))
        .replace(QStringLiteral("%@"), hostName);
}

// Adds to the present sizes, so a second call would enlarge the window again: a view with a
// minimum height of 100 goes to 400, then to 700. The window grows by 8 more than the view.
void XAUManagerController::enableDebugDisplay()
{
    m_debugDisplay = true;
    AppKit::growWindowKeepingTopLeft(m_window.get(), 0, kDebugWindowGrowth, true);
    m_debugView->setMinimumHeight(m_debugView->minimumHeight() + kDebugViewGrowth);
    m_debugView->show();
}
