/*
 * Lets combo boxes and button groups be driven by integer tags: a combo item keeps its tag as item
 * data, a button as a dynamic property, and the selection is set and read through them.
 */
#include <AppKit/TaggedControls.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>

namespace AppKit
{

void addItemWithTag(QComboBox* popUp, const QString& title, int tag)
{
    popUp->addItem(title, tag);
}

void selectItemWithTag(QComboBox* popUp, int tag)
{
    // findData gives -1 for an unknown tag, which clears the selection.
    popUp->setCurrentIndex(popUp->findData(tag));
}

int tagOfSelectedItem(const QComboBox* popUp)
{
    const int index = popUp->currentIndex();
    // An item tagged -1 reads the same as no selection.
    return index < 0 ? -1 : popUp->itemData(index).toInt();
}

void deselectItem(QComboBox* popUp)
{
    popUp->setCurrentIndex(-1);
}

namespace
{
const char* const kTagProperty = "lwCellTag";
}

void addCellWithTag(QButtonGroup* matrix, QAbstractButton* cell, int tag)
{
    cell->setProperty(kTagProperty, tag);
    matrix->addButton(cell);
}

int tagOfCell(const QAbstractButton* cell)
{
    // A button that was never tagged reads as 0, so a search for tag 0 can find it.
    return cell->property(kTagProperty).toInt();
}

QAbstractButton* cellWithTag(const QButtonGroup* matrix, int tag)
{
    for (QAbstractButton* button : matrix->buttons())
        if (tagOfCell(button) == tag)
            return button;
    return nullptr;
}

void deselectAllCells(QButtonGroup* matrix)
{
    // An exclusive group keeps one button checked; lift that while clearing.
    const bool exclusive = matrix->exclusive();
    matrix->setExclusive(false);
    for (QAbstractButton* button : matrix->buttons())
        button->setChecked(false);
    matrix->setExclusive(exclusive);
}

void selectCellWithTag(QButtonGroup* matrix, int tag)
{
    QAbstractButton* cell = cellWithTag(matrix, tag);
    if (!cell) {
        deselectAllCells(matrix);
        return;
    }
    // Only an exclusive group unchecks the other buttons by itself.
    if (!matrix->exclusive())
        for (QAbstractButton* button : matrix->buttons())
            button->setChecked(false);
    cell->setChecked(true);
}

std::optional<int> tagOfSelectedCell(const QButtonGroup* matrix)
{
    for (QAbstractButton* button : matrix->buttons())
        if (button->isChecked())
            return tagOfCell(button);
    // Any int can be a tag, so no selection gets an answer of its own, unlike in
    // tagOfSelectedItem.
    return std::nullopt;
}

void setMatrixEnabled(QButtonGroup* matrix, bool enabled)
{
    for (QAbstractButton* button : matrix->buttons())
        button->setEnabled(enabled);
}

} // namespace AppKit
