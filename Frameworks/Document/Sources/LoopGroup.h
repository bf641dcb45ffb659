#pragma once
// LoopGroup: the front of loop::CGroup, a row holding an ordered list of rows; only old documents
// make one. Holds (retains) the front of every row it contains. Main thread, or the model's lock.

#include "CGroup.h"
#include "LoopRow.h"
#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <memory>
#include <vector>

class LoopGroup : public LoopRow
{
public:
    // Volume, Pan, Mute, Solo, Transpose, Tempo and Bypass, with the Volume and Pan envelopes.
    explicit LoopGroup(const QString& name = QStringLiteral(""));
    // Wraps groupRef; an empty reference raises the null-reference exception.
    explicit LoopGroup(const loop::CGroupRef& groupRef);
    ~LoopGroup() override;

    // ---- document archive (LoopRow+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopGroup> initWithCoder(Foundation::KeyedUnarchiver& coder);

    QString className() const override { return QStringLiteral("LoopGroup"); }
    // Empty when the peer is of another kind.
    loop::CGroupRef groupRef() const;

    std::uint32_t numberOfRows() const;
    std::shared_ptr<LoopRow> rowAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfRow(const LoopRow* row) const;
    // The first whose name equals name; null when none.
    std::shared_ptr<LoopRow> rowWithName(const QString& name) const;
    // The row takes the group's model (its envelopes too).
    void appendRow(const std::shared_ptr<LoopRow>& row);
    void insertRow(const std::shared_ptr<LoopRow>& row, std::uint32_t index);
    // Clears the row's model and answers the index it had; a row not in the group changes
    // nothing and answers the count.
    std::uint32_t removeRow(const std::shared_ptr<LoopRow>& row);

private:
    std::vector<std::shared_ptr<LoopRow>> m_rows;
};
