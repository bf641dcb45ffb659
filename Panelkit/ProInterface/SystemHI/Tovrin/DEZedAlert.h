#pragma once
// The professional alert: the base alert builds the panel from the form the AppKit jumper serves,
// then this class lays it out again with its own metrics, restyles the help button and the
// checkbox, and offers the choice not to be warned again, kept in the user defaults under the
// caller's key. Main thread only.

#include <AppKit/AlertPanel.h>

#include <Tessakit/DEZedTheme.h>

#include <QList>
#include <QSizeF>

#include <memory>

class QLabel;

// The help button's glass bezel.
class _DEZedAlertCustomGlassButtonCell : public DEZedButtonCell
{
public:
    _DEZedAlertCustomGlassButtonCell();
    void updateRenditionKey(RenditionKey& key, bool* getFocus, void* userInfo) const override;
};

// Per alert, outside the object: the key of the choice and the code a skipped alert answers.
struct DEZedAlertExtras {
    QString defaultsKey;
    bool hasDefaultsKey = false;
    qint64 defaultReturnCode = 0;
    // The help button's cell (a Qt button has no cell of its own to replace).
    std::shared_ptr<_DEZedAlertCustomGlassButtonCell> helpCell;
};

class DEZedAlert : public AppKit::AlertPanel
{
public:
    static void install();

    DEZedAlert();
    ~DEZedAlert() override;

    void init() override;
    void awakeFromNib() override;
    long buildAlertStyle(AppKit::AlertStyle style, const QString& title, const QString& message,
        const QString& first, const QString& second, const QString& third, bool oldStyle) override;
    void setDontWarnDefaultsKey(const QString& key, qint64 defaultReturnCode) override;
    bool hasCheckbox() const;
    int runModal() override;
    void beginSheetModalForWindow(QWidget* window, DidEnd didEnd, void* contextInfo) override;
    void skipSheetWithDelegate(DidEnd didEnd, void* contextInfo);
    void buttonPressed(QAbstractButton* sender) override;

    QList<QPushButton*> _buttons() const;
    long _buttonCount() const;
    QWidget* _separator() const;
    void _configureHelpButton();
    QPixmap _debugImage() const;
    double _requiredContentWidth() const;
    double _requiredContentHeightGivenMessageHeight(double messageHeight, double infoHeight) const;
    QSizeF _sizeTextField(QLabel* field, double contentWidth) const;
    double _widthOfButtons() const;
    void _layoutButtons(long count);

    // The metric style: Aqua metrics in the congruent look or with panels disabled; large gray
    // metrics when, besides, the look is the gray one. Computed once per process.
    static bool _useAquaMetricsLayout();
    static bool _useLargeGrayMetricsLayout();
    static bool _debugLayout();
    double _desiredFrameWidth() const;
    double _messageTopMargin() const;
    double _messageToInfoMargin() const;
    double _iconToTextMargin() const;
    double _infoToSeparatorMargin() const;
    double _minButtonWidth() const;
    double _rightInterButtonWidth() const;
    double _minCenterInterButtonWidth() const;

private:
    bool skips() const;
};

// The extras map: made on first use, one record per alert.
DEZedAlertExtras* _DEZedAlertNewExtras(const DEZedAlert* alert);
DEZedAlertExtras* _DEZedAlertGetExtras(const DEZedAlert* alert);
void _DEZedAlertFreeExtras(const DEZedAlert* alert);
