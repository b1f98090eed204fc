/*
 * Fills the shared-string table in the order of the part's `si` elements, empty ones included,
 * because cells refer to a string by its position.
 */
#include "features/excel/data/xlsx_shared_strings.h"

#include "features/excel/data/xlsx_parts.h"

#include <algorithm>

namespace tobrin::xlsx {

void readSharedStrings(ZipReader& zip, SharedStringTable& table) {
    PartReader part(zip, QStringLiteral("xl/sharedStrings.xml"));
    while (part.next() != QXmlStreamReader::EndDocument) {
        // Returning here skips PartReader's checks at the part's end.
        if (table.cancelled.load(std::memory_order_relaxed)) {
            return;
        }
        if (part.isStart(QLatin1StringView("si"))) {
            QString text = part.runText();
            // Each string kept counts, an empty one as one character.
            part.keep(std::max<qsizetype>(text.size(), 1));
            table.append(std::move(text));
        }
    }
}
}  // namespace tobrin::xlsx
