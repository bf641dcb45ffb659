#pragma once
// What an alert is made of: the panel loaded from the form "NSAlertPanel" of the bundle that
// AppKit finds its resources in, its controls, and the operations that build, run and end it.
// The panel factory makes one for every alert; a replacement class derives from this one and
// overrides the build, the runs and the button action. Main thread only.

#include <AppKit/Alert.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

namespace AppKit
{

class ModalSession;

class AlertPanel
{
public:
    // The did-end call of a sheet: the return code and the caller's context.
    using DidEnd = std::function<void(int returnCode, void* contextInfo)>;

    AlertPanel();
    virtual ~AlertPanel();
    AlertPanel(const AlertPanel&) = delete;
    AlertPanel& operator=(const AlertPanel&) = delete;

    // Loads the panel from its form, wires the buttons and calls awakeFromNib. The factory calls
    // it once, after construction.
    virtual void init();
    virtual void awakeFromNib() { }

    // The texts and buttons the next build shows.
    void setAlertStyle(AlertStyle style) { m_style = style; }
    void setMessageText(const QString& text) { m_message = text; }
    virtual void setInformativeText(const QString& text);
    void setButtonTitles(const QStringList& titles) { m_titles = titles; }
    void setTimeout(double seconds) { m_timeoutSeconds = seconds; }
    void setShowsHelp(bool shows) { m_showsHelp = shows; }
    bool showsHelp() const { return m_showsHelp; }
    void setShowsSuppressionButton(bool shows) { m_showsSuppression = shows; }
    bool showsSuppressionButton() const { return m_showsSuppression; }
    void setIcon(const QPixmap& icon);
    // The suppression checkbox's title.
    void setDontWarnMessage(const QString& text);
    // The choice not to be warned again, remembered under key; the plain alert has none.
    virtual void setDontWarnDefaultsKey(const QString& key, qint64 defaultReturnCode);

    // Sets the texts and titles into the controls and lays the panel out; answers 0.
    virtual long buildAlertStyle(AlertStyle style, const QString& title, const QString& message,
        const QString& first, const QString& second, const QString& third, bool oldStyle);

    // Builds and runs the panel, answering AlertFirstButtonReturn + the button's index.
    virtual int runModal();
    // Builds the panel and shows it as a sheet of window (application-modal without one);
    // didEnd runs once when a button ends it.
    virtual void beginSheetModalForWindow(QWidget* window, DidEnd didEnd, void* contextInfo);
    // Ends the alert: hides alertWindow (when given) and calls the sheet's did-end, once.
    void didEndAlert(QWidget* alertWindow, int returnCode, void* contextInfo);
    // The action of every button and of the checkbox: a button ends the alert with its code.
    virtual void buttonPressed(QAbstractButton* sender);

    QDialog* panel() const { return m_panel.data(); }
    QLabel* iconView() const { return m_icon; }
    QLabel* messageField() const { return m_messageField; }
    QLabel* informativeField() const { return m_informativeField; }
    QPushButton* firstButton() const { return m_first; }
    QPushButton* secondButton() const { return m_second; }
    QPushButton* thirdButton() const { return m_third; }
    QPushButton* helpButton() const { return m_help; }
    QAbstractButton* suppressionButton() const { return m_suppression; }
    // Makes button the checkbox (a control the form lacked).
    void setSuppressionButton(QAbstractButton* button);
    QWidget* separatorView() const { return m_separator; }

    bool isSheetOpen() const { return m_session != nullptr; }

protected:
    // The sheet's did-end call and context, kept while a sheet is up; the session follows them.
    void setSheetDidEnd(DidEnd didEnd, void* contextInfo);
    void clearSheetSession();
    void buildFromFields();
    int returnCodeOf(QAbstractButton* button) const;

private:
    void wire(QAbstractButton* button);
    void layOutPlainly();

    // Owned here, unless a sheet's host window took it and was closed first.
    QPointer<QDialog> m_panel;
    QPointer<QLabel> m_icon;
    QPointer<QLabel> m_messageField;
    QPointer<QLabel> m_informativeField;
    QPointer<QPushButton> m_first;
    QPointer<QPushButton> m_second;
    QPointer<QPushButton> m_third;
    QPointer<QPushButton> m_help;
    QPointer<QAbstractButton> m_suppression;
    QPointer<QWidget> m_separator;

    AlertStyle m_style = AlertStyle::Warning;
    QString m_message;
    QString m_informative;
    QString m_dontWarnMessage;
    QStringList m_titles;
    double m_timeoutSeconds = 0;
    bool m_showsHelp = false;
    bool m_showsSuppression = false;
    bool m_hasCustomIcon = false;

    DidEnd m_sheetDidEnd;
    void* m_sheetContext = nullptr;
    std::unique_ptr<ModalSession> m_session;
};

} // namespace AppKit
