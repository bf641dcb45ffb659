// The five standard colour pickers, each as simple as will serve: a hue and saturation wheel
// with a brightness slider, component sliders with a colour-space pop-up, named colour lists,
// the user's own palette, and a box of crayons.

#include <AppKit/ColorNameList.h>
#include <AppKit/ColorNameListRenameSheet.h>
#include <AppKit/ColorPickerPanel.h>
#include <AppKit/FormRegistry.h>

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace AppKit
{

namespace
{

// Hue around the circle, saturation outwards; brightness from the slider below.
class WheelView : public QWidget
{
public:
    // Keeps a reference to the panel, so the panel has to outlive this widget.
    WheelView(ColorPickerPanel& panel, QWidget* parent)
        : QWidget(parent)
        , m_panel(panel)
    {
        setMinimumSize(120, 120);
    }
    // Runs from 0 to 1 and is the V of each colour the wheel gives out. A change shows only after
    // update(), which the slider's handler calls right after setting it.
    double brightness = 1.0;

    // Maps a point in widget coordinates to a colour. Painting and clicking both go through here,
    // so the colour under the pointer is worked out by the same rule as the one drawn. In a 120 by
    // 120 widget the point (60, 30) is 30 above the centre with a radius of 60, which gives hue
    // 0.25 and saturation 0.5.
    QColor colorAt(const QPointF& p) const
    {
        const double radius = std::min(width(), height()) / 2.0;
        const QPointF d = p - QPointF(width() / 2.0, height() / 2.0);
        const double distance = std::hypot(d.x(), d.y());
        // An invalid colour is the sign for "outside the disc"; both callers test isValid() before
        // using the result. It also keeps the saturation below from going over 1.
        if (distance > radius)
            return {};
        // Widget y grows downwards, so it is negated to make hue run anticlockwise from red at the
        // right. atan2 gives -0.5 to 0.5 of a turn, and the lower half is negative: straight down
        // comes out as -0.25 and is moved to 0.75.
        double hue = std::atan2(-d.y(), d.x()) / (2 * std::numbers::pi);
        if (hue < 0)
            hue += 1;
        return QColor::fromHsvF(float(hue), float(distance / radius), float(brightness));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int side = std::min(width(), height());
        // The image is the largest square that fits, with an alpha channel so that the corners
        // outside the disc stay see-through.
        QImage wheel(side, side, QImage::Format_ARGB32_Premultiplied);
        wheel.fill(Qt::transparent);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // Image pixels are shifted to widget coordinates, since colorAt() measures from
                // the widget's centre. At 200 by 120 the side is 120 and the shift 40, so image x
                // 60 becomes 100, the middle.
                const QColor c = colorAt(QPointF(x + (width() - side) / 2.0, y + (height() - side) / 2.0));
                if (c.isValid())
                    wheel.setPixelColor(x, y, c);
            }
        painter.drawImage((width() - side) / 2, (height() - side) / 2, wheel);
    }
    // A press outside the disc leaves the panel's colour as it was.
    void mousePressEvent(QMouseEvent* event) override
    {
        const QColor c = colorAt(event->position());
        if (c.isValid())
            m_panel.chooseColor(c);
    }

private:
    ColorPickerPanel& m_panel;
};

class ColorPickerWheel final : public ColorPicker
{
public:
    ColorPickerWheel()
        : ColorPicker(ColorPickerWheelClassName)
    {
    }
    // Takes over just the brightness; the wheel marks no hue or saturation. The slider's signal
    // then redraws the wheel, and nothing on that path calls chooseColor(), so a colour set from
    // outside is not sent back.
    void setColor(const QColor& color) override
    {
        // The slider does not exist until buildControls() has run. Value 128 of 255 is about 0.502
        // and lands on 50.
        if (m_slider)
            m_slider->setValue(int(std::lround(color.valueF() * 100)));
    }

protected:
    void buildControls(QWidget* content, ColorPickerPanel& panel) override
    {
        auto* wheel = new WheelView(panel, content);
        m_slider = new QSlider(Qt::Horizontal, content);
        m_slider->setObjectName(QStringLiteral("brightness"));
        m_slider->setRange(0, 100);
        m_slider->setValue(100);
        // The wheel is the connection's context object, so the connection ends with the wheel and
        // the captured pointer is not used after that.
        QObject::connect(m_slider, &QSlider::valueChanged, wheel, [wheel](int value) {
            wheel->brightness = value / 100.0;
            wheel->update();
        });
        // content must already have a layout when buildControls() is called; the other pickers
        // rely on this too.
        content->layout()->addWidget(wheel);
        content->layout()->addWidget(m_slider);
    }

private:
    // Owned by the content widget through Qt parentage, not by the picker.
    QSlider* m_slider = nullptr;
};

// Grey, RGB, CMYK and HSB components, chosen by the pop-up.
class ColorPickerSliders final : public ColorPicker
{
public:
    ColorPickerSliders()
        : ColorPicker(ColorPickerSlidersClassName)
    {
    }
    // The colour is stored even before the controls exist; buildControls() ends by showing
    // whatever is held here.
    void setColor(const QColor& color) override
    {
        m_color = color;
        showComponents();
    }

protected:
    void buildControls(QWidget* content, ColorPickerPanel& panel) override
    {
        m_panel = &panel;
        // A pop-up of the form's own, when it holds one, takes the colour spaces.
        m_popUp = content->findChild<QComboBox*>(QStringLiteral("colorSpacePopUp"));
        if (!m_popUp) {
            m_popUp = new QComboBox(content);
            m_popUp->setObjectName(QStringLiteral("colorSpacePopUp"));
            content->layout()->addWidget(m_popUp);
        }
        // Items that came with the form are dropped, because both switches below go by index: 0
        // grey, 1 RGB, 2 CMYK, 3 HSB. Reordering these entries means reordering the cases.
        m_popUp->clear();
        m_popUp->addItems({ QStringLiteral("Gray Scale Slider"), QStringLiteral("RGB Sliders"),
            QStringLiteral("CMYK Sliders"), QStringLiteral("HSB Sliders") });
        m_popUp->setCurrentIndex(1);
        // The loop variable is a reference to the pointer, so the new sliders are stored in
        // m_sliders itself.
        for (auto*& slider : m_sliders) {
            slider = new QSlider(Qt::Horizontal, content);
            slider->setRange(0, 255);
            content->layout()->addWidget(slider);
            QObject::connect(slider, &QSlider::valueChanged, content, [this] { takeComponents(); });
        }
        // Connected last: showComponents() uses all four sliders, so an index change signalled
        // before they were made would reach null pointers.
        QObject::connect(m_popUp, &QComboBox::currentIndexChanged, content, [this] { showComponents(); });
        showComponents();
    }

private:
    // Splits m_color into the chosen colour space and puts the parts on the sliders. m_color
    // itself stays unchanged, so switching spaces back and forth loses nothing until a slider is
    // moved.
    void showComponents()
    {
        if (!m_popUp)
            return;
        // setValue() signals at once. Without this flag takeComponents() would run after the first
        // slider, mix its new value with the old ones of the rest, and send that colour to the
        // panel.
        m_updating = true;
        int values[4] = {};
        int count = 0;
        switch (m_popUp->currentIndex()) {
        case 0:
            // qGray() is a weighted mean, not a plain one: pure red shows as 87, not 85.
            values[0] = qGray(m_color.rgb()), count = 1;
            break;
        case 2:
            m_color.toCmyk().getCmyk(&values[0], &values[1], &values[2], &values[3]), count = 4;
            break;
        case 3:
            m_color.toHsv().getHsv(&values[0], &values[1], &values[2]), count = 3;
            // Qt reports hue -1 for greys, shown here as 0. The 0 to 359 range is then scaled to
            // the slider's 0 to 255, so hue 120 becomes 85.
            values[0] = std::max(0, values[0]) * 255 / 359;
            break;
        default:
            m_color.getRgb(&values[0], &values[1], &values[2]), count = 3;
        }
        // Sliders beyond count are hidden and set to 0, and the visible ones take the first places
        // in component order.
        for (int i = 0; i < 4; ++i) {
            m_sliders[i]->setVisible(i < count);
            m_sliders[i]->setValue(values[i]);
        }
        m_updating = false;
    }
    // The reverse of showComponents(): builds a colour from the sliders, reading them by the
    // pop-up's current index, and passes it to the panel. It does nothing while the sliders are
    // being set by code.
    void takeComponents()
    {
        if (m_updating || !m_panel)
            return;
        const auto v = [this](int i) { return m_sliders[i]->value(); };
        QColor c;
        switch (m_popUp->currentIndex()) {
        case 0:
            c = QColor(v(0), v(0), v(0));
            break;
        case 2:
            c = QColor::fromCmyk(v(0), v(1), v(2), v(3)).toRgb();
            break;
        case 3:
            // Whole-number scaling is not exact both ways: hue 120 is shown as 85 and read back as
            // 119. The top value 255 gives 359, the highest hue fromHsv() accepts.
            c = QColor::fromHsv(v(0) * 359 / 255, v(1), v(2)).toRgb();
            break;
        default:
            c = QColor(v(0), v(1), v(2));
        }
        // Stored before the panel is told, so m_color is already current should the call lead back
        // to this picker.
        m_color = c;
        m_panel->chooseColor(c);
    }

    ColorPickerPanel* m_panel = nullptr;
    QComboBox* m_popUp = nullptr;
    QSlider* m_sliders[4] = {};
    // The colour shown when none has been set before the controls are built.
    QColor m_color = Qt::white;
    bool m_updating = false;
};

QIcon sampleIcon(const QColor& color)
{
    QPixmap sample(16, 12);
    sample.fill(color);
    return QIcon(sample);
}

// The rgb values carry no alpha byte. QColor's QRgb constructor ignores alpha and makes the colour
// opaque, so 0x996633 is a solid brown.
struct NamedColor {
    const char* name;
    QRgb rgb;
};

// A list of named colours, shown one row per colour.
class ColorPickerPageableNameList final : public ColorPicker
{
public:
    ColorPickerPageableNameList()
        : ColorPicker(ColorPickerPageableNameListClassName)
    {
    }
    ~ColorPickerPageableNameList() override
    {
        // The view may outlive the picker: it must not keep the list.
        if (m_hostWidget)
            m_host->showColorNameList(nullptr, {});
    }

protected:
    // Works in one of two ways: a host view found inside content gets m_list and its callbacks, or
    // else a plain list widget is made here.
    void buildControls(QWidget* content, ColorPickerPanel& panel) override
    {
        static constexpr NamedColor kBasic[] = { { "Black", 0x000000 }, { "Blue", 0x0000ff },
            { "Brown", 0x996633 }, { "Cyan", 0x00ffff }, { "Green", 0x00ff00 }, { "Magenta", 0xff00ff },
            { "Orange", 0xff8000 }, { "Purple", 0x800080 }, { "Red", 0xff0000 }, { "Yellow", 0xffff00 },
            { "White", 0xffffff } };
        // A view of the form's own shows the list when there is one.
        ColorNameListHost* host = nullptr;
        // The search goes through all descendants and the first match wins. The interface is not a
        // QWidget lookup type, hence the dynamic_cast; if nothing matches, the last failed cast
        // leaves host null.
        for (QWidget* child : content->findChildren<QWidget*>())
            if ((host = dynamic_cast<ColorNameListHost*>(child))) {
                m_hostWidget = child;
                break;
            }
        if (host) {
            m_host = host;
            std::vector<std::pair<QString, QColor>> colors;
            for (const auto& entry : kBasic)
                colors.emplace_back(QString::fromLatin1(entry.name), QColor(entry.rgb));
            m_list.setColors(std::move(colors));
            // Set after the colours are filled in, so the first fill cannot choose a colour
            // through it.
            m_list.selectionDidChange = [this, &panel] {
                const qsizetype selected = m_list.selectedIndexAndQuality(nullptr);
                // An empty selection keeps the panel's present colour.
                if (selected != ColorNameList::NotFound)
                    panel.chooseColor(m_list.colorAtIndex(selected, false));
            };
            // The sheet's form comes from the picker's bundle, as the picker's own does.
            m_renameSheet = std::make_unique<ColorNameListRenameSheet>(m_list, bundle());
            m_list.beginRenaming = [this] {
                if (m_hostWidget)
                    m_renameSheet->beginSheet(m_hostWidget->window());
            };
            // The panel's colour is passed as a function, so the host can ask for the current
            // value at any time instead of holding a copy.
            host->showColorNameList(&m_list, [&panel] { return panel.color(); });
            return;
        }
        auto* list = new QListWidget(content);
        list->setObjectName(QStringLiteral("nameList"));
        for (const auto& entry : kBasic)
            list->addItem(
                new QListWidgetItem(sampleIcon(QColor(entry.rgb)), QString::fromLatin1(entry.name)));
        // Connected after the rows are added, so filling the list chooses nothing. The row is -1
        // when there is no current item, which the range test turns away. kBasic is static, so the
        // lambda can use it after this function has returned.
        QObject::connect(list, &QListWidget::currentRowChanged, list, [&panel, list](int row) {
            if (row >= 0 && row < int(std::size(kBasic)))
                panel.chooseColor(QColor(kBasic[row].rgb));
            (void)list;
        });
        content->layout()->addWidget(list);
    }

private:
    ColorNameList m_list;
    // Declared after m_list, which it is built on, and therefore destroyed before it.
    std::unique_ptr<ColorNameListRenameSheet> m_renameSheet;
    ColorNameListHost* m_host = nullptr;
    QPointer<QWidget> m_hostWidget;
};

// The user's own palette: the current colour added with the button.
class ColorPickerUser final : public ColorPicker
{
public:
    ColorPickerUser()
        : ColorPicker(ColorPickerUserClassName)
    {
    }

protected:
    void buildControls(QWidget* content, ColorPickerPanel& panel) override
    {
        auto* list = new QListWidget(content);
        list->setObjectName(QStringLiteral("palette"));
        list->setViewMode(QListView::IconMode);
        auto* add = new QPushButton(QStringLiteral("+"), content);
        // Reads the panel's colour at the time of the click. A colour that is already in the
        // palette is added again as a further item.
        QObject::connect(add, &QPushButton::clicked, list, [&panel, list] {
            auto* item = new QListWidgetItem(sampleIcon(panel.color()), panel.color().name());
            // The item's text is a #rrggbb name without alpha, so the full QColor is kept as data
            // and used when the item is clicked.
            item->setData(Qt::UserRole, panel.color());
            list->addItem(item);
        });
        // itemClicked also fires for the item that is already current, so a palette colour can be
        // chosen again after the panel has moved on to another.
        QObject::connect(list, &QListWidget::itemClicked, list,
            [&panel](QListWidgetItem* item) { panel.chooseColor(item->data(Qt::UserRole).value<QColor>()); });
        content->layout()->addWidget(list);
        content->layout()->addWidget(add);
    }
};

// A box of named crayons, six to a row.
class ColorPickerCrayon final : public ColorPicker
{
public:
    ColorPickerCrayon()
        : ColorPicker(ColorPickerCrayonClassName)
    {
    }

protected:
    void buildControls(QWidget* content, ColorPickerPanel& panel) override
    {
        static constexpr NamedColor kCrayons[] = { { "Coal", 0x000000 }, { "Slate", 0x404040 },
            { "Ash", 0x808080 }, { "Chalk", 0xc0c0c0 }, { "Paper", 0xffffff }, { "Brick", 0x800000 },
            { "Rust", 0x804000 }, { "Olive", 0x808000 }, { "Moss", 0x408000 }, { "Pine", 0x008000 },
            { "Sea", 0x008080 }, { "Ink", 0x000080 }, { "Plum", 0x400080 }, { "Wine", 0x800040 },
            { "Poppy", 0xff0000 }, { "Amber", 0xff8000 }, { "Lemon", 0xffff00 }, { "Lime", 0x80ff00 },
            { "Leaf", 0x00ff00 }, { "Sky", 0x00ffff }, { "Cobalt", 0x0000ff }, { "Violet", 0x8000ff },
            { "Fuchsia", 0xff00ff }, { "Rose", 0xff0080 } };
        auto* box = new QWidget(content);
        box->setObjectName(QStringLiteral("crayonBox"));
        auto* grid = new QGridLayout(box);
        int i = 0;
        for (const auto& crayon : kCrayons) {
            auto* button = new QToolButton(box);
            // The button shows just a colour sample, so the tooltip is where the crayon's name
            // appears.
            button->setToolTip(QString::fromLatin1(crayon.name));
            button->setIcon(sampleIcon(QColor(crayon.rgb)));
            const QColor color(crayon.rgb);
            QObject::connect(
                button, &QToolButton::clicked, button, [&panel, color] { panel.chooseColor(color); });
            // Fills row by row: the crayon at index 13, Wine, goes to row 2, column 1. The 24
            // crayons make four full rows.
            grid->addWidget(button, i / 6, i % 6);
            ++i;
        }
        content->layout()->addWidget(box);
    }
};

} // namespace

// The picker classes are local to this source file, so the factories registered here are how other
// code gets to create them. Forms and classes are registered under the same class-name constants.
void registerStandardColorPickers()
{
    using namespace ColorPickerRegistry;
    // Each picker's own form, in its folder: a frame around the picker's controls.
    for (const QString& name : { ColorPickerWheelClassName, ColorPickerSlidersClassName,
             ColorPickerPageableNameListClassName, ColorPickerUserClassName, ColorPickerCrayonClassName })
        FormRegistry::registerForm(name + QStringLiteral(".colorPicker"), name, [](QWidget* view) {
            // The builder captures nothing and makes the same empty frame for all five names; what
            // differs between pickers comes from their buildControls().
            auto* layout = new QVBoxLayout(view);
            layout->setContentsMargins(4, 4, 4, 4);
            auto* content = new QWidget(view);
            content->setObjectName(QStringLiteral("content"));
            layout->addWidget(content);
        });
    // The name list's rename sheet, in the same folder: its frame, which the sheet fills.
    FormRegistry::registerForm(ColorPickerPageableNameListClassName + QStringLiteral(".colorPicker"),
        ColorNameListRenameSheetFormName, [](QWidget* view) {
            auto* layout = new QVBoxLayout(view);
            auto* content = new QWidget(view);
            content->setObjectName(QStringLiteral("content"));
            layout->addWidget(content);
        });
    // Each call of a factory makes a new picker, so two instances never share sliders, lists or a
    // current colour.
    registerColorPickerClass(ColorPickerWheelClassName, [] { return std::make_unique<ColorPickerWheel>(); });
    registerColorPickerClass(
        ColorPickerSlidersClassName, [] { return std::make_unique<ColorPickerSliders>(); });
    registerColorPickerClass(
        ColorPickerPageableNameListClassName, [] { return std::make_unique<ColorPickerPageableNameList>(); });
    registerColorPickerClass(ColorPickerUserClassName, [] { return std::make_unique<ColorPickerUser>(); });
    registerColorPickerClass(
        ColorPickerCrayonClassName, [] { return std::make_unique<ColorPickerCrayon>(); });
}

} // namespace AppKit
