#pragma once
// KQWindow: the tagging window. Besides the application's menus it has three key equivalents of
// its own (Ctrl-T switches the playback settings, "[" and "]" step the transient division) and,
// outside text fields, the transport keys: space plays or stops, return moves the playhead to
// the start and, with Shift while stopped, also plays. It sees those keys before the focused
// control does; every other key goes on as usual. Main thread only.

#include <Tessakit/DEZedWindow.h>

// What the window asks of its delegate, the window controller.
class KQWindowDelegate
{
public:
    virtual ~KQWindowDelegate() = default;
    virtual void switchPlaybackSettings() = 0;
    virtual void selectPreviousTransientDivision() = 0;
    virtual void selectNextTransientDivision() = 0;
    virtual void play() = 0;
    virtual void playheadToBeginning() = 0;
    virtual bool isPlaying() const = 0;
    // The file table's keys: Escape moves the focus on (tag 3: from the file list), Delete removes
    // the selected files.
    virtual void changeFocus(int tag) { (void)tag; }
    virtual void removeSelectedFiles() { }
};

class KQWindow : public DEZedWindow
{
public:
    explicit KQWindow(QWidget* parent = nullptr);
    ~KQWindow() override;

    // Not owned.
    void setDelegate(KQWindowDelegate* delegate) { m_delegate = delegate; }
    KQWindowDelegate* delegate() const { return m_delegate; }

    // The window's own key equivalents; YES when the key was one of them.
    bool performKeyEquivalent(int qtKey, Qt::KeyboardModifiers modifiers);
    // " " plays, "\r" moves the playhead to the start (and plays with Shift while stopped); YES
    // for those two.
    bool performMnemonic(const QString& characters, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KQWindowDelegate* m_delegate = nullptr;
    // The key event a text field received first, while it travels on to the field's parents.
    const QEvent* m_keyInText = nullptr;
};
