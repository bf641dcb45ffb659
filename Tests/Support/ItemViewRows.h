#pragma once
// Finding a row of an item view by what it shows, as a user does: widget tests that click rows.

#include <QAbstractItemView>
#include <QModelIndex>
#include <QStringList>

namespace lwtest
{

// The row named by names, one level after another from the view's root (a folder's name, then a
// name in that folder, ...); invalid until the model lists it.
inline QModelIndex rowNamed(const QAbstractItemView* view, const QStringList& names)
{
    QModelIndex index = view->rootIndex();
    for (const QString& name : names) {
        const QAbstractItemModel* model = view->model();
        QModelIndex found;
        for (int row = 0; model && row < model->rowCount(index) && !found.isValid(); ++row)
            if (model->index(row, 0, index).data().toString() == name)
                found = model->index(row, 0, index);
        if (!found.isValid())
            return {};
        index = found;
    }
    return index;
}

} // namespace lwtest
