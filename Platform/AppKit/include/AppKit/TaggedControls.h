#pragma once
// Pop-up buttons and button matrices whose items carry tags, on Qt widgets: a pop-up is a
// QComboBox whose items hold their tag as user data; a matrix is a QButtonGroup whose cells
// carry their tag (any value, -1 too). A tag that no item has leaves no selection. Main thread only.

#include <QString>

#include <optional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;

namespace AppKit
{

void addItemWithTag(QComboBox* popUp, const QString& title, int tag);
// The item with the tag, alone; none when no item has it.
void selectItemWithTag(QComboBox* popUp, int tag);
// -1 without a selection.
int tagOfSelectedItem(const QComboBox* popUp);
void deselectItem(QComboBox* popUp);

void addCellWithTag(QButtonGroup* matrix, QAbstractButton* cell, int tag);
int tagOfCell(const QAbstractButton* cell);
// The cell with the tag, alone; none when no cell has it.
void selectCellWithTag(QButtonGroup* matrix, int tag);
// None without a selected cell.
std::optional<int> tagOfSelectedCell(const QButtonGroup* matrix);
void deselectAllCells(QButtonGroup* matrix);
// Null when no cell has the tag.
QAbstractButton* cellWithTag(const QButtonGroup* matrix, int tag);
// Enables every cell.
void setMatrixEnabled(QButtonGroup* matrix, bool enabled);

} // namespace AppKit
