#pragma once
// Keyboard type-ahead for lists: characters typed less than 0.5 s apart form a search string,
// and the first item at or after it (ignoring case) is selected. Its owner forwards every
// typed character to processCharacter while the key event is the current event. Main thread.

#include <Foundation/Object.h>

#include <QString>
#include <QStringList>

// The owner of a type-ahead list.
class LoopTypeAheadDataSource
{
public:
    virtual ~LoopTypeAheadDataSource() = default;
    // The names of the list's lines in display order.
    virtual QStringList typeAheadItems() = 0;
    // Selects and shows that line.
    virtual void selectItemAtTypeAheadIndex(qsizetype index) = 0;
};

class LoopTypeAhead : public Foundation::Object
{
public:
    static constexpr qsizetype NotFound = -1;
    static constexpr double kTypeAheadInterval = 0.5; // seconds

    LoopTypeAheadDataSource* dataSource() const { return _dataSource; }
    // Not retained.
    void setDataSource(LoopTypeAheadDataSource* dataSource) { _dataSource = dataSource; }

    void rebuildTypeAheadItems();
    // One character of AppKit's current event, which must be a key-down event.
    void processCharacter(QChar character);
    // The item equal to the string ignoring case, else the smallest item above it; NotFound
    // when every item is below it or there are none.
    qsizetype _indexOfItemWithPrefix(const QString& prefix);

private:
    LoopTypeAheadDataSource* _dataSource = nullptr;
    QStringList _selectionItems;
    QString _searchString;
    bool _hasSearchString = false;
    double _typeAheadTimestamp = 0;
};
