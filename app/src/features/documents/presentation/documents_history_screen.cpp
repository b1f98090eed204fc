/*
 * Loads the stored documents as compact history entries on a worker, filters them in memory and
 * paints them as cards, with a preview beside the list in an expanded layout. A load reads
 * summaries page by page, sorts the entries by their time of change, packs their search texts into
 * one string and hands the result to the model, which keeps the filtered rows as indexes into its
 * entries. Filter changes work on the loaded entries alone, without reading the repository. A load
 * serial drops the results of overtaken loads. The split flag must be current before the filters
 * are arranged or the selection is shown, as both depend on it.
 */
#include "features/documents/presentation/documents_history_screen.h"

#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStringMatcher>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/time/clock.h"
#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/layout/layout_size.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/status_chips.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/application/document_history_filter.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/application/local_data_revision.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "features/documents/presentation/workflow_icons.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/drop_down_box.h"
#include "platform/widgets/form_text_field.h"

namespace tobrin {

namespace {

// Width of the list column in the split view; the preview beside it takes the rest.
constexpr int kListColumnWidth = 420;
// Compared with the width left after the 32 pixels of margins. The split column has 420 - 32 =
// 388, so its two drop-downs are stacked; the undivided screen puts them side by side from 552
// pixels on.
constexpr int kStackBelow = 520;

// Made once for every document of a load, so it is put together in one allocation.
QString cardSubtitle(const AppLocalizations& l10n, const DocumentSummaryItem& item) {
    // The first line is the type title and the client, the second the object, and a third tells
    // the state of the PDF if there is one. The card painter splits the text at these line breaks,
    // so their number decides how tall the text block gets.
    const DocumentSummary& record = item.record;
    const QString title = documentTitle(l10n, record.documentType);
    const QString client =
        hasText(item.names.clientName) ? *item.names.clientName : l10n.text(QStringLiteral("notSelected"));
    const QString object = historyObjectSummary(l10n, item);
    const bool hasPdf = hasText(record.pdfPath);
    const QString pdf =
        hasPdf ? l10n.text(record.isPdfOutdated ? QStringLiteral("outdatedPdf") : QStringLiteral("actualPdf"))
               : QString();
    const QStringView separator(u" \u00b7 ");
    QString subtitle;
    // The 2 is for the two possible line breaks; without a PDF one place stays spare.
    subtitle.reserve(title.size() + client.size() + object.size() + pdf.size() + separator.size() + 2);
    subtitle.append(title).append(separator).append(client).append(QLatin1Char('\n')).append(object);
    if (hasPdf) {
        subtitle.append(QLatin1Char('\n')).append(pdf);
    }
    return subtitle;
}

// A drop-down under its label, as the forms show theirs.
QWidget* labelledField(QLabel*& label, const QString& text, QComboBox* box, QWidget* parent) {
    // The label goes back through the reference so that a language change can set its text later.
    // The box keeps its items and connections while it moves from its old parent into the new
    // field.
    auto* field = new QWidget(parent);
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label = new QLabel(text, field);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    label->setProperty("variantText", true);
    label->setBuddy(box);
    column->addWidget(label);
    box->setParent(field);
    column->addWidget(box);
    return field;
}

QString typeFilterLabel(const AppLocalizations& l10n, DocumentType type) {
    // The map holds localisation keys and not texts, so it can be built once and still serve every
    // language. A type without an entry would look up an empty key, so a new document type needs a
    // line here.
    static const QHash<DocumentType, QString> keys{
        {DocumentType::defectReport, QStringLiteral("newDefectReport")},
        {DocumentType::inspectionAct, QStringLiteral("newInspectionAct")},
        {DocumentType::workOrder, QStringLiteral("newWorkOrder")},
        {DocumentType::workCompletionAct, QStringLiteral("newWorkCompletionAct")}};
    return l10n.text(keys.value(type));
}

}  // namespace

// Picks the line that tells what a document is about, by its type. A case that finds nothing
// breaks out of the switch and ends at the shared "notSelected" text.
QString historyObjectSummary(const AppLocalizations& l10n, const DocumentSummaryItem& item) {
    const DocumentSummary& record = item.record;
    const std::optional<QString>& equipment = item.names.equipmentTitle;
    switch (record.documentType) {
        case DocumentType::inspectionAct:
            if (equipment.has_value()) {
                return *equipment;
            }
            break;
        // The filled fields are joined in a fixed order and empty ones leave no separator behind:
        // brand "A", no model and serial "123" give "A / 123".
        case DocumentType::workOrder: {
            QStringList parts;
            for (const std::optional<QString>& value :
                 {record.workOrderBrand, record.workOrderMachineTypeModelArticle,
                  record.workOrderChassisOrSerialNumber}) {
                if (hasText(value)) {
                    parts << *value;
                }
            }
            if (!parts.isEmpty()) {
                return parts.join(QStringLiteral(" / "));
            }
            break;
        }
        case DocumentType::defectReport:
        case DocumentType::workCompletionAct:
            // The repair object goes first; linked equipment is a fallback for records without
            // one.
            if (hasRepairObject(record)) {
                return repairObjectDisplayName(l10n, record);
            }
            if (hasText(equipment)) {
                // A defect report names equipment linked before it had a repair object as older data; a
                // completion act's equipment is its machine, labelled as its machine block is.
                const QString label = record.documentType == DocumentType::workCompletionAct
                                          ? QStringLiteral("machine_work_object")
                                          : QStringLiteral("legacy_equipment_data");
                return l10n.text(label) + QStringLiteral(": ") + *equipment;
            }
            break;
    }
    return l10n.text(QStringLiteral("notSelected"));
}

// Builds all history entries, newest change first. It touches no widget and gets all it needs as
// arguments, which lets the screen run it on a worker.
QList<DocumentHistoryEntry> loadDocumentHistory(const DocumentRepository& documents,
                                                const DisplayNameResolver& resolver,
                                                const AppLocalizations& l10n,
                                                std::optional<int> hereOffset) {
    // Offsets are in minutes here while Qt gives seconds: 7200 seconds become 120. Without a given
    // offset the system's present one is used.
    const int here = hereOffset.value_or(QDateTime::currentDateTime().offsetFromUtc() / 60);
    // Each page of summaries becomes entries before the next is read: the summaries' memory is used
    // again page after page, and only the small entries stay.
    constexpr int kPageSize = 1000;
    // Fetched once ahead of the pages, so that naming a document needs no directory lookup of its
    // own for each row.
    const DirectoryNames names = resolver.directoryNames();
    // Entries in table order, one block per page (no list growing row by row), with their times.
    std::vector<QList<DocumentHistoryEntry>> pages;
    // Runs parallel to the entries across all pages: position n belongs to the nth entry read. The
    // sort below relies on both growing together, one append each per summary.
    QList<QString> updatedAt;
    documents.readSummaryPages(kPageSize, [&](QList<DocumentSummary>& page) {
        QList<DocumentHistoryEntry>& entries = pages.emplace_back();
        entries.reserve(page.size());
        for (DocumentSummary& summary : page) {
            // The names must be taken before the next line moves the summary away.
            DocumentDisplayNames documentNames = names.of(summary);
            const DocumentSummaryItem item{std::move(summary), std::move(documentNames)};
            const DocumentSummary& record = item.record;
            // The number is made into its shown form here, so the model and the painter use it as
            // it stands.
            const QString number = shownDocumentNumber(l10n, record.documentNumber, record.numberProvisional);
            entries.append(DocumentHistoryEntry{
                record.id, record.documentType, number, record.status, record.agreementStatus,
                cardSubtitle(l10n, item), DocumentHistoryFilter::searchText(item, l10n)});
            // The moment of the change told here: a change written in another zone takes its place by it.
            const std::optional<LocalDateTime> written =
                record.updatedAtOffset && *record.updatedAtOffset != here ? LocalDateTime::tryParse(record.updatedAt)
                                                                          : std::nullopt;
            // This is a sort key and is not shown. A change written at 12:00 with offset 180
            // counts as 11:00 where the offset is 120. A record without an offset, with the local
            // one, or with a time that does not parse keeps its stored text as the key.
            updatedAt.append(written ? momentHere(*written, record.updatedAtOffset, here).toIsoString()
                                     : record.updatedAt);
        }
    });
    // Newest change first; the same time keeps the table's order.
    struct Place {
        qsizetype loaded;  // in table order, as updatedAt
        qsizetype page;
        qsizetype row;
    };
    // Small places are sorted instead of the entries, so the strings of an entry are moved once,
    // at the end, and not at each step of the sort.
    std::vector<Place> order;
    order.reserve(static_cast<size_t>(updatedAt.size()));
    for (qsizetype page = 0; page < qsizetype(pages.size()); ++page) {
        for (qsizetype row = 0; row < pages[page].size(); ++row) {
            // The size before the push is the running number of the entry over all pages. With
            // pages of 1000 rows, row 5 of the second page gets 1005, its position in updatedAt.
            order.push_back({qsizetype(order.size()), page, row});
        }
    }
    std::stable_sort(order.begin(), order.end(), [&updatedAt](const Place& a, const Place& b) {
        // The operands are swapped for descending order. Times are compared as text, which follows
        // their order in time as long as they share one ISO form and one offset.
        return updatedAt.at(b.loaded) < updatedAt.at(a.loaded);
    });
    QList<DocumentHistoryEntry> entries;
    entries.reserve(updatedAt.size());
    for (const Place& place : order) {
        // Each place names a different row, so no entry is moved from twice.
        entries.append(std::move(pages[place.page][place.row]));
    }
    return entries;
}

// --- model ---------------------------------------------------------------------------------------------

DocumentHistoryModel::DocumentHistoryModel(QObject* parent) : QAbstractListModel(parent) {}

// Joins the search texts into one string, each followed by a line break, and notes where each
// begins. The texts "abc" and "de" become "abc\nde\n" with the starts 0, 4 and 7. A needle without
// a line break therefore cannot match across two documents.
DocumentHistoryList DocumentHistoryList::pack(QList<DocumentHistoryEntry> entries) {
    DocumentHistoryList list;
    list.entries = std::move(entries);
    qsizetype total = 0;
    for (const DocumentHistoryEntry& entry : std::as_const(list.entries)) {
        // One more for the line break after the text.
        total += entry.searchText.size() + 1;
    }
    list.searchTexts.reserve(total);
    list.searchStarts.reserve(list.entries.size() + 1);
    for (DocumentHistoryEntry& entry : list.entries) {
        list.searchStarts.append(list.searchTexts.size());
        list.searchTexts.append(entry.searchText);
        list.searchTexts.append(QLatin1Char('\n'));
        // The joined string now holds the text, so the entry's own is dropped to keep it in memory
        // once. From here on it has to be read through the starts.
        entry.searchText = QString();
    }
    // The closing start is the end of the whole string. It gives the last entry a length like the
    // others, and an empty list still has one start.
    list.searchStarts.append(list.searchTexts.size());
    return list;
}

// Packs on the calling thread; a background load packs on the worker and goes to setList directly.
void DocumentHistoryModel::setEntries(QList<DocumentHistoryEntry> entries) {
    setList(DocumentHistoryList::pack(std::move(entries)));
}

// Expects a list as pack makes it: the entries, the joined text and the starts are taken over
// together, because an entry's index is also its index into the starts.
void DocumentHistoryModel::setList(DocumentHistoryList list) {
    auto old = std::make_shared<DocumentHistoryList>();
    // The reset must enclose both the exchange and the new filtering, or the view could ask for
    // rows that point into the old entries.
    beginResetModel();
    old->entries = std::exchange(entries_, std::move(list.entries));
    old->searchTexts = std::exchange(searchTexts_, std::move(list.searchTexts));
    old->searchStarts = std::exchange(searchStarts_, std::move(list.searchStarts));
    // The present filter is applied to the new entries. Narrowing is ruled out, since the visible
    // rows are still indexes into the old list.
    refilter(false);
    endResetModel();
    // A long list's strings take a while to free; the pool does it (nothing else holds them).
    if (old->entries.size() > 1000) {
        // The lambda takes over the last reference, so the strings are freed on the pool thread. A
        // list of up to 1000 entries is freed right here when the function returns.
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.reset(); });
    }
}

void DocumentHistoryModel::setFilter(const QString& search, std::optional<DocumentType> type,
                                     std::optional<DocumentStatus> status) {
    // The search is normalised before it is compared or stored, so two inputs with the same normal
    // form count as the same needle.
    const QString needle = DocumentHistoryFilter::normalize(search);
    // A longer text that holds the old one, under the same type and status, keeps fewer of the rows shown.
    const bool narrowing =
        type == type_ && status == status_ && !needle_.isEmpty() && needle.contains(needle_);
    // Going from "ac" to "act" narrows, because a text with "act" also holds "ac"; going back must
    // look at all entries again. From an empty needle the full search is used too, which goes
    // through the joined text in one run.
    beginResetModel();
    // The new values must be in place before refilter, which reads them from the fields. The
    // comparison with the old ones is done by now.
    needle_ = needle;
    type_ = type;
    status_ = status;
    refilter(narrowing);
    endResetModel();
}

// The length leaves out the closing line break: with the starts 0 and 4, entry 0 has 4 - 0 - 1 = 3
// characters. The view points into the joined string and is valid until the list is replaced.
QStringView DocumentHistoryModel::searchTextOf(int entry) const {
    const qsizetype start = searchStarts_.at(entry);
    return QStringView(searchTexts_).mid(start, searchStarts_.at(entry + 1) - start - 1);
}

// Rebuilds the visible rows as ascending entry indexes, so the newest stay on top. It sends no
// model signals and has to run between the begin and end of a reset. Narrowing may be asked for
// only when the shown rows already contain every possible result.
void DocumentHistoryModel::refilter(bool narrowing) {
    // An unset type or status lets every entry through.
    const auto kept = [this](int i) {
        const DocumentHistoryEntry& entry = entries_.at(i);
        return (!type_ || entry.documentType == *type_) && (!status_ || entry.status == *status_);
    };
    QList<int> visible;
    if (narrowing) {
        // Every text shown holds the shorter needle, most near their start: a matcher per text.
        const QStringMatcher matcher(needle_);
        visible.reserve(visible_.size());
        // Type and status need no second check: they are unchanged, and these rows passed them
        // before.
        for (const int i : std::as_const(visible_)) {
            if (matcher.indexIn(searchTextOf(i)) >= 0) {
                visible.append(i);
            }
        }
    } else if (needle_.isEmpty()) {
        // Without a needle the joined text is not touched; type and status alone decide.
        visible.reserve(entries_.size());
        for (int i = 0; i < entries_.size(); ++i) {
            if (kept(i)) {
                visible.append(i);
            }
        }
    } else {
        // One search through all the texts: the entry of a match is taken, and the search goes on
        // where the next entry's text starts.
        // Most texts hold no match and are read to their end: the first letter is looked for with the
        // vectorised search and the rest compared where it stands, faster here than the matcher's skips.
        const QStringView all(searchTexts_);
        // The needle is not empty in this branch, so it has a first character.
        const QChar first = needle_.front();
        // Gives the position of the next whole match at or after the given one, or -1. A first
        // letter whose continuation differs moves the search on by one character.
        const auto find = [&](qsizetype from) {
            qsizetype at = all.indexOf(first, from);
            while (at >= 0 && !all.sliced(at).startsWith(needle_)) {
                at = all.indexOf(first, at + 1);
            }
            return at;
        };
        qsizetype from = 0;
        while (from < all.size()) {
            const qsizetype at = find(from);
            if (at < 0) {
                break;
            }
            // The first start beyond the match belongs to the following entry, so the one before
            // it owns the match. With the starts 0, 4 and 7, a match at 5 finds 7 at index 2 and
            // so entry 1. The closing start lies beyond every possible match, so the result can be
            // read without a check for the end.
            const auto next = std::upper_bound(searchStarts_.cbegin(), searchStarts_.cend(), at);
            const int entry = static_cast<int>(next - searchStarts_.cbegin()) - 1;
            if (kept(entry)) {
                visible.append(entry);
            }
            // The rest of this entry is skipped even if its type or status was refused, so an
            // entry with several matches appears once. After the last entry this equals the text's
            // size and ends the loop.
            from = *next;
        }
    }
    visible_ = std::move(visible);
}

int DocumentHistoryModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

QVariant DocumentHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= visible_.size()) {
        return {};
    }
    const DocumentHistoryEntry& entry = entryAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return entry.documentNumber;
        case Qt::ToolTipRole:
            return entry.subtitle;
        case EntryRole:
            // The row in the filtered list, as entryAt takes it, and not the index among all
            // loaded entries.
            return index.row();
        default:
            return {};
    }
}

// Goes from a visible row to its entry. The row must be in range, and the reference holds until
// the entries are replaced.
const DocumentHistoryEntry& DocumentHistoryModel::entryAt(int row) const {
    return entries_.at(visible_.at(row));
}

// Looks through all loaded entries, including those the filter hides, so an open preview is not
// closed merely because a search leaves its document out.
bool DocumentHistoryModel::containsId(const QString& id) const {
    for (const DocumentHistoryEntry& entry : entries_) {
        if (entry.id == id) {
            return true;
        }
    }
    return false;
}

// --- delegate ------------------------------------------------------------------------------------------

DocumentHistoryCardDelegate::DocumentHistoryCardDelegate(std::shared_ptr<const AppLocalizations> l10n,
                                                         QObject* parent)
    : QStyledItemDelegate(parent), l10n_(std::move(l10n)) {}

QSize DocumentHistoryCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row has the same height, which the view's uniform item sizes depend on. The gap is
    // part of the row and stays unpainted under the card.
    return {option.rect.width(), kCardHeight + kGap};
}

void DocumentHistoryCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    // The entry is read from the model directly and not through roles, so the delegate has to sit
    // on this model; with a proxy in between the cast fails and nothing is drawn.
    const auto* model = qobject_cast<const DocumentHistoryModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    const DocumentHistoryEntry& entry = model->entryAt(index.row());
    const QWidget* view = option.widget;
    const AppTheme& theme = AppTheme::of(view);
    const ColorScheme& scheme = theme.scheme();
    const WorkflowPalette palette = WorkflowPalette::of(view);
    const AppAccent accent = documentTypeAccent(palette, entry.documentType);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the middle of the one-pixel outline on pixel centres, which keeps it
    // sharp with antialiasing on.
    const QRectF cardRect = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(cardRect, 12, 12);
    QColor fill = QColor::fromRgba(scheme.surfaceContainerLow);
    // Under the pointer the fill moves 6 percent of the way to the type's accent colour.
    if (option.state & QStyle::State_MouseOver) {
        fill = QColor::fromRgba(lerpColor(scheme.surfaceContainerLow, accent.main, 0.06));
    }
    painter->fillPath(shape, fill);
    painter->setPen(QPen(QColor::fromRgba(scheme.outlineVariant), 1));
    painter->drawPath(shape);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
        painter->drawPath(shape);
    }
    // The clip cuts the four-pixel stripe to the card's rounded corners. The inner save and
    // restore end it before the icon and texts are drawn.
    painter->save();
    painter->setClipPath(shape);
    painter->fillRect(QRectF(cardRect.left(), cardRect.top(), 4, cardRect.height()),
                      QColor::fromRgba(accent.main));
    painter->restore();

    // The type icon on its soft tile.
    const QRectF tile(cardRect.left() + 16, cardRect.center().y() - 20, 40, 40);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(accent.soft));
    painter->drawRoundedRect(tile, 10, 10);
    paintAppIcon(
        *painter,
        [&] {
            switch (entry.documentType) {
                case DocumentType::defectReport:
                    return AppIcon::document;
                case DocumentType::inspectionAct:
                    return AppIcon::factCheck;
                case DocumentType::workOrder:
                    return AppIcon::assignment;
                case DocumentType::workCompletionAct:
                    return AppIcon::checkCircle;
            }
            // Reached by a value outside the listed types; the lambda needs a result on every
            // path.
            return AppIcon::document;
        }(),
        tile.adjusted(8, 8, -8, -8), QColor::fromRgba(accent.strong));

    // The status pills at the trailing end, the agreement status under the document status.
    const AppLocalizations& l10n = *l10n_;
    QFont pillFont = option.font;
    pillFont.setPointSizeF(pillFont.pointSizeF() * 0.85);
    pillFont.setWeight(QFont::Medium);
    const QFontMetrics pillMetrics(pillFont);
    struct PillText {
        QString text;
        AppAccent accent;
    };
    QList<PillText> pills;
    pills.append({statusLabel(l10n, entry.status), documentStatusAccent(palette, entry.status)});
    if (hasText(entry.agreementStatus)) {
        // An agreement status without a chip label adds no pill, so the card then has just the one
        // for the document status.
        if (const std::optional<QString> label = agreementChipLabel(l10n, *entry.agreementStatus)) {
            pills.append({*label, agreementStatusAccent(palette, *entry.agreementStatus)});
        }
    }
    const int pillHeight = pillMetrics.height() + 6;
    // The gaps lie between the pills, hence one fewer than there are pills: two of height 20 take
    // 2 * 20 + 4 = 44, and the first starts 22 above the middle of the card.
    const int pillsHeight =
        static_cast<int>(pills.size()) * pillHeight + (static_cast<int>(pills.size()) - 1) * 4;
    double y = cardRect.center().y() - pillsHeight / 2.0;
    double pillsWidth = 0;
    painter->setFont(pillFont);
    for (const PillText& pill : pills) {
        // 10 pixels of room on either side of the text. The widest pill is remembered, because it
        // limits the texts on the left.
        const double width = pillMetrics.horizontalAdvance(pill.text) + 20;
        pillsWidth = std::max(pillsWidth, width);
        const QRectF box(cardRect.right() - 12 - width, y, width, pillHeight);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(pill.accent.soft));
        painter->drawRoundedRect(box, pillHeight / 2.0, pillHeight / 2.0);
        painter->setPen(QColor::fromRgba(pill.accent.strong));
        painter->drawText(box, Qt::AlignCenter, pill.text);
        y += pillHeight + 4;
    }

    // The number and the subtitle lines, each cut to one line.
    const double textLeft = tile.right() + 16;
    // What is left between the icon tile and the widest pill, with 12 pixels on both sides of the
    // pills. A card from 0 to 400 has its text at 72; with pills 90 wide, 400 - 12 - 90 - 12 - 72
    // = 214 remain. On a very narrow card the difference would be negative, so it stops at zero.
    const double textWidth = std::max(0.0, cardRect.right() - 12 - pillsWidth - 12 - textLeft);
    QFont titleFont = option.font;
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    const QFont& subtitleFont = option.font;
    const QFontMetrics subtitleMetrics(subtitleFont);
    const QStringList lines = entry.subtitle.split(QLatin1Char('\n'));
    // The title, a gap of 2 and all subtitle lines are centred as one block, so a card with a PDF
    // line starts its title higher than one without.
    const double block = titleMetrics.height() + 2 + lines.size() * subtitleMetrics.height();
    double top = cardRect.center().y() - block / 2;
    painter->setFont(titleFont);
    painter->setPen(QColor::fromRgba(scheme.onSurface));
    painter->drawText(
        QRectF(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(entry.documentNumber, Qt::ElideRight, static_cast<int>(textWidth)));
    top += titleMetrics.height() + 2;
    painter->setFont(subtitleFont);
    painter->setPen(QColor::fromRgba(scheme.onSurfaceVariant));
    for (const QString& line : lines) {
        painter->drawText(QRectF(textLeft, top, textWidth, subtitleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          subtitleMetrics.elidedText(line, Qt::ElideRight, static_cast<int>(textWidth)));
        top += subtitleMetrics.height();
    }
    painter->restore();
}

// --- screen --------------------------------------------------------------------------------------------

DocumentsHistoryScreen::DocumentsHistoryScreen(AppRepositories& repositories, bool embedded, QWidget* parent)
    : QWidget(parent), repositories_(repositories), embedded_(embedded), l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("documentsHistoryScreen"));
    setRetranslatable(this);
    const AppLocalizations& l10n = *l10n_;
    model_ = new DocumentHistoryModel(this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    frame_ = new QWidget(this);
    auto* column = new QVBoxLayout(frame_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    refresh_ = new QToolButton(frame_);
    refresh_->setObjectName(QStringLiteral("historyRefresh"));
    refresh_->setAutoRaise(true);
    refresh_->setIcon(
        appIconAsIcon(AppIcon::refresh, QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant)));
    refresh_->setToolTip(QKeySequence(Qt::Key_F5).toString(QKeySequence::NativeText));
    connect(refresh_, &QToolButton::clicked, this, [this] { reload(); });
    appBar_ = new TobrinAppBar(l10n.text(QStringLiteral("history")), QStringLiteral("/dashboard"), {refresh_},
                               !embedded_, !embedded_, frame_);
    column->addWidget(appBar_);
    auto* reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works while the focus is in this screen or one of its children, so it does not answer for
    // other parts of the same window.
    reloadKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadKey, &QShortcut::activated, this, [this] { reload(); });

    // Filters.
    filters_ = new QWidget(frame_);
    auto* filterColumn = new QVBoxLayout(filters_);
    filterColumn->setContentsMargins(16, 16, 16, 16);
    filterColumn->setSpacing(8);
    search_ = new FormTextField(l10n.text(QStringLiteral("searchDocuments")), 1, filters_);
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->applyConfig(
        TobrinTextInputConfig::forProfile(TobrinTextInputProfile::search, false, TextInputAction::search));
    search_->lineEdit()->addAction(
        appIconAsIcon(AppIcon::search, QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant)),
        QLineEdit::LeadingPosition);
    clear_ = new QToolButton(search_);
    clear_->setObjectName(QStringLiteral("historySearchClear"));
    clear_->setAutoRaise(true);
    clear_->setToolTip(l10n.text(QStringLiteral("resetFilters")));
    clear_->setIcon(
        appIconAsIcon(AppIcon::close, QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant)));
    clear_->hide();
    connect(clear_, &QToolButton::clicked, this, [this] { resetFilters(); });
    search_->setTrailingWidget(clear_);
    connect(search_->lineEdit(), &QLineEdit::textChanged, this, [this] { applyFilters(); });
    connect(search_->lineEdit(), &QLineEdit::returnPressed, this, [this] { applyFilters(); });
    filterColumn->addWidget(search_);

    typeBox_ = new DropDownBox(filters_);
    typeBox_->setObjectName(QStringLiteral("historyTypeFilter"));
    typeBox_->setAccessibleName(l10n.text(QStringLiteral("document")));
    typeBox_->setToolTip(l10n.text(QStringLiteral("document")));
    // The entry for all types is added without data, and applyFilters reads missing data as no
    // filter. The same holds for the first status below.
    typeBox_->addItem(l10n.text(QStringLiteral("allTypes")));
    for (DocumentType type : kAllDocumentTypes) {
        // The enum value travels as an int in the item data; applyFilters and retranslate turn it
        // back.
        typeBox_->addItem(typeFilterLabel(l10n, type), static_cast<int>(type));
    }
    statusBox_ = new DropDownBox(filters_);
    statusBox_->setObjectName(QStringLiteral("historyStatusFilter"));
    statusBox_->setAccessibleName(l10n.text(QStringLiteral("status")));
    statusBox_->setToolTip(l10n.text(QStringLiteral("status")));
    statusBox_->addItem(l10n.text(QStringLiteral("allStatuses")));
    for (DocumentStatus status : kAllDocumentStatuses) {
        statusBox_->addItem(statusLabel(l10n, status), static_cast<int>(status));
    }
    // The boxes are connected after they are filled, because adding the first item already changes
    // the current index and would start a filter run. Their width follows a minimum of 8
    // characters and not the longest entry, so they can shrink with the column.
    for (QComboBox* box : {typeBox_, statusBox_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(8);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        box->setItemDelegate(new QStyledItemDelegate(box));
        connect(box, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    }
    typeField_ = labelledField(typeLabel_, l10n.text(QStringLiteral("document")), typeBox_, filters_);
    statusField_ = labelledField(statusLabel_, l10n.text(QStringLiteral("status")), statusBox_, filters_);
    dropdowns_ = new QGridLayout();
    dropdowns_->setSpacing(8);
    filterColumn->addLayout(dropdowns_);
    reset_ = new QPushButton(l10n.text(QStringLiteral("resetFilters")), filters_);
    reset_->setObjectName(QStringLiteral("historyResetFilters"));
    reset_->setProperty("variant", QStringLiteral("text"));
    reset_->setIcon(appIconAsIcon(AppIcon::close, QColor::fromRgba(AppTheme::of(this).scheme().primary)));
    connect(reset_, &QPushButton::clicked, this, [this] { resetFilters(); });
    filterColumn->addWidget(reset_, 0, Qt::AlignRight);
    column->addWidget(filters_);
    // Places the two fields in the still empty grid. The split is not decided yet at this point;
    // later resizes arrange them again for the real width.
    arrangeFilters();

    // The list area: a spinner until the first load, then the cards or the empty state.
    area_ = new QStackedWidget(frame_);
    spinner_ = new QWidget(area_);
    (new QVBoxLayout(spinner_))->addWidget(new BusyIndicator(36, spinner_), 1, Qt::AlignCenter);
    // The first page added is the current one, so the spinner shows until a load brings the list
    // or the empty state.
    area_->addWidget(spinner_);
    auto* listPage = new QWidget(area_);
    auto* listMargins = new QVBoxLayout(listPage);
    listMargins->setContentsMargins(16, 0, 16, 16);
    list_ = new QListView(listPage);
    listMargins->addWidget(list_);
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setModel(model_);
    delegate_ = new DocumentHistoryCardDelegate(l10n_, list_);
    list_->setItemDelegate(delegate_);
    // Lets the view use one row's size for all and not ask for each, which matters in a long
    // history.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Hover needs mouse moves without a pressed button; the delegate tints the card by it.
    list_->setMouseTracking(true);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { activateRow(index.row()); });
    connect(list_, &QListView::activated, this,
            [this](const QModelIndex& index) { activateRow(index.row()); });
    area_->addWidget(listPage);
    emptyHolder_ = new QWidget(area_);
    // The layout is there from the start because showList adds the empty state to it.
    new QVBoxLayout(emptyHolder_);
    area_->addWidget(emptyHolder_);
    column->addWidget(area_, 1);
    row->addWidget(frame_);

    divider_ = new QWidget(this);
    divider_->setFixedWidth(1);
    divider_->setStyleSheet(QStringLiteral("background: %1;")
                                .arg(QColor::fromRgba(AppTheme::of(this).scheme().outlineVariant).name()));
    row->addWidget(divider_);
    detail_ = new QWidget(this);
    detail_->setObjectName(QStringLiteral("historyDetail"));
    auto* detailColumn = new QVBoxLayout(detail_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    hint_ = new QLabel(l10n.text(QStringLiteral("selectDocumentHint")), detail_);
    hint_->setObjectName(QStringLiteral("selectDocumentHint"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setProperty("variantText", true);
    detailColumn->addWidget(hint_, 1);
    row->addWidget(detail_, 1);
    // Rows applied from another device raise the local data revision: the list reads them again.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] { reload(); });
    // Shown again (after a document was created, changed or deleted elsewhere): the filters stay.
    Router::setShownAgainHook(this, [this] { reload(); });
    // Must come after the frame, divider, detail area and hint are made, as it sizes or shows each
    // of them.
    arrangeSplit();
    reload();
}

// Reads the history on a worker and exchanges the list when it is ready. Several calls may
// overlap; the result of the latest one counts.
void DocumentsHistoryScreen::reload() {
    const int serial = ++loadSerial_;
    // The worker gets the repositories and its own share of the texts, not the screen. A language
    // change during the load can thus replace l10n_ without pulling the old texts away from it.
    const AppRepositories* repos = &repositories_;
    const std::shared_ptr<const AppLocalizations> l10n = l10n_;
    BackgroundTask::run<DocumentHistoryList>(
        this,
        [repos, l10n] {
            // Packing also happens on the worker, so the model just has to take the list over and
            // filter it.
            return DocumentHistoryList::pack(
                loadDocumentHistory(repos->documents(), repos->displayNames(), *l10n,
                                    repos->clock().utcOffsetMinutes()));
        },
        [this, serial](DocumentHistoryList entries) {
            // Only the last load started is shown; the list on screen stays until it arrives.
            if (serial != loadSerial_) {
                // A newer load is under way and will bring its own result.
                return;
            }
            // Counts loads that ended, failed ones included; overtaken ones are left out.
            ++loads_;
            loaded_ = true;
            // The list keeps its place and its current document across loads.
            const QModelIndex current = list_->currentIndex();
            // The id is copied before the model is reset, since the reset makes the index invalid
            // and the document may have another row afterwards.
            const QString currentId = current.isValid() ? model_->entryAt(current.row()).id : QString();
            const int scrolled = list_->verticalScrollBar()->value();
            model_->setList(std::move(entries));
            showList();
            // If the document is gone or hidden by the filter, no row becomes current. NoUpdate
            // moves the current index without touching the selection.
            if (!currentId.isEmpty()) {
                for (int row = 0; row < model_->rowCount(); ++row) {
                    if (model_->entryAt(row).id == currentId) {
                        list_->selectionModel()->setCurrentIndex(model_->index(row),
                                                                 QItemSelectionModel::NoUpdate);
                        break;
                    }
                }
            }
            // The layout has to be done first: the scroll bar cuts a value to its range, and right
            // after the reset that range does not fit the new rows yet.
            list_->doItemsLayout();
            list_->verticalScrollBar()->setValue(scrolled);
        },
        [this, serial](std::exception_ptr error) {
            if (serial != loadSerial_) {
                return;
            }
            ++loads_;
            qWarning().noquote() << "Document history could not be loaded:" << errorText(error);
            // With this cleared, changing a filter does not bring the old list back over the
            // spinner; a later load that succeeds does.
            loaded_ = false;
            area_->setCurrentWidget(spinner_);
        });
}

void DocumentsHistoryScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void DocumentsHistoryScreen::retranslate() {
    // Has to come before any text is read, since it brings l10n_ up to date; without a change
    // nothing is rebuilt and no load is started.
    if (!takeChangedLocalizations(this, l10n_)) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    appBar_->setTitle(l10n.text(QStringLiteral("history")));
    search_->setLabel(l10n.text(QStringLiteral("searchDocuments")));
    clear_->setToolTip(l10n.text(QStringLiteral("resetFilters")));
    typeLabel_->setText(l10n.text(QStringLiteral("document")));
    statusLabel_->setText(l10n.text(QStringLiteral("status")));
    typeBox_->setAccessibleName(l10n.text(QStringLiteral("document")));
    typeBox_->setToolTip(l10n.text(QStringLiteral("document")));
    typeBox_->setItemText(0, l10n.text(QStringLiteral("allTypes")));
    statusBox_->setAccessibleName(l10n.text(QStringLiteral("status")));
    statusBox_->setToolTip(l10n.text(QStringLiteral("status")));
    statusBox_->setItemText(0, l10n.text(QStringLiteral("allStatuses")));
    // Starts at 1 because the first item, for all types, has no enum value and was set above.
    // Changing the text alone keeps each item's data and the chosen index, so the filter stays as
    // it is.
    for (int index = 1; index < typeBox_->count(); ++index) {
        typeBox_->setItemText(
            index, typeFilterLabel(l10n, static_cast<DocumentType>(typeBox_->itemData(index).toInt())));
    }
    for (int index = 1; index < statusBox_->count(); ++index) {
        statusBox_->setItemText(
            index, statusLabel(l10n, static_cast<DocumentStatus>(statusBox_->itemData(index).toInt())));
    }
    reset_->setText(l10n.text(QStringLiteral("resetFilters")));
    hint_->setText(l10n.text(QStringLiteral("selectDocumentHint")));
    // The delegate holds its own pointer to the texts and paints the status pills with it, so it
    // needs the new one and a repaint.
    delegate_->setLocalizations(l10n_);
    list_->viewport()->update();
    // The empty state gets its texts when it is made, so it is made anew.
    if (loaded_ && area_->currentWidget() == emptyHolder_) {
        showList();
    }
    // The cards' texts and the search texts are made in the language of the load.
    reload();
}

void DocumentsHistoryScreen::applyFilters() {
    const QString text = search_->lineEdit()->text();
    // Spaces alone do not bring up the clear button.
    clear_->setVisible(!text.trimmed().isEmpty());
    const QVariant type = typeBox_->currentData();
    const QVariant status = statusBox_->currentData();
    model_->setFilter(
        text, type.isValid() ? std::optional(static_cast<DocumentType>(type.toInt())) : std::nullopt,
        status.isValid() ? std::optional(static_cast<DocumentStatus>(status.toInt())) : std::nullopt);
    // Before the first load the filter is just stored, and setList applies it to the entries when
    // they arrive. Showing the list here would replace the spinner with an empty state.
    if (loaded_) {
        showList();
    }
}

void DocumentsHistoryScreen::resetFilters() {
    // Each of the three changes would otherwise run the filter by itself, with the others still at
    // their old values. Blocked, they lead to the single run at the end.
    const QSignalBlocker blockSearch(search_->lineEdit());
    const QSignalBlocker blockType(typeBox_);
    const QSignalBlocker blockStatus(statusBox_);
    search_->lineEdit()->clear();
    typeBox_->setCurrentIndex(0);
    statusBox_->setCurrentIndex(0);
    applyFilters();
}

// Chooses between the cards and an empty state after the rows have changed, and then checks that
// the selected document still exists.
void DocumentsHistoryScreen::showList() {
    if (model_->rowCount() > 0) {
        // The stack holds the page with the margins, not the list itself, hence the parent.
        area_->setCurrentWidget(list_->parentWidget());
    } else {
        const AppLocalizations& l10n = *l10n_;
        // No visible row although entries are loaded means that the filter hides them all. The
        // offer is then to reset it, and otherwise to create a document.
        const bool filtered = model_->loadedCount() > 0;
        if (empty_ != nullptr) {
            // Deleted later and not at once: its own button may have led here through
            // resetFilters, and its handler is still running.
            empty_->deleteLater();
        }
        if (filtered) {
            empty_ = new EmptyState(
                AppIcon::searchOff, l10n.text(QStringLiteral("historyFilteredEmpty")),
                l10n.text(QStringLiteral("resetFilters")), [this] { resetFilters(); }, emptyHolder_);
        } else {
            QPointer<QWidget> self(this);
            empty_ = new EmptyState(
                AppIcon::receiptLong,
                l10n.text(QStringLiteral("historyEmptyTitle")) + QLatin1Char('\n') +
                    l10n.text(QStringLiteral("historyEmptyHint")),
                l10n.text(QStringLiteral("createDocument")),
                [this] {
                    if (Router* router = Router::of(this)) {
                        router->push(QStringLiteral("/documents/new"));
                    }
                },
                emptyHolder_);
        }
        empty_->setObjectName(filtered ? QStringLiteral("historyFilteredEmpty")
                                       : QStringLiteral("historyEmpty"));
        emptyHolder_->layout()->addWidget(empty_);
        area_->setCurrentWidget(emptyHolder_);
    }
    // The split view lets go of a document that left the list.
    if (selectedId_ && !model_->containsId(*selectedId_)) {
        // Filtering alone does not lead here, as the check covers hidden entries too.
        selectedId_.reset();
        showSelection();
    }
}

void DocumentsHistoryScreen::activateRow(int row) {
    // Also turns away the row -1 of an invalid index.
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    const QString id = model_->entryAt(row).id;
    // In the split view the choice is shown beside the list; otherwise the preview opens as a
    // route of its own.
    if (split_) {
        selectedId_ = id;
        showSelection();
    } else if (Router* router = Router::of(this)) {
        router->push(QStringLiteral("/documents/") + id + QStringLiteral("/preview?source=history"));
    }
}

// Brings the preview in line with the selection and the split. It can be called after any change
// of either and does nothing if the right preview is already there.
void DocumentsHistoryScreen::showSelection() {
    const QString shown = preview_ != nullptr ? preview_->documentId() : QString();
    // Outside the split view nothing is wanted here, but the selected id is kept, so the preview
    // comes back when the window grows again.
    const QString wanted = split_ && selectedId_ ? *selectedId_ : QString();
    // The second condition tells a missing preview from one whose id is empty, which the
    // comparison of the ids alone would treat as equal.
    if (shown == wanted && (preview_ != nullptr) == !wanted.isEmpty()) {
        return;
    }
    if (preview_ != nullptr) {
        // Hidden at once because the deletion waits for the event loop. It has to wait, since the
        // preview's own dismiss signal can lead here.
        preview_->hide();
        preview_->deleteLater();
        preview_ = nullptr;
    }
    if (!wanted.isEmpty()) {
        // A fresh preview for every chosen document.
        preview_ =
            new DraftPreviewScreen(repositories_, wanted, QStringLiteral("history"), true, {}, detail_);
        // A dismissed preview clears the selection first, so that the reload does not find it and
        // the hint returns right away.
        connect(preview_, &DraftPreviewScreen::dismissRequested, this, [this] {
            selectedId_.reset();
            showSelection();
            reload();
        });
        detail_->layout()->addWidget(preview_);
    }
    // The hint fills the detail area whenever no preview does.
    hint_->setVisible(preview_ == nullptr);
}

void DocumentsHistoryScreen::arrangeFilters() {
    // The room the filters get: the list column, or the whole screen, less the margins.
    const int available = (split_ ? kListColumnWidth : width()) - 32;
    const bool stack = available < kStackBelow;
    // The count makes the first call go through while the grid is empty, even if the wanted
    // arrangement equals the flag's initial value.
    if (stack == stacked_ && dropdowns_->count() == 2) {
        return;
    }
    stacked_ = stack;
    // Both fields leave the grid before they are placed again, so neither is held in two cells. On
    // the first call they are not in it yet, and removing them has no effect.
    dropdowns_->removeWidget(typeField_);
    dropdowns_->removeWidget(statusField_);
    dropdowns_->addWidget(typeField_, 0, 0);
    dropdowns_->addWidget(statusField_, stack ? 1 : 0, stack ? 0 : 1);
    dropdowns_->setColumnStretch(0, 1);
    // When stacked, the second column is empty and must not claim half of the width.
    dropdowns_->setColumnStretch(1, stack ? 0 : 1);
}

void DocumentsHistoryScreen::arrangeSplit() {
    // Stored first, as showSelection below and the width calculation for the filters read it.
    split_ = layoutSizeOf(this) == LayoutSize::expanded;
    if (split_) {
        frame_->setFixedWidth(kListColumnWidth);
    } else {
        // A fixed width sets both the minimum and the maximum, so both have to be lifted for the
        // list to fill the screen again.
        frame_->setMinimumWidth(0);
        frame_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    divider_->setVisible(split_);
    detail_->setVisible(split_);
    // Leaving the split view removes the preview; entering it brings back the one for the kept
    // selection.
    showSelection();
}

void DocumentsHistoryScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool split = layoutSizeOf(this) == LayoutSize::expanded;
    // The split is rearranged on a change of layout class and not at every step of a resize.
    if (split != split_) {
        arrangeSplit();
    }
    // Comes after the split, whose flag decides which width the filters can use. It returns early
    // while the arrangement stays the same.
    arrangeFilters();
}

}  // namespace tobrin
