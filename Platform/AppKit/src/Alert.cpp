#include <AppKit/Alert.h>

#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace AppKit
{

namespace
{
Alert::Runner& modalRunner()
{
    static Alert::Runner runner;
    return runner;
}

QMessageBox::Icon iconOf(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Warning:
        break;
    }
    return QMessageBox::Warning;
}
} // namespace

void Alert::setModalRunner(Runner runner)
{
    modalRunner() = std::move(runner);
}

int Alert::runModal()
{
    if (modalRunner())
        return modalRunner()(*this);
    QMessageBox box;
    box.setIcon(iconOf(m_style));
    box.setText(m_message);
    box.setInformativeText(m_informative);
    const QStringList titles = m_buttons.isEmpty() ? QStringList { QStringLiteral("OK") } : m_buttons;
    std::vector<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i)
        buttons.push_back(
            box.addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return AlertFirstButtonReturn + static_cast<int>(i);
    return AlertFirstButtonReturn;
}

} // namespace AppKit
