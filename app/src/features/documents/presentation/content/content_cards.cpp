/*
 * Builds the cards of a defect list and a stage list, and the severity pill the defect cards show.
 * ContentCardFrame paints the coloured strip and turns a click into the tap action; DefectCard and
 * StageCard fill it from top to bottom with a header and menu, a body text and a row of pills. A
 * card is laid out once, in its constructor, from a record it also copies, and nothing here
 * rebuilds it when the record changes. Severity text passes through severityLabel, severityColor
 * and severityShown, which compare it by different rules.
 */
#include "features/documents/presentation/content/content_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/presentation/list_card_parts.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/flow_layout.h"

namespace tobrin {

namespace {

QString t(const AppLocalizations& l10n, const char* key) {
    return l10n.text(QString::fromLatin1(key));
}

// A missing value and a blank one both become an empty string, so callers need just one isEmpty()
// test.
QString trimmed(const std::optional<QString>& text) {
    return text ? text->trimmed() : QString();
}

constexpr int kDotSize = 8;
constexpr int kPillHeight = 24;

QFont pillFont(const QWidget* place) {
    return AppTheme::of(place).font(TextStyle::labelMedium);
}

}  // namespace

QString severityLabel(const AppLocalizations& l10n, const QString& severity) {
    if (severity == QLatin1String("critical")) {
        return t(l10n, "severityCritical");
    }
    if (severity == QLatin1String("high")) {
        return t(l10n, "severityHigh");
    }
    if (severity == QLatin1String("medium")) {
        return t(l10n, "severityMedium");
    }
    if (severity == QLatin1String("low")) {
        return t(l10n, "severityLow");
    }
    if (severity == QLatin1String("none")) {
        return t(l10n, "severityNone");
    }
    return severity;
}

QRgb severityColor(const QWidget* place, const QString& severity) {
    const AppTheme& theme = AppTheme::of(place);
    // Lower-casing and the partial matches let free Russian text take a colour, where
    // severityLabel wants the exact value. The order decides mixed text: "средне-высокая" holds
    // both "выс" and "сред" and takes the high colour.
    const QString text = severity.toLower();
    if (text == QLatin1String("critical") || text.contains(QStringLiteral("крит"))) {
        return theme.scheme().error;
    }
    if (text == QLatin1String("high") || text.contains(QStringLiteral("выс"))) {
        return theme.palette().orange.main;
    }
    if (text == QLatin1String("medium") || text.contains(QStringLiteral("сред"))) {
        return theme.palette().warning.main;
    }
    return theme.scheme().tertiary;
}

bool severityShown(const QString& severity) {
    const QString text = severity.trimmed();
    return !text.isEmpty() && text != QLatin1String("none");
}

SeverityPill::SeverityPill(const AppLocalizations& l10n, const QString& severity, QWidget* parent)
    : QWidget(parent), severity_(severity), label_(severityLabel(l10n, severity)) {
    setObjectName(QStringLiteral("severityPill"));
    setToolTip(label_);
    // The hint is an upper limit across, so a layout may narrow the pill but not stretch it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QRgb SeverityPill::color() const {
    return severityColor(this, severity_);
}

QSize SeverityPill::sizeHint() const {
    const int text = QFontMetrics(pillFont(this)).horizontalAdvance(label_);
    // Left inset, dot, gap, text and right inset: a text 60 wide gives 10 + 8 + 6 + 60 + 12 = 96.
    // A text wider than 164 meets the limit of 200.
    return {std::min(200, 10 + kDotSize + 6 + text + 12), kPillHeight};
}

void SeverityPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from each side, so the 1-pixel outline lies inside the widget and on whole
    // pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = QColor::fromRgba(color());
    border.setAlphaF(0.55);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(color()));
    painter.drawEllipse(QRectF(10, (height() - kDotSize) / 2.0, kDotSize, kDotSize));
    painter.setPen(QColor::fromRgba(AppTheme::of(this).scheme().onSurface));
    painter.setFont(pillFont(this));
    // Starts at 24 and leaves 10 on the right, against the 12 that sizeHint reserves. A pill 96
    // wide thus offers 62 for a text of 60, which fits uncut; a narrower pill elides it.
    const QRectF text(10 + kDotSize + 6, 0, width() - (10 + kDotSize + 6) - 10, height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(pillFont(this)).elidedText(label_, Qt::ElideRight, int(text.width())));
}

ContentCardFrame::ContentCardFrame(std::function<void()> onTap, QWidget* parent)
    : QFrame(parent), onTap_(std::move(onTap)) {
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
}

void ContentCardFrame::setStripColor(QRgb color) {
    strip_ = color;
    update();
}

void ContentCardFrame::tap() {
    // Calling an empty std::function throws, so a card without a tap action ignores the click.
    if (onTap_) {
        onTap_();
    }
}

void ContentCardFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    // The clip rounds the strip's outer corners with radius 12; without it the strip would end in
    // square corners.
    painter.setClipPath(shape);
    painter.fillRect(QRectF(0, 0, kStripWidth, height()), QColor::fromRgba(strip_));
}

void ContentCardFrame::mouseReleaseEvent(QMouseEvent* event) {
    // The release position decides, so pulling the pointer off the card before letting go cancels
    // the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
    }
    QFrame::mouseReleaseEvent(event);
}

namespace {

// The common body of both cards: header row (title and extras, then the menu), text, pills.
QVBoxLayout* cardColumn(QWidget* card) {
    auto* column = new QVBoxLayout(card);
    // The strip's width is added on the left, so the content begins at 20, which is 16 clear of
    // the strip.
    column->setContentsMargins(16 + ContentCardFrame::kStripWidth, 12, 8, 12);
    column->setSpacing(8);
    return column;
}

QLabel* boldTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("titleSmall"));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

ElidedLabel* bodyText(const QString& text, QWidget* parent) {
    // At most three lines at the card's own width, cut with an ellipsis.
    auto* label = new ElidedLabel(text, parent);
    label->setObjectName(QStringLiteral("cardText"));
    label->setProperty("textStyle", QStringLiteral("titleMedium"));
    label->setWrappedLines(3);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setToolTip(text);
    return label;
}

ListCardActionsMenu* actionsMenu(const AppLocalizations& l10n, const QString& photosLabel,
                                 const ContentCardActions& actions, QWidget* parent) {
    // The callbacks are matched by position, and this order differs from that of the fields in
    // ContentCardActions. They share one type, so a swap would still compile and bind a menu entry
    // to the wrong action.
    return new ListCardActionsMenu(
        l10n, actions.canMoveUp, actions.canMoveDown, photosLabel,
        {actions.onEdit, actions.onPhotos, actions.onMoveUp, actions.onMoveDown, actions.onDelete}, parent);
}

}  // namespace

// The base class gets a copy of onTap, so actions is still whole when the menu takes its
// callbacks. The index counts from 0 and appears in the title as index + 1.
DefectCard::DefectCard(const AppLocalizations& l10n, const Defect& defect, int index, qint64 photoCount,
                       ContentCardActions actions, QWidget* parent)
    : ContentCardFrame(actions.onTap, parent), defect_(defect) {
    setObjectName(QStringLiteral("defectCard"));
    const QString severity = trimmed(defect.severity);
    // A blank or "none" severity gets the neutral outline colour, matching the pill left out
    // below.
    setStripColor(severityShown(severity) ? severityColor(parent, severity)
                                          : AppTheme::of(parent).scheme().outlineVariant);
    QVBoxLayout* column = cardColumn(this);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    auto* flowBox = new QWidget(header);
    auto* flow = new FlowLayout(flowBox, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    title_ =
        boldTitle(fillPlaceholder(t(l10n, "defect_number"), QStringLiteral("{number}"), index + 1), flowBox);
    flow->addWidget(title_);
    const QString category = trimmed(defect.category);
    auto* categoryPill = new ListCardPill(category.isEmpty() ? t(l10n, "no_category") : category,
                                          WorkflowIcon::tag, false, flowBox);
    categoryPill->setObjectName(QStringLiteral("categoryPill"));
    flow->addWidget(categoryPill);
    // pills_ holds the category first, then the photo count and the markers; the severity pill is
    // left out and is reached through severityPill().
    pills_.append(categoryPill);
    if (severityShown(severity)) {
        // Stays null when the severity is not shown, so users of severityPill() must test it.
        severity_ = new SeverityPill(l10n, severity, flowBox);
        flow->addWidget(severity_);
    }
    // The stretch gives the wrapping title and pills the width the menu leaves; the menu stays at
    // the top when they need several lines.
    headerRow->addWidget(flowBox, 1);
    menu_ = actionsMenu(l10n, t(l10n, "defectPhotos"), actions, header);
    headerRow->addWidget(menu_, 0, Qt::AlignTop);
    column->addWidget(header);

    const QString description = defect.description.trimmed();
    text_ = bodyText(description.isEmpty() ? t(l10n, "not_filled") : description, this);
    column->addWidget(text_);

    auto* pillBox = new QWidget(this);
    auto* pillFlow = new FlowLayout(pillBox, 8, 6);
    pillFlow->setContentsMargins(0, 0, 0, 0);
    auto* count = new ListCardPill(
        fillPlaceholder(t(l10n, "defect_photos_count"), QStringLiteral("{count}"), photoCount),
        WorkflowIcon::camera, photoCount == 0, pillBox);
    count->setObjectName(QStringLiteral("photoCountPill"));
    pillFlow->addWidget(count);
    pills_.append(count);
    // Only the presence of a comment is marked, not its text; a blank one counts as missing.
    if (!trimmed(defect.comment).isEmpty()) {
        pills_.append(new ListCardPill(t(l10n, "comment"), WorkflowIcon::comment, false, pillBox));
        pillFlow->addWidget(pills_.last());
    }
    if (!trimmed(defect.recommendation).isEmpty()) {
        pills_.append(new ListCardPill(t(l10n, "recommendation"), WorkflowIcon::check, false, pillBox));
        pillFlow->addWidget(pills_.last());
    }
    column->addWidget(pillBox);
}

// Follows DefectCard's layout without category and severity, so here the photo count is the first
// entry of pills_.
StageCard::StageCard(const AppLocalizations& l10n, const InspectionStage& stage, int index, qint64 photoCount,
                     ContentCardActions actions, QWidget* parent)
    : ContentCardFrame(actions.onTap, parent), stage_(stage) {
    setObjectName(QStringLiteral("stageCard"));
    setStripColor(AppTheme::of(parent).palette().teal.main);
    QVBoxLayout* column = cardColumn(this);
    // A bare layout is enough here: the title is a single label, so no pills have to wrap beside
    // the menu.
    auto* headerRow = new QHBoxLayout();
    headerRow->setSpacing(8);
    title_ = boldTitle(fillPlaceholder(t(l10n, "stage_number"), QStringLiteral("{number}"), index + 1), this);
    headerRow->addWidget(title_, 1);
    menu_ = actionsMenu(l10n, t(l10n, "stagePhotos"), actions, this);
    headerRow->addWidget(menu_);
    column->addLayout(headerRow);

    // The stage's own title goes into the body text; title_ holds the numbered heading.
    const QString title = stage.title.trimmed();
    text_ = bodyText(title.isEmpty() ? t(l10n, "not_filled") : title, this);
    column->addWidget(text_);

    auto* pillBox = new QWidget(this);
    auto* pillFlow = new FlowLayout(pillBox, 8, 6);
    pillFlow->setContentsMargins(0, 0, 0, 0);
    auto* count =
        new ListCardPill(fillPlaceholder(t(l10n, "photoCount"), QStringLiteral("{count}"), photoCount),
                         WorkflowIcon::camera, photoCount == 0, pillBox);
    count->setObjectName(QStringLiteral("photoCountPill"));
    pillFlow->addWidget(count);
    pills_.append(count);
    if (!trimmed(stage.comment).isEmpty()) {
        pills_.append(new ListCardPill(t(l10n, "comment"), WorkflowIcon::comment, false, pillBox));
        pillFlow->addWidget(pills_.last());
    }
    // The conclusion marker takes the place the recommendation has on a defect card, with the same
    // icon.
    if (!trimmed(stage.conclusion).isEmpty()) {
        pills_.append(new ListCardPill(t(l10n, "stageConclusion"), WorkflowIcon::check, false, pillBox));
        pillFlow->addWidget(pills_.last());
    }
    column->addWidget(pillBox);
}

}  // namespace tobrin
