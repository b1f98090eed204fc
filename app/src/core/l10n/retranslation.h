#pragma once

#include <functional>
#include <memory>

#include <QString>

class QScrollArea;
class QWidget;

namespace tobrin {

class AppLocalizations;

// Screens take their texts when they are built. On a change of language the root view installs the new
// texts and sends QEvent::LanguageChange through every widget; a page that then re-reads its own texts
// says so with setRetranslatable, and the containers of pages (the router's stack, the home shell's
// tabs) build every other page afresh in its place, so that it shows the new language too.
void setRetranslatable(QWidget* page, bool retranslatable = true);
bool isRetranslatable(const QWidget* page);

// Sends QEvent::LanguageChange, now, to every top-level widget and so to everything under them.
void broadcastLanguageChange();

// For a page that re-reads its texts: true when the localisations in effect at `page` are no longer
// `held`, which then takes them. A change of language can reach a page more than once (Qt's own
// translators send the event too); the page re-reads its texts once.
bool takeChangedLocalizations(const QWidget* page, std::shared_ptr<const AppLocalizations>& held);

// Replaces the contents of `area` with what `rebuild` puts there and scrolls back to where it was.
void rebuildKeepingScroll(QScrollArea* area, const std::function<void()>& rebuild);
// The same for rows that changed under a page: the control of `page` that had the keyboard focus has it
// again in what was built, found by its object name.
void rebuildKeepingPlace(QWidget* page, QScrollArea* area, const std::function<void()>& rebuild);
// The object name of the control of `page` that has the keyboard focus (empty when none has), and the
// way back to it in a page built again.
QString focusedChildName(const QWidget* page);
void refocusChild(QWidget* page, const QString& name);
// Scrolls `area`, whose contents were just built, to `vertical` once they have taken their size.
void scrollBuiltArea(QScrollArea* area, int vertical);

}  // namespace tobrin
