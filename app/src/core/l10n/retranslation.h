#pragma once

class QWidget;

namespace tobrin {

// Screens take their texts when they are built. On a change of language the root view installs the new
// texts and sends QEvent::LanguageChange through every widget; a page that then re-reads its own texts
// says so with setRetranslatable, and the containers of pages (the router's stack, the home shell's
// tabs) build every other page afresh in its place, so that it shows the new language too.
void setRetranslatable(QWidget* page, bool retranslatable = true);
bool isRetranslatable(const QWidget* page);

// Sends QEvent::LanguageChange, now, to every top-level widget and so to everything under them.
void broadcastLanguageChange();

}  // namespace tobrin
