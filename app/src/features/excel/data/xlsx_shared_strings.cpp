#include "features/excel/data/xlsx_shared_strings.h"

#include "features/excel/data/xlsx_parts.h"

namespace tobrin::xlsx {

void readSharedStrings(ZipReader& zip, SharedStringTable& table) {
    PartReader part(zip, QStringLiteral("xl/sharedStrings.xml"));
    while (part.next() != QXmlStreamReader::EndDocument) {
        if (table.cancelled.load(std::memory_order_relaxed)) {
            return;
        }
        if (part.isStart(QLatin1StringView("si"))) {
            table.append(part.runText());
        }
    }
}
}  // namespace tobrin::xlsx
