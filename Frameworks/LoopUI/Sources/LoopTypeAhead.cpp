/*
 * Turns typed characters into a growing search string and hands the data source the index of the
 * best match. The items are copied when a new search starts, so the indexes refer to that copy
 * until the next rebuild.
 */
#include "LoopTypeAhead.h"

#include <AppKit/Event.h>
#include <Foundation/AssertionHandler.h>

#include <cmath>

void LoopTypeAhead::rebuildTypeAheadItems()
{
    _selectionItems = _dataSource ? _dataSource->typeAheadItems() : QStringList();
}

void LoopTypeAhead::processCharacter(QChar character)
{
    const AppKit::Event& keyEvent = AppKit::currentEvent();
    LWParameterAssertInMethod(_dataSource, this);
    LWParameterAssertInMethod(keyEvent.type == AppKit::EventType::KeyDown, this);
    if (!_dataSource || keyEvent.type != AppKit::EventType::KeyDown)
        return;
    const double elapsed = keyEvent.timestamp - _typeAheadTimestamp;
    // A NaN gap compares false with everything, so it needs its own test to start a new search. A
    // gap of exactly 0.5 still appends.
    if (!_hasSearchString || std::isnan(elapsed) || elapsed > kTypeAheadInterval) {
        rebuildTypeAheadItems();
        _searchString = QString(character);
        _hasSearchString = true;
    } else {
        _searchString += character;
    }
    const qsizetype index = _indexOfItemWithPrefix(_searchString);
    if (index != NotFound)
        _dataSource->selectItemAtTypeAheadIndex(index);
    _typeAheadTimestamp = keyEvent.timestamp;
}

qsizetype LoopTypeAhead::_indexOfItemWithPrefix(const QString& prefix)
{
    if (_selectionItems.isEmpty())
        rebuildTypeAheadItems();
    qsizetype best = NotFound;
    // The list need not be sorted. With Guitar, Bass, Drums, "c" gives Drums, index 2; among equal
    // items the first wins.
    for (qsizetype i = 0; i < _selectionItems.size(); ++i) {
        const int order = QString::compare(_selectionItems[i], prefix, Qt::CaseInsensitive);
        if (order == 0)
            return i;
        if (order > 0
            && (best == NotFound
                || QString::compare(_selectionItems[i], _selectionItems[best], Qt::CaseInsensitive) < 0))
            best = i;
    }
    return best;
}
