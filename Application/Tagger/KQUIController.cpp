/*
 * Builds and runs the window in which audio files are tagged and previewed. create() loads the
 * keyword dictionary and sets up the model, and windowDidLoad() then builds the controls once,
 * fills in defaults and subscribes to notifications. From there the file list drives the work: a
 * selection notice leads to bindToFile() or bindToFiles(), which turn paths into audio sources and
 * taggers held by the document and push the taggers' values into the controls through the
 * set...State() methods. A single file also becomes a section, which setCurrentSection() places in
 * the model's row, the engine and the timeline. The two instrument tables ask this controller for
 * their rows and depend on m_currentInstrumentCategory, which has to be set before they reload.
 */
#include "KQUIController.h"

#include "KQASCIIOnlyFormatter.h"
#include "KQApplicationDelegateProtocol.h"
#include "KQDocument.h"
#include "KQFileList.h"
#include "KQFileListTable.h"
#include "KQInstrumentTableView.h"
#include "KQMainBundle.h"
#include "KQMetalView.h"
#include "KQSaveController.h"
#include "KQSlider.h"
#include "KQTaggerSettings.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <BasicTimelineCoordinator.h>
#include <Configuration.h>
#include <DoubleClickableProSlider.h>
#include <LoopMarkerContainer.h>
#include <LoopPattern.h>
#include <LoopTimelineSettings.h>
#include <MTModel.h>
#include <MatchMaker.h>
#include <MediaManager.h>
#include <MiddleManProtocol.h>
#include <RowInstance.h>
#include <ValidNumberFormatter.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/Formatter.h>
#include <AppKit/SavePanel.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>
#include <Foundation/FileManager.h>
#include <Foundation/PropertyListFileReading.h>
#include <Foundation/Thread.h>

#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include <Foundation/FilePathText.h>

// setCurrentSection() and windowWillClose() post this, and observe() answers it with stop(), so
// transport can be halted by code that has no pointer to the controller.
const QString KQStopTransportNotification = QStringLiteral("Stop Transport Notification");

namespace
{

// Read at the end of windowDidLoad(): when true, the open panel is scheduled to appear shortly
// after launch.
const QString kOpenPanelOnLaunchKey = QStringLiteral("KQ Open Panel On Launch");

// A menu item or radio button together with the number that stands for it. Controls are set by tag
// and not by position, so entries can be reordered without changing what a tag set's value
// selects.
struct TitledTag {
    const char* title;
    int tag;
};

// Notes run upwards in semitones from C at 48 to B at 59, so F# is 54; 0 means no key. The same
// table fills the Key tag and the playback key pop-up.
constexpr TitledTag kKeys[]
    = { { "None", 0 }, { "C", 48 }, { "C#", 49 }, { "D", 50 }, { "D#", 51 }, { "E", 52 }, { "F", 53 },
          { "F#", 54 }, { "G", 55 }, { "G#", 56 }, { "A", 57 }, { "A#", 58 }, { "B", 59 } };
// There is no item for 0, which a tag set can hold; setScaleState() shows that as 3, "Neither".
constexpr TitledTag kScales[] = { { "Minor", 1 }, { "Major", 2 }, { "Neither", 3 }, { "Good for Both", 4 } };
// The tag is the position in this list and says nothing of the signature itself: 6/8 is 3, and the
// default 4/4 is 1.
constexpr TitledTag kTimeSignatures[] = { { "3/4", 0 }, { "4/4", 1 }, { "5/4", 2 }, { "6/8", 3 },
    { "7/8", 4 }, { "2/2", 5 }, { "2/4", 6 }, { "7/4", 7 }, { "9/8", 8 }, { "12/8", 9 }, { "5/8", 10 } };
// Here the tag is the note value itself, so 16 selects "1/16". setTransientDivisionState() relies
// on that when it replaces 0 by 16.
constexpr TitledTag kDivisions[] = { { "1/4", 4 }, { "1/8", 8 }, { "1/16", 16 }, { "1/32", 32 } };
// Nine opposed pairs, one row each in the Descriptors box. The first word is stored as 1, the
// second as -1, and 0 means neither. The row number is also the index given to valueForStyle(), so
// the order of the pairs is part of the data's meaning.
constexpr const char* kDescriptorWords[9][2] = { { "Single", "Ensemble" }, { "Part", "Fill" },
    { "Acoustic", "Electric" }, { "Dry", "Processed" }, { "Clean", "Distorted" }, { "Cheerful", "Dark" },
    { "Relaxed", "Intense" }, { "Grooving", "Arrhythmic" }, { "Melodic", "Dissonant" } };
// Descriptor pairs carry the tags 10 to 18 in the same numbering that shouldBatchModifyTag()
// takes. Subtracting 10 gives the row in kDescriptorWords: tag 12 is row 2, "Acoustic" against
// "Electric". The range has to stay as long as that table.
constexpr int kFirstStyleTag = 10;
constexpr int kLastStyleTag = 18;
// The largest keyword dictionary read; a larger one reads as none.
constexpr qint64 kMaxKeywordDictionaryBytes = 16 << 20;
// How often the files being bound show in the progress field.
constexpr qint64 kProgressIntervalMs = 50;

// The button belongs to its Qt parent, which deletes it. Titles are localized for display while
// the tag stays the same in each language, which is why selections are made by tag.
QComboBox* popUp(QWidget* parent, const TitledTag* items, std::size_t count)
{
    auto* button = new QComboBox(parent);
    for (std::size_t i = 0; i < count; ++i)
        AppKit::addItemWithTag(button, KQLocalizedString(QString::fromLatin1(items[i].title)), items[i].tag);
    return button;
}

// A read-only, frameless line edit looks like a label, yet its text can still be selected and
// copied.
QLineEdit* infoField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setFrame(false);
    return field;
}

} // namespace

// Prefers the configuration of the installed delegate and falls back to the global one. The result
// can be null, so callers test it before use.
std::shared_ptr<Configuration> KQUIController::sharedConfiguration()
{
    if (const auto delegate = installedMiddleManProtocol())
        return delegate->configuration();
    return Configuration::configuration();
}

KQUIController::KQUIController()
    : m_saveController(std::make_unique<KQSaveController>(this))
{
}

// Work that needs no window happens here: the dictionary is read before buildWindow() takes the
// genres from it, and the model exists before windowDidLoad() binds the timeline to it.
std::shared_ptr<KQUIController> KQUIController::create()
{
    auto controller = std::make_shared<KQUIController>();
    controller->m_keywordDict = Foundation::dictionaryOfFile(
        KQMainBundle()->pathForResource(QStringLiteral("Keyword Dictionary"), QStringLiteral("plist")),
        kMaxKeywordDictionaryBytes);
    // The dictionary's own key order is case-sensitive, so the categories are sorted again without
    // regard to case. This list defines the rows of the category table; a row number means nothing
    // without it.
    QStringList keys = controller->instrumentTypes().keys();
    std::sort(keys.begin(), keys.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    controller->m_sortedCategoryKeys = keys;

    auto model = std::make_shared<MTModel>();
    // The row and the pattern get the same name and index 0. setCurrentSection() later puts the
    // one previewed section into row 0 of the main sequence.
    model->createRowWithName(QStringLiteral("Main"), 0);
    model->createPattern(QStringLiteral("Main"), 0);
    model->setShowMarkerTitle(false);
    controller->m_model = model;
    if (const auto configuration = sharedConfiguration()) {
        // The configuration is given a bare pointer while m_model owns the model, so the
        // destructor has to withdraw it before the model goes.
        configuration->setCurrentModel(model.get());
        const auto engine = configuration->getEngine();
        // More than two output jacks selects the six-channel panner, so 2 jacks give '2chn' and 6
        // give '6chn'. Without an engine the two-channel mode is used.
        const bool surround = engine && engine->numberOfOutputJacks() > 2;
        configuration->setPannerUIMode(surround ? '6chn' : '2chn', 0);
    }
    return controller;
}

// The order matters: delayed calls and observers capture this and go first, then the engine's hold
// on the model, then the file list, which was built on a table inside the window, and only then
// the window itself. The coordinator outlives the timeline that was given a bare pointer to it.
KQUIController::~KQUIController()
{
    Foundation::cancelPreviousPerformRequests(this);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    if (const auto configuration = Configuration::configuration())
        if (configuration->currentModel() == m_model.get())
            configuration->releaseCurrentModel();
    m_fileList.reset();
    // The save controller's sheets are children of the window: they go before it, once.
    m_saveController.reset();
    delete m_window;
    m_coordinator.reset();
}

// Null both when no document is attached and when the attached one is of another class. Callers
// check for it, so the window also works without a document.
std::shared_ptr<KQDocument> KQUIController::taggingDocument() const
{
    return std::dynamic_pointer_cast<KQDocument>(document());
}

// Maps a category name either to a list of instruments or to a plain string for a category with
// nothing beneath it. A missing entry gives an empty map, which leaves the tables without rows.
QVariantMap KQUIController::instrumentTypes() const
{
    return m_keywordDict.value(QStringLiteral("Instrument Types")).toMap();
}

// Looks at all taggers of the document, including files that are no longer selected, so an edit
// left behind in another file still counts.
bool KQUIController::isEditing()
{
    const auto document = taggingDocument();
    if (!document)
        return false;
    const auto taggers = document->allTaggers();
    return std::any_of(taggers.begin(), taggers.end(), [](const auto& t) { return t->isEdited(); });
}

// The same test limited to the taggers of the present selection.
bool KQUIController::isCurrentlyEditing()
{
    const auto document = taggingDocument();
    if (!document)
        return false;
    const auto taggers = document->currentTaggers();
    return std::any_of(taggers.begin(), taggers.end(), [](const auto& t) { return t->isEdited(); });
}

KQFileListProtocol* KQUIController::fileList()
{
    return m_fileList.get();
}

// The alert runs modally, so didEnd is called before this method returns. It receives 1 for Save,
// 0 for Don't Save and -1 for Cancel or whatever else ends the alert.
void KQUIController::beginPromptSaveSheet(std::function<void(int returnCode)> didEnd)
{
    AppKit::Alert alert;
    alert.setMessageText(KQLocalizedString(QStringLiteral("SAVE_CHANGES")));
    // The answer is read by position: the first button saves, the third discards. Changing the
    // order of these three calls changes the meaning of the result below.
    alert.addButtonWithTitle(KQLocalizedString(QStringLiteral("SAVE")));
    alert.addButtonWithTitle(KQLocalizedString(QStringLiteral("CANCEL")));
    alert.addButtonWithTitle(KQLocalizedString(QStringLiteral("DONT_SAVE")));
    const int answer = alert.runModal();
    if (didEnd)
        didEnd(answer == AppKit::AlertFirstButtonReturn    ? 1
                : answer == AppKit::AlertThirdButtonReturn ? 0
                                                           : -1);
}

// Finds only files of the current selection; any other path, or a missing document, gives null.
std::shared_ptr<AudioSource> KQUIController::audioSourceAtPath(const QString& path) const
{
    const auto document = taggingDocument();
    const auto tagger = document ? document->currentTaggerForFileAtPath(path) : nullptr;
    return tagger ? tagger->audioSource() : nullptr;
}

// ---- window

void KQUIController::buildWindow()
{
    auto* window = new KQMetalView();
    // Qt shows the "[*]" in the title as the modified mark while setWindowModified(true) is in
    // force, which fileStatusChanged() sets. Without the placeholder there is nowhere for the mark
    // to appear.
    window->setWindowTitle(
        KQMainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString()
        + QStringLiteral("[*]"));
    window->setObjectName(QStringLiteral("KQMainWindow"));
    m_window = window;
    AppKit::setWindowResponder(window, this);
    // Closing the window quits, after the document's close prompt.
    window->setCloseRequestHandler([this] {
        // windowWillClose() comes before the request to quit because it posts the stop
        // notification only while the program is not yet terminating.
        windowWillClose();
        AppKit::terminate(this);
    });
    window->setActivationHandler([this](bool active) {
        if (active)
            windowDidBecomeKey();
        else
            windowDidResignKey();
    });
    Controls& c = m_controls;

    auto* splitter = new QSplitter(Qt::Horizontal, window);
    auto* windowLayout = new QHBoxLayout(window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    if (m_menuBar) {
        // The menu bar is laid out in the window, and the window filters its events as well.
        // Without a menu bar the window simply has none.
        windowLayout->setMenuBar(m_menuBar);
        m_menuBar->installEventFilter(window);
    }
    windowLayout->addWidget(splitter);

    // The drawer: the file list, its progress text and the list buttons.
    c.drawer = new QWidget(splitter);
    c.drawer->setObjectName(QStringLiteral("drawer"));
    auto* drawerLayout = new QVBoxLayout(c.drawer);
    c.fileListTable = new KQFileListTable(c.drawer);
    c.fileListTable->setObjectName(QStringLiteral("fileListTable"));
    c.progressField = infoField(c.drawer);
    c.removeFilesButton = new QPushButton(KQLocalizedString(QStringLiteral("Remove")), c.drawer);
    drawerLayout->addWidget(c.fileListTable);
    drawerLayout->addWidget(c.progressField);
    drawerLayout->addWidget(c.removeFilesButton);

    auto* editor = new QWidget(splitter);
    auto* editorLayout = new QVBoxLayout(editor);
    c.tabs = new QTabWidget(editor);
    editorLayout->addWidget(c.tabs, 3);

    // "Tags".
    auto* tags = new QWidget(c.tabs);
    tags->setObjectName(QStringLiteral("Tags"));
    auto* tagsLayout = new QGridLayout(tags);
    auto* info = new QGroupBox(KQLocalizedString(QStringLiteral("File Information")), tags);
    info->setMinimumWidth(300);
    auto* infoLayout = new QFormLayout(info);
    infoLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The field is taken by reference to its pointer, so each call both creates the control and
    // stores it in m_controls for the binding code.
    const auto addInfo = [&](const char* title, QLineEdit*& field) {
        field = infoField(info);
        infoLayout->addRow(KQLocalizedString(QString::fromLatin1(title)), field);
    };
    addInfo("Format", c.fileFormatField);
    addInfo("Length", c.fileLengthField);
    addInfo("Modified", c.fileDateModField);
    addInfo("Bit Depth", c.fileBitDepthField);
    addInfo("Sample Rate", c.fileSampleRateField);
    addInfo("Channels", c.fileChannelsField);
    addInfo("Tempo", c.fileTempoField);
    addInfo("Location", c.fileLocationField);
    tagsLayout->addWidget(info, 0, 0);

    auto* text = new QGroupBox(KQLocalizedString(QStringLiteral("Tags")), tags);
    auto* textLayout = new QGridLayout(text);
    // Shared by the two lambdas and the hand-built rows below: each adds one to it, so rows appear
    // in the order of the calls.
    int row = 0;
    const auto formatter = std::make_shared<KQASCIIOnlyFormatter>();
    // A row without a checkbox is one that cannot be applied to several files at once. That is so
    // for the name alone, matching setFileNameState(), which passes no checkbox either.
    const auto addText = [&](const char* title, QLineEdit*& field, QCheckBox** checkbox) {
        field = new QLineEdit(text);
        // One formatter object serves all the text fields of this group.
        AppKit::setFormatter(field, formatter);
        if (checkbox) {
            *checkbox = new QCheckBox(text);
            textLayout->addWidget(*checkbox, row, 0);
        }
        textLayout->addWidget(new QLabel(KQLocalizedString(QString::fromLatin1(title)), text), row, 1);
        textLayout->addWidget(field, row, 2);
        ++row;
    };
    addText("Name", c.fileNameField, nullptr);
    addText("Author", c.authorField, &c.authorCheckbox);
    addText("Copyright", c.copyrightField, &c.copyrightCheckbox);
    addText("Comment", c.commentField, &c.commentCheckbox);
    addText("Collection", c.collectionField, &c.collectionCheckbox);
    addText("Theme", c.themeField, &c.themeCheckbox);
    const auto addPopUp = [&](const char* title, QComboBox* button, QCheckBox*& checkbox) {
        checkbox = new QCheckBox(text);
        textLayout->addWidget(checkbox, row, 0);
        textLayout->addWidget(new QLabel(KQLocalizedString(QString::fromLatin1(title)), text), row, 1);
        textLayout->addWidget(button, row, 2);
        ++row;
    };
    c.keyButton = popUp(text, kKeys, std::size(kKeys));
    addPopUp("Key", c.keyButton, c.keyCheckbox);
    c.scaleButton = popUp(text, kScales, std::size(kScales));
    addPopUp("Scale", c.scaleButton, c.scaleCheckbox);
    c.timeSignatureButton = popUp(text, kTimeSignatures, std::size(kTimeSignatures));
    addPopUp("Time Signature", c.timeSignatureButton, c.timeSignatureCheckbox);
    c.genreButton = new QComboBox(text);
    AppKit::addItemWithTag(c.genreButton, KQLocalizedString(QStringLiteral("None")), 0);
    const QVariantList genres = m_keywordDict.value(QStringLiteral("Genres")).toList();
    // Tag 0 is "None", so the genre at list position i has tag i + 1: the first genre is 1. The
    // dictionary's order therefore fixes what a genre index means.
    for (int i = 0; i < genres.size(); ++i)
        AppKit::addItemWithTag(c.genreButton, KQLocalizedString(genres[i].toString()), i + 1);
    addPopUp("Genre", c.genreButton, c.genreCheckbox);

    c.fileTypeCheckbox = new QCheckBox(text);
    textLayout->addWidget(c.fileTypeCheckbox, row, 0);
    textLayout->addWidget(new QLabel(KQLocalizedString(QStringLiteral("Type")), text), row, 1);
    auto* fileType = new QWidget(text);
    auto* fileTypeLayout = new QHBoxLayout(fileType);
    fileTypeLayout->setContentsMargins(0, 0, 0, 0);
    // The group holds the two radio buttons as one choice, with 1 for a loop and 2 for a one-shot.
    // These are the values that taggableFileType() is compared with in bindToFile().
    c.fileTypeRadio = new QButtonGroup(fileType);
    for (const TitledTag& type : { TitledTag { "Loop", 1 }, TitledTag { "One-Shot", 2 } }) {
        auto* radio = new QRadioButton(KQLocalizedString(QString::fromLatin1(type.title)), fileType);
        AppKit::addCellWithTag(c.fileTypeRadio, radio, type.tag);
        fileTypeLayout->addWidget(radio);
    }
    textLayout->addWidget(fileType, row++, 2);

    c.numberBeatsCheckbox = new QCheckBox(text);
    textLayout->addWidget(c.numberBeatsCheckbox, row, 0);
    textLayout->addWidget(new QLabel(KQLocalizedString(QStringLiteral("Beats")), text), row, 1);
    auto* beats = new QWidget(text);
    auto* beatsLayout = new QHBoxLayout(beats);
    beatsLayout->setContentsMargins(0, 0, 0, 0);
    c.numberBeatsField = new QLineEdit(beats);
    c.numberBeatsStepper = new QSpinBox(beats);
    // windowDidLoad() copies these bounds into the formatter of the text field, so typed numbers
    // and stepped numbers share one range.
    c.numberBeatsStepper->setRange(0, 999);
    c.numberBeatsStepper->setButtonSymbols(QSpinBox::UpDownArrows);
    // Narrow on purpose: the number is read in the field beside it, and the spin box serves for
    // its arrows.
    c.numberBeatsStepper->setMaximumWidth(20);
    beatsLayout->addWidget(c.numberBeatsField);
    beatsLayout->addWidget(c.numberBeatsStepper);
    textLayout->addWidget(beats, row++, 2);
    // The fields keep their rows at the top of the column however tall it is.
    textLayout->setRowStretch(row, 1);
    // Spans both rows of the middle column, beside the file information and the instrument lists.
    tagsLayout->addWidget(text, 0, 1, 2, 1);

    auto* search = new QGroupBox(KQLocalizedString(QStringLiteral("Instrument")), tags);
    auto* searchLayout = new QGridLayout(search);
    c.instrumentCheckbox = new QCheckBox(search);
    c.categoryTable = new KQInstrumentTableView(search);
    c.instrumentTable = new KQInstrumentTableView(search);
    for (AppKit::TableView* table : { static_cast<AppKit::TableView*>(c.categoryTable),
             static_cast<AppKit::TableView*>(c.instrumentTable) }) {
        // Each table gets a column object of its own, and this controller supplies the rows of
        // both. The methods that answer tell the tables apart by comparing pointers with
        // m_controls.
        auto column = std::make_shared<AppKit::TableColumn>(QStringLiteral("Name"));
        table->addTableColumn(column);
        table->setFillColumn(0);
        // One untitled column: the names need no header above them.
        table->horizontalHeader()->hide();
        table->setDataSource(this);
        table->setDelegate(this);
    }
    searchLayout->addWidget(c.instrumentCheckbox, 0, 0, Qt::AlignTop);
    searchLayout->addWidget(c.categoryTable, 0, 1);
    searchLayout->addWidget(c.instrumentTable, 0, 2);
    searchLayout->setColumnStretch(1, 1);
    searchLayout->setColumnStretch(2, 1);
    // Under the file information the lists take the rest of the tab's height, as many rows as fit.
    // They ask for the height beside the tag fields and their own minimum below it: the tab is as
    // tall as the tag fields with a few rows of lists under them, the timeline keeps the rest.
    tagsLayout->addWidget(search, 1, 0);
    tagsLayout->setRowStretch(1, 1);
    // With minimum heights of 500 for the tag fields, 200 for the file information and 90 for the
    // lists, the box asks for 500 - 200 + 90 = 390.
    search->setMinimumHeight(text->minimumSizeHint().height() - info->minimumSizeHint().height()
        + search->minimumSizeHint().height());
    // The width the window adds goes to the tag fields.
    tagsLayout->setColumnStretch(1, 1);

    auto* styles = new QGroupBox(KQLocalizedString(QStringLiteral("Descriptors")), tags);
    auto* stylesLayout = new QGridLayout(styles);
    c.styleCheckbox = new QButtonGroup(styles);
    // A button group is exclusive by default, which would let only one of the nine descriptors be
    // ticked at a time.
    c.styleCheckbox->setExclusive(false);
    for (int pair = 0; pair < 9; ++pair) {
        auto* check = new QCheckBox(styles);
        AppKit::addCellWithTag(c.styleCheckbox, check, kFirstStyleTag + pair);
        stylesLayout->addWidget(check, pair, 0);
        // Every pair needs its own group, otherwise choosing a word in one row would clear the
        // choice in the others.
        auto* group = new QButtonGroup(styles);
        c.styleRadios[std::size_t(pair)] = group;
        // The neutral "-" sits between the words on screen, so the tags run 1, 0, -1 from left to
        // right.
        const TitledTag cells[]
            = { { kDescriptorWords[pair][0], 1 }, { "-", 0 }, { kDescriptorWords[pair][1], -1 } };
        for (int i = 0; i < 3; ++i) {
            auto* radio = new QRadioButton(KQLocalizedString(QString::fromLatin1(cells[i].title)), styles);
            AppKit::addCellWithTag(group, radio, cells[i].tag);
            stylesLayout->addWidget(radio, pair, i + 1);
        }
    }
    tagsLayout->addWidget(styles, 0, 2, 2, 1);
    c.tabs->addTab(tags, KQLocalizedString(QStringLiteral("Tags")));

    // "Transients".
    auto* transients = new QWidget(c.tabs);
    transients->setObjectName(QStringLiteral("Transients"));
    auto* transientsLayout = new QFormLayout(transients);
    c.transientDivisionButton = popUp(transients, kDivisions, std::size(kDivisions));
    transientsLayout->addRow(KQLocalizedString(QStringLiteral("Division")), c.transientDivisionButton);
    c.transientDetectionSlider = new KQSlider(transients);
    c.transientDetectionSlider->setRange(0, 100);
    transientsLayout->addRow(KQLocalizedString(QStringLiteral("Sensitivity")), c.transientDetectionSlider);
    c.tabs->addTab(transients, KQLocalizedString(QStringLiteral("Transients")));
    // Connected after the pages were added, since adding the first one already changes the current
    // index. Pages are passed on by object name, which unlike the tab title is not localized.
    QObject::connect(c.tabs, &QTabWidget::currentChanged, c.tabs, [this](int index) {
        if (QWidget* page = m_controls.tabs->widget(index))
            tabViewDidSelectTabViewItem(page->objectName());
    });

    // The timeline and the transport.
    c.timeline = new BasicTimeline(editor);
    c.timeline->setMinimumHeight(160);
    // The controller owns the coordinator, whereas the timeline belongs to the editor widget. Each
    // is told of the other, and both must exist before any section is shown.
    m_coordinator = std::make_unique<BasicTimelineCoordinator>();
    m_coordinator->setTimeline(c.timeline);
    c.timeline->setCoordinator(m_coordinator.get());
    c.timeline->setDelegate(this);
    editorLayout->addWidget(c.timeline, 2);

    auto* transport = new QWidget(editor);
    auto* transportLayout = new QHBoxLayout(transport);
    c.playheadToBeginningButton = new QPushButton(QStringLiteral("|<"), transport);
    c.playButton = new QPushButton(KQLocalizedString(QStringLiteral("Play")), transport);
    c.stopButton = new QPushButton(KQLocalizedString(QStringLiteral("Stop")), transport);
    c.tempoSlider = new DoubleClickableProSlider(transport);
    c.tempoField = new QLineEdit(transport);
    c.gainSlider = new DoubleClickableProSlider(transport);
    c.gainField = new QLineEdit(transport);
    c.playbackKeyButton = popUp(transport, kKeys, std::size(kKeys));
    c.saveButton = new QPushButton(KQLocalizedString(QStringLiteral("Save")), transport);
    c.saveAllButton = new QPushButton(KQLocalizedString(QStringLiteral("Save All")), transport);
    for (QWidget* w : std::initializer_list<QWidget*> { c.playheadToBeginningButton, c.playButton,
             c.stopButton, c.tempoSlider, c.tempoField, c.gainSlider, c.gainField, c.playbackKeyButton,
             c.saveButton, c.saveAllButton })
        transportLayout->addWidget(w);
    editorLayout->addWidget(transport);
    connectTransport();

    // Buttons send the action by name, using the same names that refreshSaveButtons() validates,
    // so a button and its menu item lead to one action. The button is the context of the
    // connection, which ends when it is deleted.
    const auto sendOnClick = [this](QPushButton* button, const QString& action) {
        QObject::connect(
            button, &QPushButton::clicked, button, [this, action] { performAction(action, nullptr); });
    };
    sendOnClick(c.saveButton, QStringLiteral("saveChanges:"));
    sendOnClick(c.saveAllButton, QStringLiteral("saveAllChanges:"));
    sendOnClick(c.removeFilesButton, QStringLiteral("removeSelectedFiles:"));

    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    window->resize(1200, 760);
    setWindow(window);
}

// Runs its body once: a window that exists already is left as it is. Inside, the controls come
// first, then the file list that needs their table, then the empty state and the settings, and the
// observers last, so that setting up is not taken for the user's edits.
void KQUIController::windowDidLoad()
{
    if (m_window)
        return;
    buildWindow();
    Controls& c = m_controls;
    const QString dateFormat = ZodiZerivazeriz::stringForKey(QStringLiteral("NSDateFormatString"));
    m_fileList = std::make_unique<KQFileList>(c.fileListTable, this);
    c.tabs->setCurrentIndex(0);

    // An empty path puts the window into its no-file state: fields cleared, default tags shown, no
    // section and the playback controls disabled.
    bindToFile({});
    enableBatchTagging(false);
    if (const auto document = taggingDocument()) {
        document->setTaggingState(KQDocument::kNoFile);
    }
    setBatchAll(false);
    refreshSaveButtons();
    c.drawer->setFixedWidth(250);

    // The stored preview settings, each as a number: its field, its slider and the model take it.
    changeTempo(KQNumber { ZodiZerivazeriz::floatForKey(QStringLiteral("Default Tempo")) });
    changeGain(KQNumber { ZodiZerivazeriz::floatForKey(QStringLiteral("Default Master Gain")) });
    changePlaybackKey(KQNumber { double(ZodiZerivazeriz::intForKey(QStringLiteral("Default Base Key"))) });
    // The sliders keep the stored settings as their default, separate from the value that
    // changeTempo() and changeGain() have just set.
    c.tempoSlider->setDefaultValue(ZodiZerivazeriz::floatForKey(QStringLiteral("Default Tempo")));
    c.gainSlider->setDefaultValue(ZodiZerivazeriz::floatForKey(QStringLiteral("Default Master Gain")));
    // Kept as a property on the field itself, where showFileInformation() reads it. The binding to
    // no file above only clears the field, so the format is not needed before this point.
    c.fileDateModField->setProperty("dateFormat", dateFormat);

    const auto beatsFormatter = std::make_shared<ValidNumberFormatter>();
    beatsFormatter->setFormat(QStringLiteral("##0;0;-##0"));
    beatsFormatter->setMinimumFromDouble(c.numberBeatsStepper->minimum());
    beatsFormatter->setMaximumFromDouble(c.numberBeatsStepper->maximum());
    AppKit::setFormatter(c.numberBeatsField, beatsFormatter);
    // Takes the limits from the settings by key, so tempo and gain differ only in their number
    // format and key names.
    const auto rangeFormatter = [](const QString& format, const char* minimum, const char* maximum) {
        auto formatter = std::make_shared<ValidNumberFormatter>();
        formatter->setFormat(format);
        formatter->setMinimumFromDouble(ZodiZerivazeriz::floatForKey(QString::fromLatin1(minimum)));
        formatter->setMaximumFromDouble(ZodiZerivazeriz::floatForKey(QString::fromLatin1(maximum)));
        return formatter;
    };
    AppKit::setFormatter(
        c.tempoField, rangeFormatter(QStringLiteral("##0.000;0;-##0.000"), "Minimum Tempo", "Maximum Tempo"));
    AppKit::setFormatter(
        c.gainField, rangeFormatter(QStringLiteral("+##0.00;0.00;-##0.00"), "Minimum Gain", "Maximum Gain"));

    // The timeline's rulers and selections are chosen before it is bound to the model and its main
    // sequence.
    c.timeline->setHasMarkerRow(true);
    c.timeline->setHasBeatRuler(true);
    c.timeline->setHasSecondRuler(false);
    c.timeline->setHasEndOfPattern(false);
    c.timeline->setHasSectionSelection(false);
    c.timeline->setHasMarkerSelection(true);
    m_model->timelineSettings()->setSnapping(false);
    c.timeline->bindToModel(m_model.get());
    c.timeline->bindToPattern(m_model->mainSequence().get());
    m_coordinator->setFollowPlayhead(true);

    observe();

    // The panel is opened after a delay rather than from within the loading of the window;
    // beginInitialOpen() then decides whether it is still wanted.
    if (ZodiZerivazeriz::boolForKey(kOpenPanelOnLaunchKey))
        Foundation::performSelectorAfterDelay(
            this, QStringLiteral("beginInitialOpen:"), [this] { beginInitialOpen(); },
            kInitialOpenDelaySeconds);
}

// May be called repeatedly: windowDidLoad() builds the window at the first call and returns at
// once after that.
void KQUIController::showWindow()
{
    windowDidLoad();
    AppKit::WindowController::showWindow();
}

// The file list and the document are read once here and serve as the senders to listen for. Both
// therefore have to be in place before the window loads; a document attached later would not be
// the one matched.
void KQUIController::observe()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const void* list = m_fileList.get();
    const void* document = taggingDocument().get();
    center.addObserver(this, KQNoFilesSelectedNotification, list, [this](const auto&) { noFileSelected(); });
    center.addObserver(this, KQOneFileSelectedNotification, list, [this](const Foundation::Notification& n) {
        oneFileSelected(n.userInfo().value(QStringLiteral("Path")).toString());
    });
    center.addObserver(
        this, KQMultipleFilesSelectedNotification, list, [this](const Foundation::Notification& n) {
            QStringList paths;
            // Each entry of the notice is a map describing a file, of which only the path is
            // passed on.
            for (const QVariant& entry : n.userInfo().value(QStringLiteral("Selected Files")).toList())
                paths << entry.toMap().value(QStringLiteral("Path")).toString();
            multipleFilesSelected(paths);
        });
    // Once per event: an edit of many files announces each file's first edit.
    center.addObserver(this, KQFileEditedNotification, document,
        [this](const auto&) { refreshLater(kFileStatusRefresh, [this] { fileStatusChanged(); }); });
    center.addObserver(this, KQFileClearedNotification, document,
        [this](const auto&) { refreshLater(kFileStatusRefresh, [this] { fileStatusChanged(); }); });
    // Registered without a sender, unlike the notifications above, which are tied to this window's
    // own list or document.
    center.addObserver(this, KQStopTransportNotification, nullptr, [this](const auto&) { stop(); });
    observeTagEdits();
    connectEditingControls();
    observeTransport();
    // Typed text is an edit to come: Save and Save All take it (they end the editing first).
    for (QLineEdit* field : tagTextFields()) {
        const auto refresh = [this] { refreshLater(kFileStatusRefresh, [this] { fileStatusChanged(); }); };
        // The window is the context object, so these connections end with it and the captured
        // controller is not called through them afterwards. textEdited reacts to typing only, not
        // to setText(), so filling the fields during a binding does not count as an edit.
        QObject::connect(field, &QLineEdit::textEdited, m_window, refresh);
        QObject::connect(field, &QLineEdit::editingFinished, m_window, refresh);
    }
}

// Files may have been opened during the delay. The panel appears only if the list is still empty.
void KQUIController::beginInitialOpen()
{
    if (m_fileList && m_fileList->files().empty())
        openFiles();
}

// ---- selection

void KQUIController::noFileSelected()
{
    // Refreshes queued for the former selection are dropped before the state changes under them.
    discardPendingRefreshes();
    if (const auto document = taggingDocument())
        document->setTaggingState(KQDocument::kNoFile);
    enableBatchTagging(false);
    setBatchAll(false);
    setCurrentSection(nullptr);
    refreshSaveButtons();
    m_controls.removeFilesButton->setEnabled(false);
}

// Also the path back from a multiple selection: the batch checkboxes are switched off before the
// tags are shown. The file is checked against the disk before it is bound, so the binding shows
// what was reread.
void KQUIController::oneFileSelected(const QString& path)
{
    if (const auto document = taggingDocument())
        document->setTaggingState(KQDocument::kOneFile);
    enableBatchTagging(false);
    // Filled by the check below and reported only at the end, when the window already shows the
    // file the message is about.
    QStringList kept;
    rereadFilesChangedOnDisk({ path }, &kept);
    bindToFile(path);
    refreshSaveButtons();
    m_controls.removeFilesButton->setEnabled(true);
    tellEditsKeptOverChangedFiles(kept);
}

// enableBatchTagging() has to come before bindToFiles(): it enables all the batch checkboxes, and
// the binding may disable the file type's again for files with many channels.
void KQUIController::multipleFilesSelected(const QStringList& paths)
{
    if (const auto document = taggingDocument())
        document->setTaggingState(KQDocument::kSeveralFiles);
    enableBatchTagging(true);
    QStringList kept;
    rereadFilesChangedOnDisk(paths, &kept);
    bindToFiles(paths);
    refreshSaveButtons();
    m_controls.removeFilesButton->setEnabled(true);
    tellEditsKeptOverChangedFiles(kept);
}

// The fields whose typing observe() watches. A new text tag has to be added here too, or typing in
// it will not refresh the Save buttons.
std::array<QLineEdit*, 7> KQUIController::tagTextFields() const
{
    const Controls& c = m_controls;
    return { c.fileNameField, c.authorField, c.copyrightField, c.commentField, c.collectionField,
        c.themeField, c.numberBeatsField };
}

void KQUIController::refreshSaveButtons()
{
    // The buttons offer what File > Save and Save All offer.
    m_controls.saveButton->setEnabled(validateMenuItem({ QStringLiteral("saveChanges:") }));
    m_controls.saveAllButton->setEnabled(validateMenuItem({ QStringLiteral("saveAllChanges:") }));
}

// The window's modified mark covers all files of the document, not just the selected ones, so it
// stays on while an edit waits in a file out of view.
void KQUIController::fileStatusChanged()
{
    refreshSaveButtons();
    const bool editing = isEditing();
    setDocumentEdited(editing);
    if (m_window)
        m_window->setWindowModified(editing);
}

// ---- binding

std::shared_ptr<AudioSource> KQUIController::sourceForPath(const QString& path) const
{
    // There are three outcomes: a source, null when there is no media manager, or a raised
    // exception when the file gives no audio. Both binding methods catch the exception and test
    // for null separately.
    MediaManager* media = MediaManager::sharedMediaManager();
    if (!media)
        return nullptr; // the program quits
    auto source
        = std::dynamic_pointer_cast<AudioSource>(media->loadWithURL(Foundation::fileURLOfPath(path), true));
    // Nothing, or no audio (a movie by its name): the binding reports it as a file that does not open.
    if (!source)
        Foundation::Exception(Foundation::NSGenericException, QStringLiteral("no audio source")).raise();
    source->setDontCache(true);
    return source;
}

// A file seen before keeps its tagger, and with it any edits not yet saved. It is added again
// because the callers have just cleared the document's current taggers; a new tagger is given the
// document when it is created.
std::shared_ptr<KQTaggerSettings> KQUIController::taggerForPath(const std::shared_ptr<KQDocument>& document,
    const std::shared_ptr<AudioSource>& source, const QString& path)
{
    if (auto existing = document->taggerForFileAtPath(path)) {
        document->addTagger(existing, path);
        return existing;
    }
    return KQTaggerSettings::initWithDocument(document, source, path);
}

// Shows one file, or none for an empty path. The steps depend on each other: source, tagger,
// section, then the controls, and markers last. Whatever fails on the way leaves the tagger null,
// and the same code then shows the empty state.
void KQUIController::bindToFile(const QString& path)
{
    discardPendingRefreshes();
    const auto document = taggingDocument();
    if (document)
        document->clearCurrentTaggers();
    setBatchAll(true);
    std::shared_ptr<KQTaggerSettings> tagger;
    // Stays 0 without a source, which leaves the file type control enabled for the empty state.
    std::uint32_t channels = 0;
    if (!path.isEmpty() && document) {
        std::shared_ptr<AudioSource> source;
        try {
            source = sourceForPath(path);
            if (source) {
                channels = source->numberOfChannels();
                tagger = taggerForPath(document, source, path);
            }
        } catch (const Foundation::Exception&) {
            // The file changed since the list opened it: the window shows no file.
            source = nullptr;
            tagger = nullptr;
            channels = 0;
            KQFileList::alertFilesCouldNotBeOpened({ path });
        }
        std::shared_ptr<AudioSection> section;
        if (tagger) {
            // The length of 4 is provisional; one of the two branches below replaces it before the
            // section is placed.
            section = std::make_shared<AudioSection>(source, 0.0, 4.0);
            if (!section)
                Foundation::AssertionHandler::currentHandler().handleFailureInMethod("bindToFile:", this,
                    __FILE__, __LINE__,
                    QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral("newSection")));
        }
        if (tagger && section) {
            // Files with more than two channels are handled as one-shots only. The type is changed
            // just when it differs, so a file already marked that way is left untouched.
            if (channels > 2 && tagger->taggableFileType() != 2)
                tagger->setTaggableFileType(2);
            if (tagger->taggableFileType() == 2) {
                section->makeOneshotWithDuration(source->lengthInSeconds());
            } else {
                // Quarter notes: beats of the time signature's note value.
                const int denominator = std::max<int>(1, tagger->timeSignatureBottom());
                // Six beats in 6/8 give 6 * 4 / 8 = 3 quarter notes, and four beats in 4/4 give 4
                // * 4 / 4 = 4. The division comes last, so that the fallbacks below go through it
                // as well.
                double quarters = tagger->numberOfBeats() * 4.0;
                // Written as a negated comparison so that NaN is caught along with zero and
                // negative values. The source's own length is tried next, and then 16, which makes
                // one bar of 4/4: 16 / 4 = 4.
                if (!(quarters > 0))
                    quarters = source->lengthInBeats() * 4.0;
                if (!(quarters > 0))
                    quarters = 16.0;
                section->setDuration(quarters / denominator, m_model.get());
            }
            setCurrentSection(section);
            loop::LoopTimeSignature signature;
            // A part of the signature that is missing or not positive is replaced by 4 on its own,
            // so the model gets usable numbers.
            signature.numerator = tagger->timeSignatureTop() > 0 ? tagger->timeSignatureTop() : 4;
            signature.denominator = tagger->timeSignatureBottom() > 0 ? tagger->timeSignatureBottom() : 4;
            m_model->setTimeSignature(signature);
        } else {
            setCurrentSection(nullptr);
        }
    } else {
        setCurrentSection(nullptr);
    }
    // Set before the file information is shown, because the Location field reads it back from the
    // tagger.
    if (tagger)
        tagger->setFileLocation(path);
    showFileInformation(tagger);
    // With three or more channels the type is fixed as a one-shot, so its control is shown but
    // disabled.
    showTagSet(tagger, channels < 3);
    if (tagger) {
        // Placing the section has emptied the model's markers, so markers are rebuilt only after
        // that.
        rebuildTransientMarkers(*tagger);
        reloadSyncMarkers(tagger);
        if (tagger->taggableFileType() == 2) {
            // For a one-shot these three have no use. The -1 disables the control while keeping
            // the value that showTagSet() has just put there.
            setNumberBeatsState(false, -1);
            setTransientDivisionState(false, -1);
            setTransientDetectionState(false, -1);
        }
    }
}

// Null clears all eight fields, which is also how bindToFiles() shows that no single file is
// meant.
void KQUIController::showFileInformation(const std::shared_ptr<KQTaggerSettings>& tagger)
{
    Controls& c = m_controls;
    if (!tagger) {
        for (QLineEdit* field :
            { c.fileFormatField, c.fileLengthField, c.fileDateModField, c.fileBitDepthField,
                c.fileSampleRateField, c.fileChannelsField, c.fileTempoField, c.fileLocationField })
            field->clear();
        return;
    }
    c.fileFormatField->setText(tagger->fileFormatName());
    c.fileLengthField->setText(tagger->fileLength());
    const auto modified = tagger->fileDateModified();
    const QString dateFormat = c.fileDateModField->property("dateFormat").toString();
    // The stored format wins; without one the locale's short form is used, and an unknown date
    // leaves the field empty.
    c.fileDateModField->setText(modified
            ? (dateFormat.isEmpty() ? QLocale().toString(*modified, QLocale::ShortFormat)
                                    : modified->toString(dateFormat))
            : QString());
    c.fileBitDepthField->setText(tagger->fileBitDepthText());
    c.fileSampleRateField->setText(tagger->fileSampleRate());
    c.fileChannelsField->setText(tagger->fileChannels());
    const auto source = tagger->audioSource();
    // A one-shot has no tempo to show and reads "0". Loops show three decimals, so 120 appears as
    // "120.000".
    c.fileTempoField->setText(tagger->taggableFileType() == 2 || !source
            ? QStringLiteral("0")
            : QString::number(double(source->tempo()), 'f', 3));
    c.fileLocationField->setText(tagger->fileLocationForDisplay());
}

void KQUIController::showTagSet(const std::shared_ptr<KQTaggerSettings>& tagger, bool fileTypeEnabled)
{
    // The defaults for no file: no key, "Neither" as scale, 4/4, loop, no genre, neutral
    // descriptors, four beats and a 1/16 division. The controls are given the enabled state, as
    // for a file.
    if (!tagger) {
        setFileNameState(true, {});
        setAuthorState(true, {});
        setCopyrightState(true, {});
        setCommentState(true, {});
        setCollectionState(true, {});
        setThemeState(true, {});
        setKeyState(true, 0);
        setScaleState(true, 3);
        setTimeSignatureState(true, 1);
        setFileTypeState(true, 1);
        setGenreState(true, 0);
        setInstrumentState(true, {}, {});
        for (int style = kFirstStyleTag; style <= kLastStyleTag; ++style)
            setStyleState(true, style, 0);
        setNumberBeatsState(true, 4);
        setTransientDivisionState(true, 16);
        setTransientDetectionState(true, 0);
        return;
    }
    setFileNameState(true, tagger->fileName());
    setAuthorState(true, tagger->author());
    setCopyrightState(true, tagger->copyright());
    setCommentState(true, tagger->comment());
    setCollectionState(true, tagger->collection());
    setThemeState(true, tagger->theme());
    setKeyState(true, tagger->keyType());
    setScaleState(true, tagger->scale());
    setTimeSignatureState(true, tagger->timeSignatureTag());
    setFileTypeState(fileTypeEnabled, tagger->taggableFileType());
    setGenreState(true, tagger->genreIndex());
    setInstrumentState(true, tagger->instrumentCategory(), tagger->instrument());
    for (int style = kFirstStyleTag; style <= kLastStyleTag; ++style)
        setStyleState(true, style, tagger->valueForStyle(style - kFirstStyleTag));
    setNumberBeatsState(true, tagger->numberOfBeats());
    setTransientDivisionState(true, tagger->transientDivision());
    setTransientDetectionState(true, tagger->transientDetectionPercent());
}

// Opens each file, collects the taggers in the document, then compares them and shows a tag's
// value only where the document says it may be changed for all. No section is placed, so there is
// nothing to play.
void KQUIController::bindToFiles(const QStringList& paths)
{
    discardPendingRefreshes();
    const auto document = taggingDocument();
    if (!document)
        return;
    document->clearCurrentTaggers();
    bool manyChannels = false;
    QStringList unopened;
    QElapsedTimer sinceProgress;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        // Each path shown draws the window at once: of thousands, a few a second.
        if (!sinceProgress.isValid() || sinceProgress.elapsed() >= kProgressIntervalMs) {
            writeProgress(macPathFromUnixPath(path));
            sinceProgress.start();
        }
        try {
            const auto source = sourceForPath(path);
            if (!source)
                continue;
            if (source->numberOfChannels() >= 3)
                manyChannels = true;
            // The result is not kept here: the taggers are fetched from the document as a group
            // once the loop is done.
            taggerForPath(document, source, path);
        } catch (const Foundation::Exception&) {
            // The file changed since the list opened it: the others are still shown.
            unopened.append(path);
        }
    }
    // One alert for all the files that failed, after the loop, rather than one for each.
    KQFileList::alertFilesCouldNotBeOpened(unopened);
    setCurrentSection(nullptr);
    writeProgress(KQLocalizedString(QStringLiteral("COMPARING_FILES")));

    const auto taggers = document->currentTaggers();
    // Has to run before the batch() questions below, since the document's answers rest on this
    // comparison.
    setBatchFromSettings(taggers);
    const auto first = taggers.empty() ? nullptr : taggers.front();
    // False for every tag when no file could be opened. That also guards the uses of first, which
    // are reached only where batch() is true.
    const auto batch = [&](int tag) { return first && document->shouldBatchModifyTag(tag); };
    // A name belongs to one file, so its field is empty and disabled here whatever the taggers
    // hold.
    setFileNameState(false, {});
    showFileInformation(nullptr);
    // The pattern for the tags below: where batch modification applies, the first tagger stands
    // for all; otherwise the control is disabled with its default value.
    setAuthorState(batch(2), batch(2) ? first->author() : QString());
    setCopyrightState(batch(3), batch(3) ? first->copyright() : QString());
    setCommentState(batch(4), batch(4) ? first->comment() : QString());
    setCollectionState(batch(23), batch(23) ? first->collection() : QString());
    setThemeState(batch(24), batch(24) ? first->theme() : QString());
    setKeyState(batch(5), batch(5) ? first->keyType() : 0);
    setScaleState(batch(6), batch(6) ? first->scale() : 3);
    setTimeSignatureState(batch(21), batch(21) ? first->timeSignatureTag() : 1);
    setGenreState(batch(9), batch(9) ? first->genreIndex() : 0);
    setInstrumentState(batch(8), batch(8) ? first->instrumentCategory() : QString(),
        batch(8) ? first->instrument() : QString());
    for (int style = kFirstStyleTag; style <= kLastStyleTag; ++style)
        setStyleState(batch(style), style, batch(style) ? first->valueForStyle(style - kFirstStyleTag) : 0);
    setNumberBeatsState(batch(19), batch(19) ? first->numberOfBeats() : 4);
    // One file with three or more channels is enough to fix the type for the whole selection.
    // setFileTypeState() only unticks the checkbox, so it is disabled separately to keep it from
    // being ticked.
    if (manyChannels) {
        setFileTypeState(false, 2);
        m_controls.fileTypeCheckbox->setEnabled(false);
    } else {
        setFileTypeState(batch(7), batch(7) ? first->taggableFileType() : 1);
    }
    setTransientDivisionState(false, 16);
    setTransientDetectionState(false, 0);
    // The files are read and compared: nothing is in progress any more.
    writeProgress(QString());
}

// The file list's own field is preferred when it has one; otherwise the field in the drawer
// serves.
QLineEdit* KQUIController::progressField() const
{
    if (m_fileList)
        if (QLineEdit* field = m_fileList->openFilePathField())
            return field;
    return m_controls.progressField;
}

void KQUIController::writeProgress(const QString& text)
{
    for (QLineEdit* field : { progressField(), m_controls.progressField }) {
        if (!field)
            continue;
        field->setText(text);
        // The binding loop does not return to the event loop between files, so the text has to be
        // painted at once to be seen.
        field->repaint();
    }
}

// The one place where the previewed section changes; null removes it. It stops the transport,
// takes the old section out of the row and the engine, puts the new one in, and then brings the
// controls, timeline, loop and markers into line.
void KQUIController::setCurrentSection(const std::shared_ptr<AudioSection>& section)
{
    // Remembered before the stop notification is posted, because that halts playback and the wish
    // to go on would be lost.
    const bool wasPlaying = m_engineIsPlaying;
    Foundation::NotificationCenter::defaultCenter().postNotificationName(KQStopTransportNotification, this);
    const auto configuration = sharedConfiguration();
    const auto row = m_model->mainSequence()->rowInstanceAtIndex(0);
    if (m_currentSection && row)
        row->removeObject(m_currentSection);
    // The engine forgets it too: a section placed again (a loop become a one-shot) is measured
    // afresh when it is taken again.
    if (m_currentSection && configuration)
        configuration->forgetAudioSection(m_currentSection.get(), 0);
    if (section && row)
        row->addObject(section);
    // Keeps the former section alive until the method ends, past the assignment that drops the
    // member's hold on it.
    const auto old = m_currentSection;
    m_currentSection = section;
    // The new section keeps the length it was given, whatever the row made of it.
    if (section)
        section->setDuration(section->duration(), m_model.get());
    // Passing false also stops the transport, so an empty window cannot go on playing.
    if (m_window)
        enablePlaybackControls(section != nullptr);
    if (section && configuration && configuration->matchMaker())
        configuration->matchMaker()->newAudioSection(section.get(), 0);
    if (m_controls.timeline) {
        // Bound again because the contents of the row have changed; only then is the view zoomed
        // to the new length.
        m_controls.timeline->bindToModel(m_model.get());
        m_controls.timeline->bindToPattern(m_model->mainSequence().get());
        if (section)
            m_coordinator->zoomToFitSection(section->duration());
        m_controls.timeline->update();
    }
    loopPreviewOverSection();
    if (const auto& markers = m_model->markers())
        for (std::size_t n = markers->numberOfMarkers(); n > 0; --n)
            markers->removeMarker(markers->markerAtIndex(0));
    // Playback resumes only when it was running before and there is something new to play.
    if (wasPlaying && section)
        play();
}

void KQUIController::loopPreviewOverSection()
{
    // The model's loop range is what the transport wraps at; a new model's is one bar.
    const double duration = m_currentSection ? m_currentSection->duration() : 0.0;
    // Without a section the range collapses to 0 to 0, so the former file's loop does not linger.
    m_model->setLoopRange({ 0.0, duration });
    if (m_coordinator && m_currentSection)
        m_coordinator->setUsePreviewPlayhead(true, duration);
}

// ---- window delegate

QString KQUIController::macPathFromUnixPath(const QString& path)
{
    const QFileInfo file(path);
    QString folder = file.path();
    QString name = Foundation::displayedPath(file.fileName());
    const QString conversionFolder = KQLocalizedString(QStringLiteral("CONVERTED_TO_AIFF_FOLDER"));
    if (QFileInfo(folder).fileName() == conversionFolder) {
        name = QStringLiteral("%1:%2").arg(conversionFolder, name);
        folder = QFileInfo(folder).path();
    }
    return Foundation::FileManager::defaultManager().componentsToDisplayForPath(folder).join(QLatin1Char(':'))
        + QLatin1Char(':') + name;
}

void KQUIController::tabViewDidSelectTabViewItem(const QString& identifier)
{
    // Tabs are recognised by object name. The timeline gets the keyboard focus on this tab only,
    // and not if its focus policy refuses it.
    if (identifier == QLatin1String("Transients") && m_controls.timeline
        && m_controls.timeline->focusPolicy() != Qt::NoFocus)
        m_controls.timeline->setFocus(Qt::OtherFocusReason);
}

// Each window has its own model, so the one in front makes its model current again, and only if it
// is not already.
void KQUIController::windowDidBecomeKey()
{
    if (const auto configuration = sharedConfiguration())
        if (configuration->currentModel() != m_model.get())
            configuration->setCurrentModel(m_model.get());
    if (MediaManager* media = MediaManager::sharedMediaManager())
        media->updateMediaSources();
    if (m_controls.tabs)
        m_controls.tabs->update();
    // Back from another program, which may have changed the files shown.
    showFilesChangedOnDisk(currentFilePaths(), true);
}

// Preview sound stops when the window loses its key state. The media sources are updated here as
// well as on becoming key.
void KQUIController::windowDidResignKey()
{
    if (m_engineIsPlaying)
        stop();
    if (MediaManager* media = MediaManager::sharedMediaManager())
        media->updateMediaSources();
    if (m_controls.tabs)
        m_controls.tabs->update();
}

// While the program is already terminating, or without a delegate, nothing is posted.
void KQUIController::windowWillClose()
{
    const auto delegate = installedMiddleManProtocol();
    if (delegate && !delegate->isTerminating())
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            KQStopTransportNotification, this);
}

// ---- group switches

void KQUIController::enablePlaybackControls(bool flag)
{
    Controls& c = m_controls;
    for (QWidget* w :
        std::initializer_list<QWidget*> { c.playButton, c.stopButton, c.playheadToBeginningButton,
            c.tempoSlider, c.gainSlider, c.tempoField, c.gainField, c.playbackKeyButton })
        w->setEnabled(flag);
    if (!flag)
        stop();
}

// Clears the file information whichever way it is called, so it has to come before a binding that
// fills those fields. It governs the checkboxes only; whether a tag's own control is enabled is
// decided by its set...State() method.
void KQUIController::enableBatchTagging(bool flag)
{
    Controls& c = m_controls;
    for (QLineEdit* field :
        { c.fileFormatField, c.fileLengthField, c.fileSampleRateField, c.fileChannelsField, c.fileTempoField,
            c.fileLocationField, c.fileDateModField, c.fileBitDepthField })
        field->clear();
    for (QCheckBox* box : { c.authorCheckbox, c.copyrightCheckbox, c.commentCheckbox, c.collectionCheckbox,
             c.themeCheckbox, c.keyCheckbox, c.scaleCheckbox, c.timeSignatureCheckbox, c.fileTypeCheckbox,
             c.instrumentCheckbox, c.genreCheckbox, c.numberBeatsCheckbox })
        box->setEnabled(flag);
    AppKit::setMatrixEnabled(c.styleCheckbox, flag);
}

// ---- control-state operations

void KQUIController::setTextState(QLineEdit* field, QCheckBox* checkbox, bool flag, const QString& value)
{
    field->setEnabled(flag);
    field->setText(value.isNull() ? QString("") : value);
    if (checkbox)
        checkbox->setChecked(flag);
}

void KQUIController::setFileNameState(bool flag, const QString& value)
{
    setTextState(m_controls.fileNameField, nullptr, flag, value);
}
void KQUIController::setAuthorState(bool flag, const QString& value)
{
    setTextState(m_controls.authorField, m_controls.authorCheckbox, flag, value);
}
void KQUIController::setCopyrightState(bool flag, const QString& value)
{
    setTextState(m_controls.copyrightField, m_controls.copyrightCheckbox, flag, value);
}
void KQUIController::setCommentState(bool flag, const QString& value)
{
    setTextState(m_controls.commentField, m_controls.commentCheckbox, flag, value);
}
void KQUIController::setCollectionState(bool flag, const QString& value)
{
    setTextState(m_controls.collectionField, m_controls.collectionCheckbox, flag, value);
}
void KQUIController::setThemeState(bool flag, const QString& value)
{
    setTextState(m_controls.themeField, m_controls.themeCheckbox, flag, value);
}

void KQUIController::setKeyState(bool flag, int key)
{
    m_controls.keyButton->setEnabled(flag);
    // -1 stands for an unset key and is shown as "None", whose tag is 0.
    AppKit::selectItemWithTag(m_controls.keyButton, key == -1 ? 0 : key);
    m_controls.keyCheckbox->setChecked(flag);
}

void KQUIController::setScaleState(bool flag, int scale)
{
    m_controls.scaleButton->setEnabled(flag);
    // "Any" (0, what a CAF without a key type reads as) has no item: show its nearest, "Neither",
    // leaving the tag set's value alone.
    AppKit::selectItemWithTag(m_controls.scaleButton, scale == 0 ? 3 : scale);
    m_controls.scaleCheckbox->setChecked(flag);
}

void KQUIController::setTimeSignatureState(bool flag, int tag)
{
    m_controls.timeSignatureButton->setEnabled(flag);
    // The former choice is dropped before the tag is looked up, so it cannot stay on screen for a
    // tag that has no item.
    AppKit::deselectItem(m_controls.timeSignatureButton);
    AppKit::selectItemWithTag(m_controls.timeSignatureButton, tag);
    m_controls.timeSignatureCheckbox->setChecked(flag);
}

void KQUIController::setFileTypeState(bool flag, int type)
{
    AppKit::setMatrixEnabled(m_controls.fileTypeRadio, flag);
    AppKit::selectCellWithTag(m_controls.fileTypeRadio, type);
    m_controls.fileTypeCheckbox->setChecked(flag);
}

void KQUIController::setGenreState(bool flag, int genreIndex)
{
    m_controls.genreButton->setEnabled(flag);
    AppKit::selectItemWithTag(m_controls.genreButton, genreIndex);
    m_controls.genreCheckbox->setChecked(flag);
}

void KQUIController::setStyleState(bool flag, int style, int value)
{
    // Tags outside 10 to 18 are ignored; they would index past the nine radio groups.
    if (style < kFirstStyleTag || style > kLastStyleTag)
        return;
    QButtonGroup* matrix = m_controls.styleRadios[std::size_t(style - kFirstStyleTag)];
    AppKit::setMatrixEnabled(matrix, flag);
    // A descriptor that is switched off shows the neutral "-" whatever value it was given, unlike
    // the other tags, which keep showing theirs.
    AppKit::selectCellWithTag(matrix, flag ? value : 0);
    if (QAbstractButton* cell = AppKit::cellWithTag(m_controls.styleCheckbox, style))
        cell->setChecked(flag);
}

void KQUIController::setNumberBeatsState(bool flag, int beats)
{
    m_controls.numberBeatsField->setEnabled(flag);
    m_controls.numberBeatsStepper->setEnabled(flag);
    // With -1 only the enabled state changes: number, stepper and checkbox stay as they were.
    if (beats == -1)
        return;
    m_controls.numberBeatsField->setText(QString::number(beats));
    m_controls.numberBeatsStepper->setValue(beats);
    m_controls.numberBeatsCheckbox->setChecked(flag);
}

void KQUIController::setTransientDivisionState(bool flag, int division)
{
    m_controls.transientDivisionButton->setEnabled(flag);
    // 0 means that no division is stored and is shown as 1/16. The -1 test that follows means
    // something else: leave the shown division alone.
    if (division == 0)
        division = 16;
    if (division == -1)
        return;
    AppKit::deselectItem(m_controls.transientDivisionButton);
    AppKit::selectItemWithTag(m_controls.transientDivisionButton, division);
}

void KQUIController::setTransientDetectionState(bool flag, int percent)
{
    m_controls.transientDetectionSlider->setEnabled(flag);
    // 0 is a real sensitivity here, so only -1 keeps the slider where it is.
    if (percent != -1)
        m_controls.transientDetectionSlider->setValue(percent);
}

// Selects category and instrument by name. Two special indexes have to be told apart: -1 means
// that no name was given, kNotFound that the name is not in the dictionary.
void KQUIController::setInstrumentState(bool flag, const QString& category, const QString& instrument)
{
    Controls& c = m_controls;
    bool shown = false;
    // A category chosen without an instrument under it is a choice too: its row shows it.
    if (flag && !category.isEmpty()) {
        int instrumentIndex = -1;
        int categoryIndex = -1;
        indexesFor(instrument, category, instrumentTypes(), &instrumentIndex, &categoryIndex);
        if (categoryIndex != -1) {
            shown = true;
            if (categoryIndex != kNotFound) {
                c.categoryTable->selectRowIndexes(Foundation::IndexSet { std::uint32_t(categoryIndex) });
                c.categoryTable->scrollRowToVisible(categoryIndex);
                // Set before the instrument table reloads below, because its rows are looked up
                // under this category.
                m_currentInstrumentCategory = category;
            }
            if (instrumentIndex == -1) {
                c.instrumentTable->deselectAll();
                c.instrumentTable->reloadData();
            } else {
                // The rows are reloaded first, so that the index selected next counts in the new
                // category's list.
                c.instrumentTable->reloadData();
                if (instrumentIndex == kNotFound) {
                    c.instrumentTable->deselectAll();
                } else {
                    c.instrumentTable->selectRowIndexes(
                        Foundation::IndexSet { std::uint32_t(instrumentIndex) });
                    c.instrumentTable->scrollRowToVisible(instrumentIndex);
                }
            }
        }
    }
    if (!shown) {
        // Reached when the tag is off or has no category. The stored category is cleared before
        // the reload, for the same reason as above.
        c.categoryTable->deselectAll();
        m_currentInstrumentCategory = QString("");
        c.instrumentTable->reloadData();
    }
    c.categoryTable->setEnabled(flag);
    c.instrumentTable->setEnabled(flag);
    c.instrumentCheckbox->setChecked(flag);
}

// ---- instrument tables

void KQUIController::indexesFor(const QString& instrument, const QString& category,
    const QVariantMap& instrumentTypes, int* instrumentIndex, int* categoryIndex) const
{
    if (instrument.isEmpty() && category.isEmpty()) {
        *instrumentIndex = -1;
        *categoryIndex = -1;
        return;
    }
    // The category index is a row of the sorted list, while the instrument index counts in the
    // dictionary's own order. Each matches how objectValueForTableColumn() finds its rows.
    const qsizetype position = m_sortedCategoryKeys.indexOf(category);
    *categoryIndex = position < 0 ? kNotFound : int(position);
    // A category may stand alone: its index is already set at this point, and only the instrument
    // is reported as not given.
    if (instrument.isEmpty()) {
        *instrumentIndex = -1;
        return;
    }
    const QVariantList instruments = instrumentTypes.value(category).toList();
    const qsizetype at = instruments.indexOf(QVariant(instrument));
    *instrumentIndex = at < 0 ? kNotFound : int(at);
}

int KQUIController::numberOfRowsInTableView(AppKit::TableView* table)
{
    if (table == m_controls.categoryTable)
        return int(instrumentTypes().size());
    if (table == m_controls.instrumentTable) {
        const QVariant entry = instrumentTypes().value(m_currentInstrumentCategory);
        // A category whose entry is a plain string has no instruments beneath it, so the second
        // table is empty for it.
        return entry.typeId() == QMetaType::QVariantList ? int(entry.toList().size()) : 0;
    }
    return 0;
}

// Names are localized only for display. Lookups and the stored category use the dictionary's own
// names, so a displayed text must not be used as a key. A row out of range gives an empty value.
QVariant KQUIController::objectValueForTableColumn(AppKit::TableView* table, AppKit::TableColumn*, int row)
{
    if (table == m_controls.categoryTable && row >= 0 && row < m_sortedCategoryKeys.size())
        return KQLocalizedString(m_sortedCategoryKeys[row]);
    if (table == m_controls.instrumentTable) {
        const QVariant entry = instrumentTypes().value(m_currentInstrumentCategory);
        const QVariantList instruments
            = entry.typeId() == QMetaType::QVariantList ? entry.toList() : QVariantList();
        if (row >= 0 && row < instruments.size())
            return KQLocalizedString(instruments[row].toString());
    }
    return {};
}

void KQUIController::willDisplayCell(AppKit::TableView* table, AppKit::Cell&, AppKit::TableColumn*, int row)
{
    if (table != m_controls.categoryTable || row < 0 || row >= m_sortedCategoryKeys.size())
        return;
    // A string instead of a list marks a category without instruments, and its row is flagged so
    // the table can draw it accordingly.
    const bool leaf = instrumentTypes().value(m_sortedCategoryKeys[row]).typeId() == QMetaType::QString;
    m_controls.categoryTable->setLeafRow(row, leaf);
}

// Never refuses a selection; it is used as the moment at which a category is chosen. The category
// is stored first and the instrument table reloaded after, so that the table shows the new
// category's rows.
bool KQUIController::shouldSelectRow(AppKit::TableView* table, int row)
{
    if (table == m_controls.categoryTable && row >= 0 && row < m_sortedCategoryKeys.size()) {
        m_currentInstrumentCategory = m_sortedCategoryKeys[row];
        m_controls.instrumentTable->reloadData();
    }
    return true;
}
