/*
 * Builds a fixed page of text cards followed by buttons that lead to other pilot pages. The cards
 * come from a constant table of localization keys, which the constructor turns into labels in the
 * parent's language while it records the same texts for cardTexts(). Everything happens in the
 * constructor, so the texts stay as they were when the page was made.
 */
#include "features/pilot/presentation/tester_info_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>

#include "core/l10n/app_localizations.h"

namespace tobrin {

namespace {

// Holds localization keys, not shown texts. The initializer_list does not own its items: it refers
// to an array that lives as long as kCards because the entries are brace-initialized in place. An
// InfoCard given its items by a later assignment would be left pointing at an array that is gone.
struct InfoCard {
    const char* title;
    std::initializer_list<const char*> items;
};

const InfoCard kCards[] = {
    {"what_to_test",
     {"test_defect_report", "test_inspection_act", "test_client", "test_equipment", "test_photo", "test_pdf",
      "test_signatures", "test_history", "test_import_export", "test_backup"}},
    {"what_to_report",
     {"report_phone_model", "report_os_version", "report_steps", "report_screenshot", "report_diagnostics"}},
    {"smoke_test",
     {"smoke_launch",
      "smoke_create_org_client",
      "smoke_create_private_client",
      "smoke_create_equipment",
      "smoke_create_defect_report",
      "smoke_add_pre_defect_photo",
      "smoke_add_defect",
      "smoke_add_defect_photo",
      "smoke_add_signatures",
      "smoke_generate_pdf",
      "smoke_open_pdf",
      "smoke_share_pdf",
      "smoke_create_inspection_act",
      "smoke_add_stage",
      "smoke_add_stage_photo",
      "smoke_check_history",
      "smoke_check_search_filters",
      "smoke_import_clients",
      "smoke_import_equipment",
      "smoke_import_defect_templates",
      "smoke_create_backup",
      "smoke_export_diagnostics"}},
};

}  // namespace

TesterInfoScreen::TesterInfoScreen(QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("tester_info")), true, parent) {
    setObjectName(QStringLiteral("testerInfoScreen"));
    const auto l10n = AppLocalizations::of(parent);
    const auto text = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };
    for (const InfoCard& info : kCards) {
        auto* card = new QFrame(holder());
        card->setProperty("card", true);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(6);
        auto* title = new QLabel(text(info.title), card);
        title->setProperty("textStyle", QStringLiteral("titleMedium"));
        title->setWordWrap(true);
        column->addWidget(title);
        // The title comes first and the items follow with their "- " prefix, so the card with five
        // report items yields six strings.
        QStringList texts{title->text()};
        for (const char* item : info.items) {
            auto* line = new QLabel(QStringLiteral("- ") + text(item), card);
            line->setWordWrap(true);
            line->setProperty("textStyle", QStringLiteral("bodyMedium"));
            column->addWidget(line);
            texts.append(line->text());
        }
        cardTexts_.append(texts);
        list()->addWidget(card);
    }
    // Localization key, route, and whether the button is outlined; the order here is also the
    // order of linkButtons().
    const std::tuple<const char*, const char*, bool> links[] = {
        {"test_scenario", "/settings/test-scenario", false},
        {"send_feedback", "/settings/feedback", true},
        {"known_issues", "/settings/known-issues", true}};
    for (const auto& [key, route, outlined] : links) {
        QPushButton* link = pilotButton(text(key), outlined, holder());
        // The slot keeps its own QString, since it runs after the loop and C++17 does not let a
        // lambda capture a structured binding such as route.
        const QString location = QString::fromLatin1(route);
        connect(link, &QPushButton::clicked, this, [this, location] { pushPilotRoute(this, location); });
        links_.append(link);
        list()->addWidget(link);
    }
    // Takes up the spare height, so that the cards and buttons stay together at the top.
    list()->addStretch(1);
}

}  // namespace tobrin
