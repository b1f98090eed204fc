/*
 * Supplies what the account screens share: tinted and titled cards, button and label factories,
 * message helpers, and the dialogs about unsent and set-aside work. The dialog flows ask first,
 * then start a controller request tied to the screen, and hand control back through an `after`
 * callback once the outcome has been reported. A dialog holds its caller while the rest of the
 * application runs on, so a screen may be gone when the answer comes. Texts are looked up when
 * they are needed, so a message shown after a request uses the language in effect by then.
 */
#include "features/sync/presentation/account_screen_parts.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDebug>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantMap>
#include <algorithm>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_api_client.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace {

struct TintColors {
    QRgb fill;
    QRgb text;
};

// Fill and text come from the same pair of the scheme, so the text colour is the one meant for
// that background. A new tint needs a case here, or it falls through to the plain surface pair.
TintColors colorsOf(TintedCard::Tint tint, const ColorScheme& s) {
    switch (tint) {
        case TintedCard::Tint::primary:
            return {s.primaryContainer, s.onPrimaryContainer};
        case TintedCard::Tint::secondary:
            return {s.secondaryContainer, s.onSecondaryContainer};
        case TintedCard::Tint::error:
            return {s.errorContainer, s.onErrorContainer};
    }
    return {s.surface, s.onSurface};
}

}  // namespace

TintedCard::TintedCard(Tint tint, QWidget* parent) : QFrame(parent), tint_(tint) {
    setObjectName(QStringLiteral("tintedCard"));
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(16, 14, 16, 14);
    body_->setSpacing(8);
    restyle();
}

// Worked out afresh on each call, so it follows the theme in effect now and not the one the card
// was built under.
QRgb TintedCard::fillColor() const {
    return colorsOf(tint_, AppTheme::of(this).scheme()).fill;
}

// The selectors are tied to the object name given in the constructor: under another name the card
// loses its fill and its label colour. Naming the card also keeps the frame rule off other frames
// placed inside it.
void TintedCard::restyle() {
    const TintColors colors = colorsOf(tint_, AppTheme::of(this).scheme());
    const QString sheet = QStringLiteral(
                              "QFrame#tintedCard { background: %1; border: none; border-radius: 14px; }"
                              "QFrame#tintedCard QLabel { color: %2; background: transparent; }")
                              .arg(cssColor(colors.fill), cssColor(colors.text));
    // A new sheet sends a style change of its own, which finds the sheet in place.
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }
}

// A new parent matters because the theme is looked up from the card's own place. The comparison in
// restyle is what ends the loop: without it each style change would set a sheet and so raise the
// next one.
void TintedCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::StyleChange) {
        restyle();
    }
}

// The title and the line go into body_ first, so widgets added to it later stand below them. The
// line's label is added even when its text is empty.
SectionCard::SectionCard(const QString& title, const QString& line, QWidget* parent) : QFrame(parent) {
    setProperty("card", true);
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(16, 16, 16, 16);
    body_->setSpacing(10);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("sectionCardTitle"));
    title_->setProperty("textStyle", QStringLiteral("titleMedium"));
    title_->setWordWrap(true);
    body_->addWidget(title_);
    line_ = accountText(line, this, true);
    line_->setObjectName(QStringLiteral("sectionCardLine"));
    body_->addWidget(line_);
}

SpinnerButton* accountButton(const QString& label, AccountButtonStyle style, QWidget* parent,
                             bool spinnerOnly) {
    auto* button = new SpinnerButton(label, parent);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setSpinnerOnly(spinnerOnly);
    if (spinnerOnly) {
        button->setSpinnerSize(20, 2);
    } else {
        button->setSpinnerSize(18, 2);
    }
    // The variant is set while the button is new. Qt style sheets read such a property when the
    // widget is polished, so changing it on a visible button would need a repolish. The filled
    // style sets no variant and keeps the look of a plain button.
    switch (style) {
        case AccountButtonStyle::filled:
            break;
        case AccountButtonStyle::tonal:
            applyTonalStyle(button);
            break;
        case AccountButtonStyle::outlined:
            button->setProperty("variant", QStringLiteral("outlined"));
            break;
        case AccountButtonStyle::text:
            button->setProperty("variant", QStringLiteral("text"));
            break;
    }
    return button;
}

// The colours are written into the sheet as fixed values from the current theme, so the sheet does
// not follow a later theme change until this is called again. A repeated call with unchanged
// colours leaves the button alone.
void applyTonalStyle(SpinnerButton* button) {
    const ColorScheme& s = AppTheme::of(button).scheme();
    button->setProperty("variant", QStringLiteral("tonal"));
    const QString sheet = QStringLiteral(
                              "QPushButton { background: %1; color: %2; }"
                              "QPushButton:hover { background: %3; }"
                              "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(cssColor(s.secondaryContainer), cssColor(s.onSecondaryContainer),
                                   cssColor(s.secondaryContainer, 0.85), cssColor(s.onSurface, 0.12),
                                   cssColor(s.onSurface, 0.38));
    if (button->styleSheet() != sheet) {
        button->setStyleSheet(sheet);
    }
}

QLabel* accountText(const QString& text, QWidget* parent, bool muted, bool small) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps names, addresses and error texts literal: a "<b>" in them is shown as typed
    // and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textStyle", small ? QStringLiteral("bodySmall") : QStringLiteral("bodyMedium"));
    if (muted) {
        label->setProperty("variantText", true);
    }
    return label;
}

// A screen counts as hidden only after an explicit show or hide that left it hidden. One that was
// just built and not yet shown passes, although isHidden() is already true for it, and so does one
// whose parent is hidden.
bool isScreenShown(const QWidget* screen) {
    return screen != nullptr &&
           !(screen->testAttribute(Qt::WA_WState_ExplicitShowHide) && screen->isHidden());
}

void addMessageBar(QWidget* screen) {
    new SnackBarHost(screen);  // owned by the screen
}

// Call this before disabling a button: Qt passes the focus of a disabled widget on to the next one
// in the tab order, which could put the cursor into a field unasked. A focused text field is left
// as it is.
void releaseButtonFocus(QWidget* screen) {
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && screen->isAncestorOf(focused) &&
        qobject_cast<QAbstractButton*>(focused) != nullptr) {
        focused->clearFocus();
    }
}

void showAccountMessage(QWidget* screen, const QString& text) {
    if (screen != nullptr) {
        SnackBarHost::show(screen, text);
    }
}

namespace {

// The texts in effect at `screen`, else the application's.
std::shared_ptr<const AppLocalizations> textsAt(const QWidget* screen) {
    std::shared_ptr<const AppLocalizations> texts = screen != nullptr ? AppLocalizations::find(screen) : nullptr;
    return texts != nullptr ? texts : AppLocalizations::currentOrDefault();
}

}  // namespace

UnsentWorkWayOut chooseUnsentWorkWayOut(QWidget* screen, const DeviceHasUnsentWork& error) {
    // Holding the shared pointer keeps these texts alive while the dialog is open, even if the
    // language is switched meanwhile.
    const std::shared_ptr<const AppLocalizations> texts = textsAt(screen);
    const auto text = [&texts](const char* key) { return texts->text(QLatin1String(key)); };
    // Another organisation's rows are named by its name where the device knows it, never by its id.
    const char* whose = !error.ofOrganisation()         ? "unsentWorkLeftByUser"
                        : error.ownerEmail().isEmpty() ? "unsentWorkLeftByOtherOrganisation"
                                                       : "unsentWorkLeftByOrganisation";
    // The count is filled in before the owner, so nothing inside the owner's address is taken for
    // the count placeholder. Both belong to the first sentence only; the ways out follow after a
    // blank line, one to a line.
    const QString message =
        fillPlaceholder(text(whose), QStringLiteral("{count}"), error.unsentRows())
            .replace(QStringLiteral("{owner}"), error.ownerEmail()) +
        QStringLiteral("\n\n") + text("unsentWorkWaysOut") + QLatin1Char('\n') +
        text(error.ofOrganisation() ? "unsentWorkAskEmployee" : "unsentWorkAskUser") + QLatin1Char('\n') +
        text("unsentWorkSetAsideWay");
    const std::optional<int> choice = Dialogs::choose(screen, text("unsentWorkDialogTitle"), message,
                                                      {text("gotIt"), text("setAsideAndSignIn")}, 0);
    // Closing the dialog without a choice gives an empty optional, which differs from 1 just as
    // the first button's 0 does. Work is set aside only when the second button was chosen.
    return choice == 1 ? UnsentWorkWayOut::setAside : UnsentWorkWayOut::wait;
}

QString unsentWorkSetAsideText(const QString& file) {
    return AppLocalizations::currentOrDefault()->text(QStringLiteral("unsentWorkSetAside")).replace(
        QStringLiteral("{file}"), file);
}

// Zero or a negative count gives the plain sentence; from 1 upwards the number of waiting rows is
// named.
QString signedOutText(const AppLocalizations& l10n, int waiting) {
    if (waiting <= 0) {
        return l10n.text(QStringLiteral("syncSignedOut"));
    }
    return fillPlaceholder(l10n.text(QStringLiteral("syncSignedOutWaiting")), QStringLiteral("{count}"),
                           waiting);
}

// `after` gets true once the set-aside request has succeeded, and false when the user chose to
// wait or the request failed. The message is shown before `after` runs, since the caller may leave
// the screen there.
void offerUnsentWorkWaysOut(QWidget* screen, SyncController& controller, const DeviceHasUnsentWork& error,
                            const QString& serverUrl, std::function<void(bool retry)> after) {
    const QPointer<QWidget> place(screen);
    if (chooseUnsentWorkWayOut(screen, error) != UnsentWorkWayOut::setAside) {
        if (place != nullptr) {  // the screen may have gone while the dialog was open
            after(false);
        }
        return;
    }
    whileShown<std::optional<QString>>(
        screen, controller.setAsideUnsentWork(),
        [screen, after](std::optional<QString> file) {
            // An empty result means there is no file to name, so no message appears, but the
            // caller is still told to retry.
            if (file) {
                showAccountMessage(screen, unsentWorkSetAsideText(*file));
            }
            after(true);
        },
        [screen, serverUrl, after](std::exception_ptr failure) {
            const QString reason = failureText(failure, serverUrl);
            showAccountMessage(screen, textsAt(screen)
                                           ->text(QStringLiteral("welcomeSetAsideFailed"))
                                           .replace(QStringLiteral("{error}"), reason));
            after(false);
        });
}

namespace {

QString setAsideDate(const QString& iso) {
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    // Text that does not parse as an ISO time, an empty string included, is returned unchanged, so
    // the message shows what was stored instead of a blank.
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : iso;
}

// Why a set did not come back, in the interface's language.
QString setAsideBringBackReason(const std::exception_ptr& failure, const AppLocalizations& texts) {
    // Rethrowing is how the type behind the pointer is found, so the pointer must not be null; the
    // caller asks only after testing it. Any other type falls through to the general reason below.
    try {
        std::rethrow_exception(failure);
    } catch (const FormatError&) {
        return texts.text(QStringLiteral("setAsideWorkBackDamaged"));
    } catch (const SetAsideOfAnotherAccount&) {
        return texts.text(QStringLiteral("setAsideWorkBackOtherAccount"));
    } catch (...) {
    }
    return texts.text(QStringLiteral("setAsideWorkBackNotPlaced"));
}

// Brings the sets back one after the other; `done` gets the rows written and the first failure.
void bringBackInTurn(QWidget* screen, SyncController& controller,
                     std::shared_ptr<std::vector<SetAsideSet>> sets, size_t next, int rows,
                     std::function<void(int rows, std::exception_ptr failure)> done) {
    // Each success calls this again with the next index and the running total. Sets of 3 and 2
    // rows go from (0, 0) to (1, 3) to (2, 5) and end with 5 rows and no failure. If the second
    // fails, `done` gets 3 and that failure, and later sets are not tried. The shared pointer
    // keeps the list alive between the calls.
    if (next >= sets->size()) {
        done(rows, nullptr);
        return;
    }
    whileShown<int>(
        screen, controller.bringBackSetAsideWork(sets->at(next).file),
        [screen, &controller, sets, next, rows, done](int written) {
            bringBackInTurn(screen, controller, sets, next + 1, rows + written, done);
        },
        [rows, done](std::exception_ptr failure) { done(rows, failure); });
}

}  // namespace

void askToBringBackSetAsideWork(QWidget* screen, SyncController& controller, std::vector<SetAsideSet> sets,
                                std::function<void(bool broughtBack)> after) {
    const std::shared_ptr<const AppLocalizations> texts = textsAt(screen);
    const auto text = [&texts](const char* key) { return texts->text(QLatin1String(key)); };
    int rows = 0;
    QString newest;
    QStringList problems;
    for (const SetAsideSet& set : sets) {
        rows += set.rows;
        // The times are compared as text, which matches their order in time as long as they share
        // one ISO form and offset. The empty start value loses to any time.
        newest = std::max(newest, set.setAt);
        if (!set.problem.isEmpty()) {
            problems.append(
                text("setAsideWorkBackUnreadable").replace(QStringLiteral("{error}"), set.problem));
        }
    }
    QString message = fillPlaceholder(text("setAsideWorkBackMessage"), QStringLiteral("{count}"), rows)
                          .replace(QStringLiteral("{date}"), setAsideDate(newest));
    if (!problems.isEmpty()) {
        message += QStringLiteral("\n\n") + problems.join(QLatin1Char('\n'));
    }
    const QPointer<QWidget> place(screen);
    const std::optional<int> choice =
        Dialogs::choose(screen, text("setAsideWorkBackTitle"), message,
                        {text("setAsideWorkLater"), text("setAsideWorkBringBack")}, 1);
    // The screen can be destroyed while the dialog is open. `after` is then dropped, because it
    // may refer to that screen.
    if (place == nullptr) {
        return;
    }
    // Both the "later" button and a dismissed dialog end here.
    if (choice != 1) {
        after(false);
        return;
    }
    bringBackInTurn(
        screen, controller, std::make_shared<std::vector<SetAsideSet>>(std::move(sets)), 0, 0,
        [screen, &controller, after](int written, std::exception_ptr failure) {
            if (failure) {
                // Said where it was asked, in the interface's language and without the machine's paths
                // (the error log keeps the details); the screen waits until it was read.
                qWarning().noquote() << "Set-aside work did not come back:" << errorText(failure);
                const std::shared_ptr<const AppLocalizations> texts = textsAt(screen);
                Dialogs::inform(screen, texts->text(QStringLiteral("setAsideWorkBackTitle")),
                                texts->text(QStringLiteral("setAsideWorkBackFailed"))
                                    .replace(QStringLiteral("{error}"), setAsideBringBackReason(failure, *texts)),
                                texts->text(QStringLiteral("close")));
            } else {
                showAccountMessage(
                    screen, fillPlaceholder(textsAt(screen)->text(QStringLiteral("setAsideWorkBroughtBack")),
                                            QStringLiteral("{count}"), written));
            }
            // A failure and written rows can come together: with 3 rows back before a later set
            // fails, the dialog reports the failure, yet those 3 rows are still sent and `after`
            // gets true.
            if (written > 0) {
                // What came back goes to the server now; a failed run shows in the sync state.
                whenFinished<SyncSummary>(screen, controller.syncNow(), {}, [](std::exception_ptr) {});
            }
            after(written > 0);
        });
}

// The caller's next step does not depend on the answer: `after` runs when there is nothing to
// offer, when the user has decided, and when the list cannot be read. That last case is only
// logged, so it does not hold the user up.
void offerSetAsideWorkBack(QWidget* screen, SyncController& controller, std::function<void()> after) {
    whileShown<std::vector<SetAsideSet>>(
        screen, controller.setAsideWorkOfOwner(),
        [screen, &controller, after](std::vector<SetAsideSet> sets) {
            if (sets.empty()) {
                after();
                return;
            }
            askToBringBackSetAsideWork(screen, controller, std::move(sets), [after](bool) { after(); });
        },
        [after](std::exception_ptr failure) {
            qWarning().noquote() << "The work set aside on this device could not be read:"
                                 << errorText(failure);
            after();
        });
}

void openProductWebsite(QWidget* screen, engine::Messenger& messenger, const QString& url) {
    QPointer<QWidget> place(screen);
    messenger.invokeMethod(host_channels::kUrlLauncher, host_channels::kUrlLauncherLaunch,
                           QVariantMap{{QStringLiteral("url"), url}}, screen,
                           [place](const engine::ChannelReply& reply) {
                               // The reply comes later, so the screen is checked again first. A
                               // reply that arrives in order but carries false counts as a failure
                               // too.
                               if (place != nullptr && !(reply.ok() && reply.value.toBool())) {
                                   showAccountMessage(place, textsAt(place)->text(QStringLiteral("websiteOpenFailed")));
                               }
                           });
}

QString failureText(const std::exception_ptr& error, const QString& serverUrl) {
    return syncFailureMessage(error, syncServerLabel(serverUrl));
}

// An empty result means the error did not come from the API as a SyncApiException, and callers
// then word it in another way. The pointer must hold an exception, since rethrowing null is
// undefined.
std::optional<int> apiStatusOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SyncApiException& api) {
        return api.statusCode();
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace tobrin
