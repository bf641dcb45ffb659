/*
 * Builds a grid of Qt controls from a unit's global parameter list and keeps both sides showing
 * the same values. The constructor creates the parameter listener, then rebuild asks the unit for
 * its parameters and addRow makes a control for each one to be shown and registers it with that
 * listener. An edit in a control goes through userChanged to the unit; a change made elsewhere
 * arrives in parameterChanged, which moves to the widgets' thread when needed. Both paths end in
 * showValue, whose updating flag stops a displayed value from being sent as an edit.
 */
#include <CoreAudioKit/AUGenericView.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFString.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace
{

constexpr int kSliderSteps = 1000;

// Copies the UTF-16 units, so the result stays valid after s is released; UniChar and QChar are
// both 16 bits wide. Null gives an empty string.
QString toQString(CFStringRef s)
{
    if (!s)
        return {};
    const CFIndex length = CFStringGetLength(s);
    std::vector<UniChar> chars(size_t(std::max<CFIndex>(length, 0)));
    CFStringGetCharacters(s, CFRangeMake(0, length), chars.data());
    return QString(reinterpret_cast<const QChar*>(chars.data()), qsizetype(chars.size()));
}

QString parameterName(const AudioUnitParameterInfo& info)
{
    if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString)
        return toQString(info.cfNameString);
    return QString::fromUtf8(info.name, qsizetype(strnlen(info.name, sizeof info.name)));
}

// The parameter ID travels in the element argument. The array belongs to the caller of the
// property, so it is released once its strings are copied; an empty list makes addRow fall back to
// numbers.
QStringList valueNames(AudioUnit unit, AudioUnitParameterID id)
{
    CFArrayRef names = nullptr;
    UInt32 size = sizeof names;
    QStringList list;
    if (AudioUnitGetProperty(
            unit, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, &names, &size)
            != noErr
        || !names)
        return list;
    for (CFIndex i = 0; i < CFArrayGetCount(names); ++i)
        list << toQString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, i)));
    CFRelease(names);
    return list;
}

} // namespace

// One parameter's controls: a check box, a pop-up, or a slider with its field, the other pointers
// staying null. m_body owns the widgets. The signal handlers hold a Row pointer, so rows live on
// the heap and do not move when m_rows grows.
struct AUGenericView::Row {
    AudioUnitParameterID id = 0;
    AudioUnitParameterInfo info {};
    QSlider* slider = nullptr;
    QLineEdit* field = nullptr;
    QCheckBox* check = nullptr;
    QComboBox* popup = nullptr;
    bool updating = false; // a value from the unit is being shown

    int sliderPosition(AudioUnitParameterValue v) const
    {
        const double span = double(info.maxValue) - double(info.minValue);
        // A range of no width would divide by zero below. For 20 to 220, the value 70 gives 50 /
        // 200 * 1000, position 250, and sliderValue(250) gives 70 again.
        if (span <= 0)
            return 0;
        return int(std::lround((double(v) - info.minValue) / span * kSliderSteps));
    }
    AudioUnitParameterValue sliderValue(int position) const
    {
        return AudioUnitParameterValue(
            info.minValue + (double(info.maxValue) - info.minValue) * position / kSliderSteps);
    }
    QWidget* control() const
    {
        if (slider)
            return slider;
        if (check)
            return check;
        return popup;
    }
};

AUGenericView::AUGenericView(AudioUnit unit, UInt32 displayFlags, QWidget* parent)
    : QWidget(parent)
    , m_unit(unit)
    , m_displayFlags(displayFlags)
{
    auto* outer = new QVBoxLayout(this);
    if (m_displayFlags & AUViewTitleDisplayFlag) {
        ComponentDescription d {};
        GetComponentInfo(GetComponentFromInstance(unit), &d, nullptr, nullptr, nullptr);
        outer->addWidget(
            new QLabel(QStringLiteral("%1").arg(d.componentSubType, 8, 16, QLatin1Char('0')), this));
    }
    // Must come before rebuild, since addRow registers parameters with this listener.
    AUListenerCreate(&AUGenericView::parameterChanged, this, nullptr, nullptr, 0, &m_listener);
    rebuild();
}

AUGenericView::~AUGenericView()
{
    // The rows' registrations are removed through m_listener, so it is disposed of last.
    clearRows();
    if (m_listener)
        AUListenerDispose(m_listener);
}

void AUGenericView::setShowsExpertParameters(bool shows)
{
    if (shows == m_showsExpert)
        return;
    m_showsExpert = shows;
    rebuild();
}

void AUGenericView::clearRows()
{
    for (const auto& row : m_rows) {
        const AudioUnitParameter p { m_unit, row->id, kAudioUnitScope_Global, 0 };
        if (m_listener)
            AUListenerRemoveParameter(m_listener, this, &p);
    }
    m_rows.clear();
    // Deletes the row widgets with it, and ends the connections that use it as context. Widget
    // pointers handed out by controlForParameter are invalid from here on.
    delete m_body;
    m_body = nullptr;
    m_grid = nullptr;
}

void AUGenericView::rebuild()
{
    clearRows();
    m_body = new QWidget(this);
    m_grid = new QGridLayout(m_body);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_body);
    if ((m_displayFlags & AUViewParametersDisplayFlag) && m_unit) {
        UInt32 size = 0;
        if (AudioUnitGetPropertyInfo(
                m_unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr)
                == noErr
            && size > 0) {
            std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
            size = UInt32(ids.size() * sizeof(AudioUnitParameterID));
            if (AudioUnitGetProperty(
                    m_unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size)
                == noErr) {
                // The unit may return fewer IDs than it announced: 12 bytes filled of 16 leaves 3
                // IDs, not 4.
                ids.resize(std::min<size_t>(ids.size(), size / sizeof(AudioUnitParameterID)));
                for (AudioUnitParameterID id : ids) {
                    AudioUnitParameterInfo info {};
                    UInt32 infoSize = sizeof info;
                    if (AudioUnitGetProperty(m_unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                            id, &info, &infoSize)
                        != noErr)
                        continue;
                    if (!(info.flags & kAudioUnitParameterFlag_ExpertMode) || m_showsExpert)
                        addRow(id, info);
                    // Released only after addRow has copied the name into the label. The pointer
                    // is then cleared in the row's copy too; the ID check is there because a
                    // hidden expert parameter adds no row, and the last row is then another
                    // parameter's.
                    if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) && info.cfNameString)
                        CFRelease(info.cfNameString);
                    info.cfNameString = nullptr;
                    if (!m_rows.empty() && m_rows.back()->id == id)
                        m_rows.back()->info.cfNameString = nullptr;
                }
            }
        }
    }
    adjustSize();
}

void AUGenericView::addRow(AudioUnitParameterID id, const AudioUnitParameterInfo& info)
{
    auto row = std::make_unique<Row>();
    Row* r = row.get();
    r->id = id;
    r->info = info;
    const int line = int(m_rows.size());
    const bool writable = info.flags & kAudioUnitParameterFlag_IsWritable;
    m_grid->addWidget(new QLabel(parameterName(info), m_body), line, 0);
    if (info.unit == kAudioUnitParameterUnit_Boolean) {
        r->check = new QCheckBox(m_body);
        QObject::connect(r->check, &QCheckBox::toggled, m_body, [this, r](bool on) {
            if (!r->updating)
                userChanged(*r, on ? 1.0f : 0.0f);
        });
        m_grid->addWidget(r->check, line, 1);
    } else if (info.unit == kAudioUnitParameterUnit_Indexed) {
        r->popup = new QComboBox(m_body);
        QStringList names = valueNames(m_unit, id);
        // Without names a range of 0 to 3 lists 0, 1, 2 and 3, so an index is still the offset
        // from the minimum.
        if (names.isEmpty())
            for (long v = std::lround(info.minValue); v <= std::lround(info.maxValue); ++v)
                names << QString::number(v);
        r->popup->addItems(names);
        QObject::connect(r->popup, &QComboBox::currentIndexChanged, m_body, [this, r](int index) {
            // Index -1 means no selection. With a minimum of 1, index 2 sends 3.
            if (!r->updating && index >= 0)
                userChanged(*r, AudioUnitParameterValue(std::lround(r->info.minValue) + index));
        });
        m_grid->addWidget(r->popup, line, 1);
    } else {
        r->slider = new QSlider(Qt::Horizontal, m_body);
        r->slider->setRange(0, kSliderSteps);
        r->field = new QLineEdit(m_body);
        r->field->setValidator(new QDoubleValidator(info.minValue, info.maxValue, 3, r->field));
        r->field->setMaximumWidth(80);
        QObject::connect(r->slider, &QSlider::valueChanged, m_body, [this, r](int position) {
            if (!r->updating)
                userChanged(*r, r->sliderValue(position));
        });
        QObject::connect(r->field, &QLineEdit::editingFinished, m_body, [this, r] {
            bool ok = false;
            const double v = r->field->text().toDouble(&ok);
            if (!r->updating && ok)
                userChanged(*r,
                    AudioUnitParameterValue(
                        std::clamp(v, double(r->info.minValue), double(r->info.maxValue))));
        });
        m_grid->addWidget(r->slider, line, 1);
        m_grid->addWidget(r->field, line, 2);
        // control() answers only the slider, so the field is enabled or disabled separately.
        r->field->setEnabled(writable);
    }
    r->control()->setEnabled(writable);
    AudioUnitParameterValue value = info.defaultValue;
    AudioUnitGetParameter(m_unit, id, kAudioUnitScope_Global, 0, &value);
    showValue(*r, value);
    const AudioUnitParameter p { m_unit, id, kAudioUnitScope_Global, 0 };
    if (m_listener)
        AUListenerAddParameter(m_listener, this, &p);
    m_rows.push_back(std::move(row));
}

void AUGenericView::showValue(Row& row, AudioUnitParameterValue value)
{
    // Setting a widget emits its change signal at once, and the handlers ignore it while this is
    // set. Otherwise a unit value of 0.12345 in a 0 to 1 range would land on slider position 123
    // and go back to the unit as 0.123.
    row.updating = true;
    if (row.check)
        row.check->setChecked(value >= 0.5f);
    else if (row.popup)
        row.popup->setCurrentIndex(int(std::lround(value - row.info.minValue)));
    if (row.slider)
        row.slider->setValue(row.sliderPosition(value));
    if (row.field)
        row.field->setText(QString::number(double(value), 'g', 6));
    row.updating = false;
}

void AUGenericView::userChanged(Row& row, AudioUnitParameterValue value)
{
    const AudioUnitParameter p { m_unit, row.id, kAudioUnitScope_Global, 0 };
    // Sent as this listener, so the change does not come back to us.
    AUParameterSet(m_listener, this, &p, value, 0);
    // Brings the row's other widget along: dragging the slider updates the field, and typing moves
    // the slider.
    showValue(row, value);
}

AUGenericView::Row* AUGenericView::rowFor(AudioUnitParameterID id) const
{
    for (const auto& row : m_rows)
        if (row->id == id)
            return row.get();
    return nullptr;
}

QWidget* AUGenericView::controlForParameter(AudioUnitParameterID id) const
{
    const Row* row = rowFor(id);
    return row ? row->control() : nullptr;
}

QWidget* AUGenericView::valueFieldForParameter(AudioUnitParameterID id) const
{
    const Row* row = rowFor(id);
    return row ? row->field : nullptr;
}

void AUGenericView::parameterChanged(
    void* refCon, void*, const AudioUnitParameter* parameter, AudioUnitParameterValue value)
{
    auto* view = static_cast<AUGenericView*>(refCon);
    if (!view || !parameter)
        return;
    const AudioUnitParameterID id = parameter->mParameterID;
    if (QThread::currentThread() == view->thread()) {
        if (Row* row = view->rowFor(id))
            view->showValue(*row, value);
        return;
    }
    // Listeners run on the setter's thread; widgets change on the main thread.
    QPointer<AUGenericView> guard(view);
    // Carries the ID rather than a Row pointer, because a rebuild may delete the row before the
    // call runs; rowFor then finds the new one or null.
    QMetaObject::invokeMethod(view, [guard, id, value] {
        if (guard)
            if (Row* row = guard->rowFor(id))
                guard->showValue(*row, value);
    });
}
