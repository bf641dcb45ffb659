#pragma once
// The file dialog behind the save and open panels: the application's own dialog, whose OK takes
// what the panel accepts (folders too, when the panel chooses them) instead of entering a folder.

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <functional>

namespace AppKit
{

class PanelDialog : public QFileDialog
{
public:
    // Answers the paths to take; empty refuses them (a single folder is then entered).
    using Accept = std::function<QStringList(const QStringList& chosen)>;

    PanelDialog(Accept accept)
        : m_accept(std::move(accept))
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
    }
    const QStringList& chosen() const { return m_chosen; }

    void accept() override
    {
        const QStringList selected = selectedFiles();
        m_chosen = m_accept ? m_accept(selected) : selected;
        if (!m_chosen.isEmpty()) {
            QDialog::accept();
            return;
        }
        if (selected.size() == 1 && QFileInfo(selected.front()).isDir())
            QFileDialog::accept();
    }

private:
    Accept m_accept;
    QStringList m_chosen;
};

} // namespace AppKit
