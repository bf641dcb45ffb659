#pragma once
// The control strip of the shared previewer: a start/stop button, a gain slider in decibels
// with a heads-up value tooltip while it is dragged, and the play-on-selection check box.
// Main thread only.

#include "DoubleClickableProSlider.h"

#include <AppKit/Cell.h>

#include <QPointer>
#include <QWidget>

#include <memory>

class DEZedButton;
class LoopHUDToolTip;
class Preview;
class QPushButton;

class PreviewUI : public QWidget, public AppKit::ActionTarget, public SliderTouchTarget
{
public:
    explicit PreviewUI(QWidget* parent = nullptr);
    ~PreviewUI() override;

    // Actions: "toggleStopStart:", "setGain:", "toggleMute:", "togglePlaysPreviewOnSelection:".
    void performAction(const QString& selector, void* sender) override;
    void toggleStopStart();
    void setGain(void* sender);
    void toggleMute();
    void togglePlaysPreviewOnSelection(DEZedButton* sender);

    // The drag's end closes the heads-up tooltip (the slider tells it on mouse-up).
    void sliderTouched(const QString& action, bool touched) override;

    void showSpecialToolTipNearSlider(DEZedSlider* slider, float initialValue, const QString& format);
    void updateSpecialToolTipNearSlider(DEZedSlider* slider, float newValue);
    void clearSpecialToolTip();

    QWidget* mainView() const { return m_mainView; }
    QPushButton* startButton() const { return m_startButton; }
    DoubleClickableProSlider* gainSlider() const { return m_gainSlider; }
    DEZedButton* playsPreviewsOnSelectionButton() const { return m_playsPreviewsOnSelectionButton; }
    const std::shared_ptr<LoopHUDToolTip>& sliderValueToolTip() const { return m_sliderValueToolTip; }

    // The slider's ordinary tooltip: the gain through the localised format.
    QString sliderToolTipText() const;

private:
    void awakeFromNib();
    void previewDidStart();
    void previewDidStop();
    void previewFileChanged();
    void gainDidChange(const QVariantMap& info);
    void enableButtons();
    void disableButtons();

    QWidget* m_mainView = nullptr;
    QPushButton* m_startButton = nullptr;
    DoubleClickableProSlider* m_gainSlider = nullptr;
    DEZedButton* m_playsPreviewsOnSelectionButton = nullptr;
    std::shared_ptr<Preview> m_preview;
    std::shared_ptr<LoopHUDToolTip> m_sliderValueToolTip;
};
