/*
 * Puts the save question in front of leaving an editor and acts on the answer. The handler
 * installed on the app bar first asks `unsaved`, opens the dialog only if that is true, then
 * stays, goes back or hands over to the save callback.
 */
#include "core/widgets/leave_question.h"

#include <QPointer>

#include "core/l10n/app_localizations.h"
#include "core/widgets/tobrin_app_bar.h"
#include "platform/dialogs/dialogs.h"

namespace tobrin {

LeaveAnswer askBeforeLeaving(QWidget* screen) {
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(screen);
    // The result is an index into the button list: 0 cancel, 1 discard, 2 save. Both 0 and no
    // answer fall through to stay.
    const std::optional<int> choice = Dialogs::choose(
        screen, l10n->text(QStringLiteral("saveBeforeExit")), QString(),
        {l10n->text(QStringLiteral("cancel")), l10n->text(QStringLiteral("discardChanges")),
         l10n->text(QStringLiteral("saveAndExit"))},
        2);
    if (choice == 1) {
        return LeaveAnswer::discard;
    }
    if (choice == 2) {
        return LeaveAnswer::save;
    }
    return LeaveAnswer::stay;
}

void askBeforeLeavingWithInput(TobrinAppBar* bar, std::function<bool()> unsaved,
                               std::function<void()> saveAndLeave) {
    QPointer<TobrinAppBar> guarded(bar);
    bar->setBackHandler([guarded, unsaved = std::move(unsaved), saveAndLeave = std::move(saveAndLeave)] {
        if (guarded == nullptr) {
            return;
        }
        // With nothing unsaved the answer counts as discard, which goes straight back without a
        // dialog.
        const LeaveAnswer answer = unsaved() ? askBeforeLeaving(guarded) : LeaveAnswer::discard;
        if (guarded == nullptr) {
            return;  // the screen went while the question was open
        }
        switch (answer) {
            case LeaveAnswer::stay:
                return;
            case LeaveAnswer::discard:
                goBackOrFallback(guarded, guarded->fallbackLocation());
                return;
            case LeaveAnswer::save:
                saveAndLeave();
                return;
        }
    });
}

}  // namespace tobrin
