// The row instance's record: its audio sections (shape B), then its row and model. The row and
// the model are in place before the sections are added.

#include "RowInstance.h"

#include "AudioSection.h"
#include "DocumentArchiving.h"
#include "LoopModel.h"
#include "LoopRow.h"

namespace
{
const QString kRowKey = QStringLiteral("row");
const QString kModelKey = QStringLiteral("model");
} // namespace

QString RowInstance::archiveClassName() const
{
    return QStringLiteral("RowInstance");
}

QStringList RowInstance::archiveSuperclassNames() const
{
    return { QStringLiteral("LoopSequence"), QStringLiteral("NSObject") };
}

void RowInstance::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    LoopSequence::encodeWithCoder(coder);
    coder.encodeObject(row(), kRowKey);
    coder.encodeObject(model(), kModelKey);
}

std::shared_ptr<RowInstance> RowInstance::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto rowInstance = std::make_shared<RowInstance>();
    coder.setObjectBeingDecoded(rowInstance);
    const auto row = std::dynamic_pointer_cast<LoopRow>(coder.decodeObjectForKey(kRowKey));
    // A plain link: the root reader refuses a document whose row instances name rows it lacks.
    rowInstance->setRow(row.get());
    if (coder.containsValueForKey(kModelKey))
        if (const auto model = std::dynamic_pointer_cast<LoopModel>(coder.decodeObjectForKey(kModelKey)))
            rowInstance->setModel(model.get());
    rowInstance->decodeWithCoder(coder,
        [](const SequencedObject& object) { return dynamic_cast<const AudioSection*>(&object) != nullptr; });
    return rowInstance;
}
