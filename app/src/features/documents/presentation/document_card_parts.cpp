/*
 * Builds the cards that the document screens are put together from: a header with type and number,
 * a readiness bar, and a tappable row for one block. Each card takes its data in the constructor
 * and creates its children once; none has a setter for new data, so a changed document or language
 * needs new cards. Text styles are passed on as dynamic properties, while the coloured icon
 * squares get their own style sheet. The tile knows nothing of navigation and only calls the
 * function it was given.
 */
#include "features/documents/presentation/document_card_parts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/workflow_icons.h"
#include "platform/widgets/flow_layout.h"

namespace tobrin {

namespace {

// The style is only recorded in properties, set before the label is first shown: Qt does not
// re-evaluate a style sheet's property selectors by itself when a property changes later.
QLabel* styledLabel(const QString& text, const char* style, QWidget* parent, bool variant = false) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QString::fromLatin1(style));
    if (variant) {
        label->setProperty("variantText", true);
    }
    return label;
}

// A square of `size` with rounded corners in `fill`, holding `pixmap` in its centre.
QLabel* iconSquare(const QPixmap& pixmap, QColor fill, int size, int radius, QWidget* parent) {
    auto* square = new QLabel(parent);
    square->setFixedSize(size, size);
    square->setAlignment(Qt::AlignCenter);
    square->setPixmap(pixmap);
    // HexArgb writes the alpha into the colour. The default name() would drop it, and the faint
    // tint of a block tile would turn into the full status colour.
    square->setStyleSheet(
        QStringLiteral("background: %1; border-radius: %2px;").arg(fill.name(QColor::HexArgb)).arg(radius));
    return square;
}

}  // namespace

// The mark becomes part of the returned text, so a number selected and copied from the header
// carries it too.
QString shownDocumentNumber(const AppLocalizations& l10n, const QString& number, bool provisional) {
    if (!provisional) {
        return number;
    }
    return number + QStringLiteral(" (") + l10n.text(QStringLiteral("documentNumberProvisional")) + QLatin1Char(')');
}

DocumentEditHeader::DocumentEditHeader(const AppLocalizations& l10n, const DocumentRecord& record,
                                       const QList<QWidget*>& extras, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("documentEditHeader"));
    setProperty("card", true);
    const AppAccent accent = documentTypeAccent(WorkflowPalette::of(parent), record.documentType);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(
        iconSquare(workflowPixmap(documentTypeIcon(record.documentType), QColor::fromRgba(accent.main), 24),
                   QColor::fromRgba(accent.soft), 44, 12, this));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    type_ = styledLabel(documentTitle(l10n, record.documentType), "bodySmall", this, true);
    number_ = styledLabel(shownDocumentNumber(l10n, record.documentNumber, record.numberProvisional), "titleMedium",
                          this);
    number_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(type_);
    texts->addWidget(number_);
    row->addLayout(texts, 1);
    column->addLayout(row);
    // Without extras no holder is added, as even an empty one would leave the column's 12 pixel
    // spacing under the number.
    if (!extras.isEmpty()) {
        auto* holder = new QWidget(this);
        auto* flow = new FlowLayout(holder, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        for (QWidget* extra : extras) {
            flow->addWidget(extra);
        }
        column->addWidget(holder);
    }
}

// Paints the bar from three plain fields. Setting them does not request a repaint, so they are
// filled before the first paint; a later change would also need update(). The height of 8 with a
// radius of 4 gives half-round ends.
class DocumentProgressBar::Track : public QWidget {
  public:
    explicit Track(QWidget* parent) : QWidget(parent) { setFixedHeight(8); }
    double fraction = 0;
    QRgb fill = 0;
    QRgb background = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(background));
        painter.drawRoundedRect(rect(), 4, 4);
        // Nothing is drawn over the background at zero. The clamp is needed because fraction()
        // does not limit its result: 8 of 7 gives 1.14, which would paint past the right edge. On
        // a track 280 pixels wide, 1 of 7 fills 40.
        if (fraction > 0) {
            QRectF filled = rect();
            filled.setWidth(filled.width() * std::clamp(fraction, 0.0, 1.0));
            painter.setBrush(QColor::fromRgba(fill));
            painter.drawRoundedRect(filled, 4, 4);
        }
    }
};

DocumentProgressBar::DocumentProgressBar(const AppLocalizations& l10n, int completed, int total,
                                         QWidget* parent)
    : QFrame(parent), completed_(completed), total_(total) {
    setObjectName(QStringLiteral("documentProgressBar"));
    setProperty("card", true);
    const AppTheme& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(10);
    auto* row = new QHBoxLayout();
    row->addWidget(styledLabel(l10n.text(QStringLiteral("documentReadiness")), "titleSmall", this), 1);
    value_ = styledLabel(progressText(completed, total), "bodyMedium", this, true);
    row->addWidget(value_);
    column->addLayout(row);
    track_ = new Track(this);
    track_->fraction = fraction(completed, total);
    track_->fill = barColor(completed, total, theme.scheme().primary);
    track_->background = theme.scheme().surfaceContainerHighest;
    column->addWidget(track_);
}

// The cast comes before the division; in integers 1 / 7 would be 0. A total of 0 gives 0.0 instead
// of dividing by zero.
double DocumentProgressBar::fraction(int completed, int total) {
    return total == 0 ? 0.0 : static_cast<double>(completed) / total;
}

// 2 of 7 is 28.57 and reads "2 / 7 · 29%". Rounding can reach 100 early: 299 of 300 reads 100%
// although one block is still open.
QString DocumentProgressBar::progressText(int completed, int total) {
    const long percent = std::lround(fraction(completed, total) * 100.0);
    return QStringLiteral("%1 / %2 · %3%").arg(completed).arg(total).arg(percent);
}

// Compares the counts and not the rounded percentage, so 299 of 300 keeps the primary colour. The
// test for total >= 1 keeps 0 of 0 from showing as completed.
QRgb DocumentProgressBar::barColor(int completed, int total, QRgb primary) {
    return total >= 1 && completed >= total ? kCompletedGreen : primary;
}

QString DocumentProgressBar::text() const {
    return value_->text();
}

QRgb DocumentProgressBar::currentBarColor() const {
    return track_->fill;
}

// The status reaches the user as colour and icon, and as text through the tooltip and accessible
// name of the icon. The summary is stored even when it is empty and gets no label.
BlockListTile::BlockListTile(QRgb statusColor, const QPixmap& statusIcon, const QString& statusLabel,
                             const QString& title, const QString& summary, std::function<void()> onTap,
                             QWidget* parent)
    : QFrame(parent),
      color_(statusColor),
      statusLabel_(statusLabel),
      summary_(summary),
      onTap_(std::move(onTap)) {
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets the tile be reached with Tab as well as by a click; without focus
    // keyPressEvent() would get no keys.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 12, 12);
    row->setSpacing(12);
    // Only the square behind the icon is made translucent; the pixmap arrives already drawn in the
    // full colour.
    QColor tint = QColor::fromRgba(statusColor);
    tint.setAlphaF(0.14);
    QLabel* icon = iconSquare(statusIcon, tint, 40, 11, this);
    icon->setAccessibleName(statusLabel);
    icon->setToolTip(statusLabel);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    // This stretch and the one at the end centre the texts vertically, so a title without a
    // summary lines up with the icon.
    texts->addStretch(1);
    title_ = styledLabel(title, "titleSmall", this);
    texts->addWidget(title_);
    if (!summary.isEmpty()) {
        auto* summaryLabel = styledLabel(summary, "bodySmall", this, true);
        summaryLabel->setObjectName(QStringLiteral("blockSummary"));
        summaryLabel->setWordWrap(true);
        // Room for two lines and 2 spare pixels: a line spacing of 16 gives 34. Longer wrapped
        // text is cut off there without an ellipsis.
        summaryLabel->setMaximumHeight(summaryLabel->fontMetrics().lineSpacing() * 2 + 2);
        texts->addWidget(summaryLabel);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(
        workflowPixmap(WorkflowIcon::chevronRight, QColor::fromRgba(AppTheme::of(parent).variantText()), 20));
    row->addWidget(chevron);
}

QString BlockListTile::title() const {
    return title_->text();
}

// Calling an empty std::function would throw, so a tile without an action ignores the tap.
void BlockListTile::tap() {
    if (onTap_) {
        onTap_();
    }
}

// The tap counts on release and only inside the tile, so a press can be cancelled by dragging off
// it. The action may navigate away, and nothing of the tile is touched after tap().
void BlockListTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// Keys other than Return, Enter and Space go on to the base class, which leaves them to the
// parent, for instance for scrolling.
void BlockListTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace tobrin
