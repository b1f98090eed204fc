/*
 * Shows local sync as two panels, one opening this device to others and one connecting to another
 * device. Buttons only call the controllers; these report back through stateChanged, and showHost
 * or showLink then draws the panel from the controller's state. The host's counts of wrong codes
 * and refused files come without a signal, so a timer compares them with the copies kept in the
 * screen. showHost reads those copies, not the host, so they must be renewed before it is called.
 * The input fields live as long as the screen, while the host's content and the link's message are
 * rebuilt on each draw.
 */
#include "features/sync/peer/presentation/local_sync_screen.h"

#include "features/sync/application/sync_error_text.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/l10n/text_binding.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/sync/peer/application/peer_host_controller.h"
#include "features/sync/peer/data/peer_host.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

constexpr int kColumnWidth = 560;

// One full-width box of text: error colours for errors, the secondary colours otherwise.
// How often the open screen looks at the host's count of wrong codes.
constexpr int kLockWatchMs = 500;

// The addresses the open host refuses pairing to, and how often wrong codes replaced its code (none
// while closed).
std::pair<int, int> pairingRefusals(const PeerHostController& controller) {
    // Both conditions are needed: the host object may be missing, and counts of a host that is not
    // running must not be shown. The pair is the addresses first, then the code renewals, in the
    // order the callers unpack it.
    const PeerHost* host = controller.host();
    return controller.state().running && host != nullptr
               ? std::pair<int, int>(host->lockedSources(), host->codeRenewals())
               : std::pair<int, int>(0, 0);
}

// What the open host refused since access was opened (none while closed).
PeerHost::RefusedFiles refusedBy(const PeerHostController& controller) {
    // A closed host gives an empty record, so the line about refused files goes away when access
    // is closed.
    const PeerHost* host = controller.host();
    return controller.state().running && host != nullptr ? host->refusedFiles() : PeerHost::RefusedFiles{};
}

// The caller gets the holder, not the card, and can add more below the card through the holder's
// layout, as showHost does with the answer buttons. `error` only chooses the colours.
QWidget* message(const QString& text, bool error, const char* name, QWidget* parent) {
    // The card keeps its own object name (its style sheet is bound to it); the holder carries the name.
    auto* holder = new QWidget(parent);
    holder->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new TintedCard(error ? TintedCard::Tint::error : TintedCard::Tint::secondary, holder);
    auto* label = new QLabel(text, box);
    label->setWordWrap(true);
    // The label's name follows from the box's: "peerHostError" holds a label "peerHostErrorText".
    label->setObjectName(QLatin1String(name) + QStringLiteral("Text"));
    box->body()->addWidget(label);
    layout->addWidget(box);
    return holder;
}

// The screen's texts, in the interface language.
QString screenText(const char* key) {
    // Takes the current localizations because free helpers such as copyRow have no screen whose
    // l10n_ they could use; the screen's own text() uses l10n_.
    return AppLocalizations::currentOrDefault()->text(QLatin1String(key));
}

// The text, selectable, and a button that copies exactly that text.
QWidget* copyRow(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("copyRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, row);
    label->setObjectName(QStringLiteral("copyRowText"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label, 1);
    auto* copy = new QToolButton(row);
    copy->setObjectName(QStringLiteral("copyRowButton"));
    // The icon is coloured from the palette once, when the row is made; it takes on another colour
    // only when the row is built again.
    copy->setIcon(appIconAsIcon(AppIcon::contentCopy, copy->palette().color(QPalette::ButtonText), 18));
    copy->setAutoRaise(true);
    copy->setToolTip(screenText("peerCopy"));
    // The text is captured by value, since the caller's string is gone by the time of a click.
    // With the row as context, the connection ends when the row is deleted.
    QObject::connect(copy, &QToolButton::clicked, row, [text] { QApplication::clipboard()->setText(text); });
    layout->addWidget(copy);
    return row;
}

// A card with a title and no line under it shows no empty line.
void hideEmptyLines(SectionCard* card) {
    // Visibility is set once, from the text of this moment, so it must be called after the line's
    // text is given; a text set later would stay hidden. The lines are found by object name, at
    // any depth in the card.
    for (QLabel* line : card->findChildren<QLabel*>(QStringLiteral("sectionCardLine"))) {
        line->setVisible(!line->text().isEmpty());
    }
}

QLabel* caption(const QString& text, QWidget* parent) {
    return accountText(text, parent, true, true);
}

}  // namespace

// Gives the text under the progress bar. The figures are added only while a run is busy and its
// total is known: with done 3 and total 10, the placeholders become 3 and 10. Comparing and done
// never show figures.
QString LocalSyncScreen::stageLabel(const PeerLinkState& state) {
    const QString suffix =
        state.busy && state.total > 0
            ? fillPlaceholder(fillPlaceholder(screenText("peerStageProgress"), QStringLiteral("{done}"), state.done),
                              QStringLiteral("{total}"), state.total)
            : QString();
    // A state without a stage reads as comparing, so the label has a text from the start of a run.
    switch (state.stage.value_or(PeerSyncStage::comparing)) {
        case PeerSyncStage::comparing:
            return screenText("peerStageComparing");
        case PeerSyncStage::receiving:
            return screenText("peerStageReceiving") + suffix;
        case PeerSyncStage::sending:
            return screenText("peerStageSending") + suffix;
        case PeerSyncStage::photosIn:
            return screenText("peerStageFilesIn") + suffix;
        case PeerSyncStage::photosOut:
            return screenText("peerStageFilesOut") + suffix;
        case PeerSyncStage::done:
            return screenText("peerStageDone");
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new stage is not handled.
    return {};
}

// Sums up a finished run for the user: what moved and what was refused on one line, lost fields on
// the next. With rowsIn 12, filesIn 3 and the rest 0, the first line holds two parts joined by a
// comma.
QString LocalSyncScreen::summaryLine(const PeerSyncSummary& summary) {
    QStringList parts;
    // The order here is the order on the line. Refused files stand in the same list, so a run that
    // only refused files is not reported as having had nothing to transfer.
    const std::pair<const char*, int> counts[] = {{"peerRowsIn", summary.rowsIn},
                                                  {"peerRowsOut", summary.rowsOut},
                                                  {"peerFilesIn", summary.filesIn},
                                                  {"peerFilesOut", summary.filesOut},
                                                  {"peerFilesRefusedMismatch", summary.filesRefusedMismatch},
                                                  {"peerFilesRefusedTooLarge", summary.filesRefusedTooLarge},
                                                  {"peerFilesRefusedBeyondAnnounced",
                                                   summary.filesRefusedBeyondAnnounced}};
    for (const auto& [key, count] : counts) {
        if (count > 0) {
            parts.append(fillPlaceholder(screenText(key), QStringLiteral("{count}"), count));
        }
    }
    const QString conflicts = lostFieldsText(summary.conflicts, QStringLiteral("peerConflicts"));
    // Without any count the conflicts stand alone, and only when they are empty too does the text
    // say that nothing had to be transferred.
    if (parts.isEmpty()) {
        return conflicts.isEmpty() ? screenText("peerNothingToTransfer") : conflicts;
    }
    QString line = screenText("peerExchangeDone").replace(QStringLiteral("{parts}"), parts.join(QStringLiteral(", ")));
    return conflicts.isEmpty() ? line : line + QLatin1Char('\n') + conflicts;
}

// Gives an empty text when nothing was refused, which showHost takes as "no message". With
// notAnnounced 2 and mismatched 1, the total is 3 and two reasons are listed; the reason with 0 is
// left out.
QString LocalSyncScreen::hostRefusedLine(const PeerHost::RefusedFiles& refused) {
    QStringList reasons;
    const std::pair<const char*, int> counts[] = {{"peerRefusedNotAnnounced", refused.notAnnounced},
                                                  {"peerRefusedBeyondAnnounced", refused.tooLarge},
                                                  {"peerRefusedMismatch", refused.mismatched}};
    int total = 0;
    for (const auto& [key, count] : counts) {
        if (count > 0) {
            reasons.append(fillPlaceholder(screenText(key), QStringLiteral("{count}"), count));
            total += count;
        }
    }
    if (total == 0) {
        return QString();
    }
    // The total is filled in before the reasons are inserted, so "{count}" is only looked for in
    // the sentence itself.
    return fillPlaceholder(screenText("peerHostFilesRefused"), QStringLiteral("{count}"), total)
        .replace(QStringLiteral("{reasons}"), reasons.join(QStringLiteral(", ")));
}

// Builds the lasting parts once and draws the changing ones at the end. Both controllers are kept
// by reference and must outlive the screen, whose timer and buttons go on using them.
LocalSyncScreen::LocalSyncScreen(PeerHostController& host, PeerLinkController& link, QWidget* parent)
    : QWidget(parent), host_(host), link_(link), l10n_(localizationsAt(parent)) {
    setObjectName(QStringLiteral("localSyncScreen"));
    // A change of language gives the texts again in place: what was typed stays.
    setRetranslatable(this);
    const AppLocalizations& l10n = *l10n_;
    // Titles and lines start empty and get their text by binding, so that retranslateBoundTexts
    // can renew them later. A null line leaves the line label empty, and the caller then hides it
    // with hideEmptyLines.
    const auto card = [&](const char* title, const char* line, QWidget* parent) {
        auto* section = new SectionCard(QString(), QString(), parent);
        bindText(section->titleLabel(), QLatin1String(title), l10n);
        if (line != nullptr) {
            bindText(section->lineLabel(), QLatin1String(line), l10n);
        }
        return section;
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    appBar_ = bindTitle(new TobrinAppBar(QString(), QStringLiteral("/dashboard"), {}, true, true, this),
                        QStringLiteral("settingsLocalSync"), l10n);
    outer->addWidget(appBar_);

    auto* column = new QWidget(this);
    auto* cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(16);
    const CentredScrollColumn scroll = centredScrollColumn(
        this,
        {.maxWidth = kColumnWidth, .margins = {16, 16, 16, 24}, .column = column, .alignment = Qt::AlignTop});
    outer->addWidget(scroll.scroll, 1);

    // What local sync is for.
    auto* explainer = card("peerWorksOffline", nullptr, column);
    explainer->setObjectName(QStringLiteral("localSyncExplainer"));
    hideEmptyLines(explainer);
    for (const char* paragraph : {"peerExplainDirect", "peerExplainServer"}) {
        explainer->body()->addWidget(bindText(accountText(QString(), explainer, false), QLatin1String(paragraph), l10n));
    }
    cards->addWidget(explainer);

    // This device as the host.
    auto* hostCard = card("peerHostTitle", "peerHostLine", column);
    hostCard->setObjectName(QStringLiteral("peerHostPanel"));
    // Only the layout is kept here; showHost puts the content in and replaces it on each change.
    hostBody_ = hostCard->body();
    cards->addWidget(hostCard);

    // Connecting to another device.
    auto* linkCard = card("peerConnectTitle", nullptr, column);
    linkCard->setObjectName(QStringLiteral("peerConnectPanel"));
    hideEmptyLines(linkCard);
    linkBody_ = linkCard->body();
    address_ = bindLabel(new FormTextField(QString(), 1, linkCard), QStringLiteral("peerAddress"), l10n);
    address_->setObjectName(QStringLiteral("peerAddress"));
    address_->lineEdit()->setPlaceholderText(QStringLiteral("192.168.1.20"));
    // These hints steer on-screen keyboards and check nothing: the address goes to the controller
    // as typed.
    address_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                              Qt::ImhNoPredictiveText);
    linkBody_->addWidget(address_);
    code_ = bindLabel(new FormTextField(QString(), 1, linkCard), QStringLiteral("peerCode"), l10n);
    code_->setObjectName(QStringLiteral("peerCode"));
    code_->lineEdit()->setMaxLength(6);
    // Zero to six digits are accepted, so a half-typed code is no error, and as text a code such
    // as "004217" keeps its zeros. The field is the validator's parent because setValidator does
    // not take ownership.
    code_->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), code_->lineEdit()));
    code_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    linkBody_->addWidget(code_);
    syncButton_ = bindText(accountButton(QString(), AccountButtonStyle::filled, linkCard), QStringLiteral("syncNow"), l10n);
    syncButton_->setObjectName(QStringLiteral("peerSyncButton"));
    linkBody_->addWidget(syncButton_);
    progress_ = new QProgressBar(linkCard);
    progress_->setObjectName(QStringLiteral("peerProgress"));
    // The bar shows no percentage; the figures stand in the stage label below it.
    progress_->setTextVisible(false);
    linkBody_->addWidget(progress_);
    stage_ = caption(QString(), linkCard);
    stage_->setObjectName(QStringLiteral("peerStage"));
    linkBody_->addWidget(stage_);
    cards->addWidget(linkCard);
    cards->addStretch(1);

    // Address and code are read at the click, not when the connection is made, so the controller
    // gets what the fields hold then.
    connect(syncButton_, &QPushButton::clicked, this,
            [this] { link_.connectAndSync(address_->text(), code_->text()); });
    connect(&host_, &PeerHostController::stateChanged, this, [this] {
        // The copies are renewed before drawing. Otherwise the panel could show the counts of an
        // earlier opening until the next tick of the timer, which would then draw it a second
        // time.
        std::tie(lockedSources_, codeRenewals_) = pairingRefusals(host_);
        hostRefused_ = refusedBy(host_);
        showHost();
    });
    // Wrong codes and refused files are counted on the host's own threads, which tell nobody: the screen
    // looks while it is open.
    lockWatch_ = new QTimer(this);
    lockWatch_->setInterval(kLockWatchMs);
    connect(lockWatch_, &QTimer::timeout, this, [this] { watchHost(); });
    lockWatch_->start();
    // The host may already be running when the screen opens; taking its counts now lets the first
    // drawing show them.
    std::tie(lockedSources_, codeRenewals_) = pairingRefusals(host_);
    hostRefused_ = refusedBy(host_);
    connect(&link_, &PeerLinkController::stateChanged, this, [this] { showLink(); });
    // The signals tell only of later changes, so the present state of both controllers has to be
    // drawn once by hand.
    showHost();
    showLink();
}

QString LocalSyncScreen::text(const char* key) const {
    return l10n_->text(QLatin1String(key));
}

// The localizations are looked at only for a language change, as && stops at the first false.
// Bound texts are renewed in place; the host's content and the link's message are not bound, so
// they are drawn again from the state.
void LocalSyncScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && takeChangedLocalizations(this, l10n_)) {
        retranslateBoundTexts(this, *l10n_);
        showHost();
        showLink();
    }
}

// Draws only when a count differs from the kept copy. Rebuilding on every tick would, twice a
// second, drop a selection in the code or address and replace a button while it is being pressed.
void LocalSyncScreen::watchHost() {
    const std::pair<int, int> refusals = pairingRefusals(host_);
    const PeerHost::RefusedFiles refused = refusedBy(host_);
    if (refusals != std::pair(lockedSources_, codeRenewals_) || refused != hostRefused_) {
        std::tie(lockedSources_, codeRenewals_) = refusals;
        hostRefused_ = refused;
        showHost();
    }
}

// Rebuilds the host panel from the controller's state and the kept counts. The old content goes
// with all its labels, buttons and connections, so no pointer to a widget inside it may be kept
// from one call to the next.
void LocalSyncScreen::showHost() {
    delete hostContent_;
    hostContent_ = new QWidget(this);
    hostContent_->setObjectName(QStringLiteral("peerHostContent"));
    auto* body = new QVBoxLayout(hostContent_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    // One of three views is drawn: an error comes before the running view, so no code is shown
    // beside it, and the button that opens access appears only when there is neither.
    const PeerHostState& state = host_.state();
    if (state.error) {
        body->addWidget(message(state.error->text(), true, "peerHostError", hostContent_));
    } else if (state.running) {
        body->addWidget(caption(text("peerCode"), hostContent_));
        auto* code = new QLabel(state.code.value_or(QString()), hostContent_);
        code->setObjectName(QStringLiteral("peerHostCode"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A fixed-width font with extra spacing keeps the digits evenly apart, which makes the
        // code easier to read off and type on the other device.
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPointSize(28);
        digits.setBold(true);
        digits.setLetterSpacing(QFont::AbsoluteSpacing, 8);
        code->setFont(digits);
        body->addWidget(code);
        body->addWidget(caption(text("peerThisDeviceAddress"), hostContent_));
        if (state.addresses.empty()) {
            auto* none = accountText(text("peerNoNetwork"), hostContent_, false);
            none->setObjectName(QStringLiteral("peerNoNetwork"));
            body->addWidget(none);
        }
        // Each address is joined to its port by a colon, and the copy button takes both. With no
        // address the loop adds nothing and only the notice above is shown.
        for (const PeerHostAddress& address : state.addresses) {
            body->addWidget(
                copyRow(address.address + QLatin1Char(':') + QString::number(address.port), hostContent_));
        }
        // The limit in the text is the host's own constant, so the message follows if that
        // changes; the count is the number of addresses now refused.
        if (lockedSources_ > 0) {
            body->addWidget(message(
                fillPlaceholder(fillPlaceholder(text("peerPairingLocked"), QStringLiteral("{limit}"),
                                                PeerHost::kMaxFailedAttempts),
                                QStringLiteral("{count}"), lockedSources_),
                true, "peerHostLocked", hostContent_));
        }
        // Only whether the code was replaced matters here; the message is the same after one
        // renewal or several.
        if (codeRenewals_ > 0) {
            body->addWidget(message(text("peerCodeReplaced"), false, "peerHostCodeReplaced", hostContent_));
        }
        if (state.appliedCount > 0) {
            body->addWidget(
                message(fillPlaceholder(text("peerHostApplied"), QStringLiteral("{count}"), state.appliedCount),
                        false, "peerHostApplied", hostContent_));
        }
        // An open question comes before the "allowed" notice, so the notice cannot stand beside a
        // question that still waits for its answer.
        if (state.question) {
            // Rows a device sent wait for this user: the question the connecting side asks, here.
            const PeerLossesQuestion question = peerLossesQuestion(state.question->losses);
            auto* asked = message(question.title + QLatin1Char('\n') + question.text, true, "peerHostQuestion",
                                  hostContent_);
            auto* buttons = new QWidget(asked);
            auto* row = new QHBoxLayout(buttons);
            row->setContentsMargins(0, 0, 0, 0);
            auto* yes = accountButton(question.goOn, AccountButtonStyle::filled, buttons);
            yes->setObjectName(QStringLiteral("peerHostAllow"));
            // The answer only goes to the controller. The question disappears when the
            // controller's state no longer holds one and the panel is drawn again.
            connect(yes, &QPushButton::clicked, this, [this] { host_.answerQuestion(true); });
            auto* no = accountButton(text("peerHostRefuse"), AccountButtonStyle::outlined, buttons);
            no->setObjectName(QStringLiteral("peerHostRefuse"));
            connect(no, &QPushButton::clicked, this, [this] { host_.answerQuestion(false); });
            row->addWidget(yes);
            row->addWidget(no);
            // The buttons go into the holder's layout, which puts them below the coloured card
            // instead of inside it.
            asked->layout()->addWidget(buttons);
            body->addWidget(asked);
        } else if (state.allowed) {
            body->addWidget(message(text("peerHostAllowed"), false, "peerHostAllowed", hostContent_));
        }
        if (const QString refused = hostRefusedLine(hostRefused_); !refused.isEmpty()) {
            body->addWidget(message(refused, false, "peerHostRefused", hostContent_));
        }
        auto* close = accountButton(text("peerCloseAccess"), AccountButtonStyle::outlined, hostContent_);
        close->setObjectName(QStringLiteral("peerCloseAccess"));
        connect(close, &QPushButton::clicked, this, [this] { host_.stop(); });
        body->addWidget(close);
    } else {
        auto* open = accountButton(text("peerOpenAccess"), AccountButtonStyle::filled, hostContent_);
        open->setObjectName(QStringLiteral("peerOpenAccess"));
        connect(open, &QPushButton::clicked, this, [this] { host_.start(); });
        body->addWidget(open);
    }
    // The content is added once it is complete. Until then the screen is its parent, so it is not
    // a window of its own; adding it moves it into the panel.
    hostBody_->addWidget(hostContent_);
}

// Changes the lasting widgets in place, so address and code stay as typed through a run. They are
// disabled while it is busy, which also keeps the button from starting a second one.
void LocalSyncScreen::showLink() {
    const PeerLinkState& state = link_.state();
    address_->setEnabled(!state.busy);
    code_->setEnabled(!state.busy);
    syncButton_->setEnabled(!state.busy);
    progress_->setVisible(state.busy);
    stage_->setVisible(state.busy);
    if (state.busy) {
        // A range of 0 to 0 makes QProgressBar show a moving busy indicator, used while the total
        // is unknown. With total 40 and done 10 the bar stands at a quarter.
        progress_->setRange(0, state.total >= 1 ? state.total : 0);
        progress_->setValue(state.total >= 1 ? state.done : 0);
        stage_->setText(stageLabel(state));
    }
    delete linkMessage_;
    // The pointer must be cleared after the delete: when there is neither error nor summary,
    // nothing sets it again, and the test below and the next delete would meet a dead widget.
    linkMessage_ = nullptr;
    // An error comes before a summary, so when the state holds both, only the error is shown.
    if (state.error) {
        linkMessage_ = message(state.error->text(), true, "peerLinkError", this);
    } else if (state.summary) {
        linkMessage_ = message(summaryLine(*state.summary), false, "peerLinkSummary", this);
    }
    if (linkMessage_ != nullptr) {
        linkBody_->addWidget(linkMessage_);
    }
}

}  // namespace tobrin
