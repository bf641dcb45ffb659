#pragma once
// A bar that shows how full the volume of a path is: the used share filled, a tool tip with the
// volume's name and free space, and optionally a text control showing the same figures in a
// format of its own. It measures the volume when the path is set, then on a timer (every 10
// seconds by default), and redraws only when the free space changed. Main thread only.
//
// Formats take numbered arguments ("%6$@ free"): 1 the volume's name, 2 the free space as text,
// 3 the free bytes (%3$qu), 4 the capacity as text, 5 the capacity in bytes (%5$qu), 6 the free
// share as text with "%", 7 the free share in percent (%7$f). A format must not hold "~~".

#include <AppKit/Image.h>
#include <AppKit/View.h>

#include <Foundation/Timer.h>

#include <QPointer>
#include <QVariantMap>

#include <cstdint>

class DEZedAvailableSpaceBar : public AppKit::View
{
public:
    explicit DEZedAvailableSpaceBar(QWidget* parent = nullptr);
    ~DEZedAvailableSpaceBar() override;

    // A connected display control with text: that text becomes the display format, and the
    // control is cleared.
    void awakeFromNib();

    // Nothing when the path is unchanged; else measures the volume, updates at once and starts
    // the timer when the volume could be read.
    void setVolumePath(const QString& path);
    const QString& volumePath() const { return m_volumePath; }
    const QString& volumeDisplayName() const { return m_volumeDisplayName; }
    // Bytes; 0 when the volume could not be read.
    std::uint64_t capacity() const { return m_capacity; }
    std::uint64_t available() const { return m_available; }

    // Artwork for the used and the free part; both must be set to be used.
    void setBackgroundImage(const AppKit::Image& image);
    void setForegroundImage(const AppKit::Image& image);
    // Unit names under "b", "kb", "mb", "gb" and "tb"; a name that needs a space carries it.
    void setByteSuffixDictionary(const QVariantMap& suffixes);
    const QVariantMap& byteSuffixDictionary() const { return m_byteSuffixDictionary; }
    void setToolTipStringFormat(const QString& format);
    const QString& toolTipStringFormat() const { return m_toolTipFormat; }

    // The display control: any widget with a writable "text" property (a label, a field); not
    // retained. Others are refused. Its text changes at the next update.
    void setDisplayControl(QWidget* control, const QString& format);
    QWidget* displayControl() const { return m_displayControl.data(); }
    const QString& displayControlFormat() const { return m_displayControlFormat; }

    // Seconds; 0 or less: no timer. A running timer restarts with the new interval.
    void setUpdateInterval(double seconds);
    double updateInterval() const { return m_updateInterval; }
    // The update timer while one runs; null otherwise.
    const Foundation::TimerRef& updateTimer() const { return m_timer; }

    // Forgets the stored free space and updates.
    void updateNow();
    // "---" while the capacity is 0; else the format filled in.
    QString stringWithFormat(const QString& format) const;

    // Stops the timer, then leaves the parent.
    void removeFromSuperview();

    void drawRect(const QRectF& dirtyRect, AppKit::GraphicsContext& context) override;

protected:
    // The volume's figures for a path, in bytes (0 when it cannot be read).
    virtual std::uint64_t measureCapacity(const QString& path) const;
    virtual std::uint64_t measureFreeSpace(const QString& path) const;

private:
    // The timer's action: measures and, when the free space changed, refreshes texts and bar.
    void updateFromVolume();
    void installTimer();
    void stopTimer();
    QString byteText(std::uint64_t bytes) const;

    AppKit::Image m_backgroundImage;
    AppKit::Image m_foregroundImage;
    QString m_volumePath;
    QString m_volumeDisplayName;
    QString m_toolTipFormat;
    QVariantMap m_byteSuffixDictionary;
    std::uint64_t m_capacity = 0;
    std::uint64_t m_available = 0;
    QPointer<QWidget> m_displayControl;
    QString m_displayControlFormat;
    Foundation::TimerRef m_timer;
    double m_updateInterval = 10.0;
};
