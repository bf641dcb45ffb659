// libFuzzer target: any bytes as the data of an effect drag (from the chooser, or a reorder). A
// drag that is not a property list dictionary with a whole-number "Row" answers no row; any row
// answered is what the dictionary holds.

#include "EffectChooser.h"
#include "EffectEditor.h"

#include <AppKit/Pasteboard.h>

#include <QByteArray>
#include <QMimeData>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    for (const QString& type : { kEffectChooserDragType, kEffectReorderDragType }) {
        QMimeData mime;
        mime.setData(AppKit::MIMETypeForPasteboardType(type), data);
        if (const auto row = draggedRow(mime, type)) {
            // Written again, it reads back the same.
            QMimeData again;
            setDraggedRow(again, type, *row);
            if (draggedRow(again, type) != row)
                std::abort();
        }
    }
    return 0;
}
