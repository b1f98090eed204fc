// Pictures of every shared component in both themes and both languages, under build/screens, for a
// person to look at.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/brand_badge.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/section_header.h"
#include "core/widgets/status_chips.h"
#include "core/widgets/tobrin_app_bar.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/pill.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"
#include "platform/widgets/toggle_switch.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

// Wraps the items, in the order given, in a holder with a flow layout of its own, so that a column
// can take them as one entry. The callers pass freshly made widgets and keep no claim on them.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> items) {
    auto* holder = new QWidget(parent);
    auto* flow = new FlowLayout(holder, 8, 8);
    for (QWidget* item : items) {
        flow->addWidget(item);
    }
    return holder;
}

// One page holding every shared component, built as a screen would build it.
void fillGallery(QWidget* page, const AppLocalizations& l10n, const AppTheme& theme) {
    // Turns a key into the text of the page's language. The text is fetched once, while the page
    // is built, so a caption made through t stays as it is; the document status chips get no text
    // from here and look up their label themselves. The lambda holds l10n by reference and must
    // not outlive this call.
    const auto t = [&l10n](const char* key) { return l10n.text(QString::fromLatin1(key)); };
    // The accents handed to the cards and pills below come from this palette, so theme has to be
    // the one already applied to the page, or the two would disagree in the picture.
    const AppColors colors = theme.palette();
    auto* column = new QVBoxLayout(page);
    // No margin here, so the title bars reach both edges; the body sets its own margin of 16 for
    // the rest.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* action = new QToolButton();
    // The icon is given its colour outright, as a value of this theme's scheme.
    action->setIcon(appIconAsIcon(AppIcon::settings, QColor::fromRgba(theme.scheme().onSurface)));
    column->addWidget(new TobrinAppBar(t("preview"), QStringLiteral("/dashboard"), {action}));
    // The last argument leaves out the back button, so both forms of the bar are in the picture.
    column->addWidget(new TobrinAppBar(t("history"), QStringLiteral("/dashboard"), {}, false));

    auto* body = new QWidget();
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(16, 0, 16, 16);
    content->setSpacing(10);
    // This header has an action and a live button; the "status" header further down has a label
    // only, and its button is disabled.
    content->addWidget(new SectionHeader(t("recent"), t("allHistory"), [] {}));
    content->addWidget(new AppListCard(colors.orange, AppIcon::document, t("newDefectReport"),
                                       QStringLiteral("ДВ-2026-000014 · ООО «СеверСтройТехника»"),
                                       new AgreementStatusChip(QStringLiteral("pending")), [] {}));
    // An empty subtitle: the title stands alone on this card.
    content->addWidget(new AppListCard(colors.teal, AppIcon::document, t("newInspectionAct"), QString(),
                                       new AgreementStatusChip(QStringLiteral("approved")), [] {}));
    // A long joined title and no trailing widget. On a page 440 wide the body leaves the card 408,
    // 16 being taken on each side, and the title has to stay on one line within it.
    content->addWidget(new AppListCard(colors.blue, AppIcon::document,
                                       t("newWorkOrder") + QStringLiteral(" — ") +
                                           t("machine_type_model_article") +
                                           QStringLiteral(": экскаватор-погрузчик 4CX, гидрораспределитель"),
                                       t("work_order_main_info"), nullptr, [] {}));
    content->addWidget(new AppListCard(colors.green, AppIcon::person, t("newWorkCompletionAct"), t("client"),
                                       new AgreementStatusChip(QStringLiteral("rejected")), [] {}));
    content->addWidget(new SectionHeader(t("status"), t("resetFilters")));

    // Every kind of chip in one wrapping row. "on_hold" has no label of its own, so its chip shows
    // the stored value itself in the slate accent.
    content->addWidget(row(body, {
                                     new DocumentStatusChip(DocumentStatus::draft),
                                     new DocumentStatusChip(DocumentStatus::readyForReview),
                                     new DocumentStatusChip(DocumentStatus::pdfGenerated),
                                     new DocumentStatusChip(DocumentStatus::changedAfterPdfGeneration),
                                     new DocumentStatusChip(DocumentStatus::sent),
                                     new DocumentStatusChip(DocumentStatus::waitingForSync),
                                     new DocumentStatusChip(DocumentStatus::synced),
                                     new Pill(t("severityCritical"), colors.danger),
                                     new Pill(t("severityHigh"), colors.orange),
                                     new AgreementStatusChip(QStringLiteral("on_hold")),
                                 }));
    auto* selected = new Chip(t("allTypes"));
    // Checkable comes first: a Qt button ignores setChecked(true) while it is not checkable.
    selected->setCheckable(true);
    selected->setChecked(true);
    auto* on = new ToggleSwitch();
    on->setChecked(true);
    auto* busy = new SpinnerButton(t("generatePdf"));
    // Made busy before the page is grabbed, so the picture holds this state with its own caption.
    busy->setBusy(true, t("saving"));
    content->addWidget(row(body, {selected, new Chip(t("allStatuses")), new Chip(t("newDefectReport")),
                                  new ToggleSwitch(), on}));
    auto* segments = new SegmentedButton({t("themeLight"), t("themeDark")});
    segments->setMinimumWidth(260);
    content->addWidget(segments);
    auto* outlined = new QPushButton(t("cancel"));
    // The variant is a dynamic property and is set before the page is shown. A style sheet that
    // selects on a property does not by itself look at it again once the widget is polished, so a
    // later change would need a repolish.
    outlined->setProperty("variant", QStringLiteral("outlined"));
    auto* text = new QPushButton(t("open_diagnostics"));
    text->setProperty("variant", QStringLiteral("text"));
    content->addWidget(row(body, {new QPushButton(t("save")), outlined, text, busy}));
    auto* field = new QLineEdit();
    field->setPlaceholderText(t("searchDocuments"));
    content->addWidget(field);
    auto* brand = new QWidget();
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->addWidget(new BrandBadge());
    auto* name = new QLabel(t("app_display_name"));
    name->setProperty("textStyle", QStringLiteral("titleLarge"));
    // The stretch goes to the name, so the badge is not widened with the row.
    brandRow->addWidget(name, 1);
    content->addWidget(brand);
    content->addWidget(new EmptyState(AppIcon::inbox, t("historyEmptyHint"), t("createDocument"), [] {}));
    // The body takes the height that the two bars leave.
    column->addWidget(body, 1);
}

// Two themes by two languages give four pictures. Each is saved and read back; the Russian one of
// each theme is kept for the background check after the loops.
TEST(Screenshots, SharedComponentsInBothThemesAndLanguages) {
    QImage lightRu;
    QImage darkRu;
    for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        for (const char* code : {"ru", "en"}) {
            // A new page for each picture; being on the stack, it takes its whole gallery with it
            // at the end of the round. Theme and language go on before the gallery is filled, so
            // the components find them as they join the page.
            QWidget page;
            AppTheme::applyTo(&page, *theme);
            const auto l10n = std::make_shared<const AppLocalizations>(QLocale(QString::fromLatin1(code)));
            AppLocalizations::installOn(&page, l10n);
            fillGallery(&page, *l10n, *theme);
            page.resize(440, 1320);
            page.show();
            // Comes last, over a page that already has its size and is visible. The action is
            // empty because nothing presses it here.
            SnackBarHost::show(&page, l10n->text(QStringLiteral("contacts_unavailable")),
                               l10n->text(QStringLiteral("retry")), [] {});
            // For the dark theme in English the name is shared_components_dark_en.
            const QString name = QStringLiteral("shared_components_%1_%2")
                                     .arg(theme->isDark() ? QStringLiteral("dark") : QStringLiteral("light"),
                                          QString::fromLatin1(code));
            const QString path = test::saveScreenshot(&page, name);
            ASSERT_FALSE(path.isEmpty()) << name.toStdString();
            // The picture is loaded from the saved file, not taken from the widget, so a file that
            // was not written or cannot be read ends the test here.
            const QImage image(path);
            ASSERT_FALSE(image.isNull());
            if (QString::fromLatin1(code) == u"ru") {
                (theme->isDark() ? darkRu : lightRu) = image;
            }
        }
    }
    // The page background is the theme's.
    EXPECT_EQ(lightRu.pixel(lightRu.width() - 2, lightRu.height() - 2), AppTheme::light().pageBackground());
    // The point lies two pixels in from the bottom right corner, counted in the image's own size
    // so that a scaled grab works as well. The body's margin of 16 keeps its components away from
    // it.
    EXPECT_EQ(darkRu.pixel(darkRu.width() - 2, darkRu.height() - 2), AppTheme::dark().pageBackground());
}

}  // namespace
}  // namespace tobrin
