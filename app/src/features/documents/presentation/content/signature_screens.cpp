/*
 * Shows a document's signing parties as a list and lets the user add, edit, delete or open one for
 * signing. Both screens read through BackgroundTask and build their widgets from the result in
 * show(). The list numbers its reads with generation_, so only the newest one is drawn, and
 * changing_ holds re-reads back while a delete runs. The editor keeps the values last read or
 * stored beside the fields: the difference decides whether leaving asks, whether signing stores
 * first, and how rows written elsewhere are merged in.
 */
#include "features/documents/presentation/content/signature_screens.h"

#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/leave_question.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/default_signers.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// These two names go along with each failure report or log call, to say on which screen it
// happened.
const QString kListScreen = QStringLiteral("signatures");
const QString kEditScreen = QStringLiteral("signature_edit");

// Stored rows may name the executor side in three ways; treating them as one here keeps the label
// the same for each of them.
bool isExecutorSide(const QString& party) {
    return party == QLatin1String("executor") || party == QLatin1String("contractor") ||
           party == QLatin1String("company");
}

}  // namespace

// Works on the raw stored value, so the list can call it with a row's type as it stands, without
// normalizing it first.
QString signatureTypeLabel(const AppLocalizations& l10n, const QString& party) {
    if (isExecutorSide(party)) {
        return l10n.text(QStringLiteral("party_company"));
    }
    if (party == QLatin1String("customer") || party == QLatin1String("client")) {
        return l10n.text(QStringLiteral("party_customer"));
    }
    if (party == QLatin1String("owner")) {
        return l10n.text(QStringLiteral("owner_signature"));
    }
    // A value outside the known ones is shown as stored, so such a party still has a readable card
    // instead of a blank one.
    return party;
}

SignaturesListScreen::SignaturesListScreen(AppRepositories& repositories, QString documentId,
                                           bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("signaturesListScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n_->text(QStringLiteral("blockSignatures")),
                               documentFallbackRoute(documentId_, fromPreview_), {}, true, true, this);
    layout->addWidget(appBar_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    saveBar_ = new DocumentReviewSaveBar(*l10n_, repositories_.documents(), documentId_, this);
    // The screen is the context object of the connection, so Qt drops it when the screen is
    // destroyed and no signal reaches a dead page.
    layout->addWidget(saveBar_);
    // Parties written here from elsewhere (a pull, a peer exchange) show at once.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] { refresh(); });
    // The first read starts only now, because showSpinner() inside reload() already needs scroll_.
    reload();
}

// Unlike reload(), this leaves the present list on screen until the new one is ready, and a
// failure changes nothing the user sees. A refresh that starts while reload() is still reading
// takes over from it, because the number goes up and the older result is dropped.
void SignaturesListScreen::refresh() {
    if (changing_) {
        return;  // the read after the change shows everything
    }
    // Two signals close together give, say, numbers 4 and 5; when read 4 comes back it finds
    // generation_ at 5 and is ignored, whichever of the two finishes first.
    const int generation = ++generation_;
    // The worker gets the repositories' address and a copy of the id, so it touches no member of a
    // widget that lives on the UI thread.
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    BackgroundTask::run<std::optional<QList<Signature>>>(
        this,
        [repos, id]() -> std::optional<QList<Signature>> {
            // No value means the document is gone, while an empty list means a document without
            // parties; show() draws the two differently.
            if (!repos->documents().byId(id)) {
                return std::nullopt;
            }
            return repos->signatures().listWithDefaults(id);
        },
        [this, generation](std::optional<QList<Signature>> signatures) {
            if (generation != generation_) {
                return;
            }
            ++loads_;
            rebuildKeepingPlace(this, scroll_, [&] { show(signatures); });
        },
        [](std::exception_ptr error) {
            qWarning().noquote() << "Signatures could not be read again:" << errorText(error);
        });
}

// Forgets the pointers to the old widgets before taking them down, so cards(), addButton() and
// emptyLabel() do not hand out widgets that are about to be deleted.
void SignaturesListScreen::showSpinner() {
    loaded_ = false;
    ++generation_;  // a load still running is shown no more
    cards_.clear();
    add_ = nullptr;
    empty_ = nullptr;
    // takeWidget() passes ownership to the caller, so the old content must be deleted here. It
    // goes through deleteLater() because remove() can run from the click of a button inside that
    // content, which has to outlive its own signal.
    if (QWidget* old = scroll_->takeWidget()) {
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* box = new QWidget(scroll_);
    (new QVBoxLayout(box))->addWidget(new BusyIndicator(36, box), 1, Qt::AlignCenter);
    scroll_->setWidget(box);
}

// Replaces the list by the spinner and reads from scratch. showSpinner() has already raised
// generation_, so the number is only copied here; raising it again would do no harm but is not
// needed.
void SignaturesListScreen::reload() {
    showSpinner();
    const int generation = generation_;
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    std::function<std::optional<QList<Signature>>()> work = [repos, id]() -> std::optional<QList<Signature>> {
        const std::optional<DocumentRecord> record = repos->documents().byId(id);
        if (!record) {
            return std::nullopt;
        }
        // Opening writes nothing: a party without a row shows as the document names it.
        return withDerivedDefaultSigners(*record, repos->signatures().list(id));
    };
    BackgroundTask::run<std::optional<QList<Signature>>>(
        this, work,
        [this, generation](std::optional<QList<Signature>> signatures) {
            // A result overtaken by a later refresh() or reload() is dropped without being counted
            // in loads_.
            if (generation == generation_) {
                ++loads_;
                show(signatures);
            }
        },
        [this](std::exception_ptr error) {
            // The list keeps its spinner; the failure is in the log.
            logFailure(repositories_, error, QStringLiteral("load"), kListScreen);
        });
}

// Draws the whole content anew for both the first read and later ones. The old widgets go first,
// then either the not-found view or the column with the add button and one card per party is put
// in.
void SignaturesListScreen::show(const std::optional<QList<Signature>>& signatures) {
    cards_.clear();
    add_ = nullptr;
    empty_ = nullptr;
    if (QWidget* old = scroll_->takeWidget()) {
        old->setParent(nullptr);
        old->deleteLater();
    }
    const AppLocalizations& l10n = *l10n_;
    if (!signatures) {
        notFound_ = true;
        scroll_->setWidget(notFoundView(l10n, QStringLiteral("document_not_found"),
                                        documentFallbackRoute(documentId_, fromPreview_), scroll_));
        return;
    }
    notFound_ = false;
    signatures_ = *signatures;
    auto* box = new QWidget(scroll_);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    // The buttons and cards below take plain callbacks, which Qt does not disconnect by itself, so
    // each callback checks this guarded pointer before it uses the screen.
    QPointer<SignaturesListScreen> self(this);
    const QString suffix = previewSuffix(fromPreview_);
    const QString base = QStringLiteral("/documents/") + documentId_ + QStringLiteral("/signatures/");
    add_ = new AddItemButton(
        l10n.text(QStringLiteral("addSignature")),
        [self, base, suffix] {
            if (self) {
                goTo(self, base + QStringLiteral("new") + suffix);
            }
        },
        box);
    column->addWidget(add_);
    if (signatures_.isEmpty()) {
        empty_ = new QLabel(l10n.text(QStringLiteral("noSignatures")), box);
        empty_->setObjectName(QStringLiteral("emptyText"));
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setProperty("variantText", true);
        column->addWidget(empty_);
    }
    const AppColors colors = AppColors::of(this);
    const QRgb iconColor = AppTheme::of(this).scheme().onSurfaceVariant;
    for (const Signature& signature : signatures_) {
        const bool signed_ = signature.signedAt.has_value();
        const QString label = signatureTypeLabel(l10n, signature.signatureType);
        const QString position = signature.personPosition.value_or(QString());
        // A party labelled "Company" with the position "Director" reads "Company · Director";
        // without a position the separator is left out too.
        const QString subtitle = position.isEmpty() ? label : label + QStringLiteral(" · ") + position;
        const QString signatureId = signature.id;
        // A default party without a row (a document made before its parties were, or one whose row was
        // deleted) has nothing to delete; opening it makes its row.
        QToolButton* remove = nullptr;
        std::function<void()> open;
        // Decides what a tap does. A derived party has no row to address, so its side is passed on
        // and openDefaultParty() makes the row first; a stored one goes straight to its edit route
        // by id.
        if (isDerivedSigner(signature)) {
            const QString party = signature.signatureType;
            open = [self, party] {
                if (self) {
                    self->openDefaultParty(party);
                }
            };
        } else {
            remove = new QToolButton(box);
            remove->setObjectName(QStringLiteral("deleteSignatureButton"));
            remove->setIcon(appIconAsIcon(AppIcon::deleteOutline, QColor::fromRgba(iconColor)));
            remove->setToolTip(l10n.text(QStringLiteral("delete")));
            remove->setAutoRaise(true);
            // The local button named remove hides the method of that name, hence the explicit
            // this. The id is captured by value because the loop variable is gone by the time of
            // the click.
            connect(remove, &QToolButton::clicked, this, [this, signatureId] { this->remove(signatureId); });
            open = [self, base, signatureId, suffix] {
                if (self) {
                    goTo(self, base + signatureId + QStringLiteral("/edit") + suffix);
                }
            };
        }
        auto* card = new AppListCard(signed_ ? colors.success : colors.slate,
                                     signed_ ? AppIcon::draw : AppIcon::drawOutlined,
                                     signature.personName.isEmpty() ? label : signature.personName, subtitle,
                                     remove, open, {}, box);
        card->setObjectName(QStringLiteral("signatureCard"));
        column->addWidget(card);
        cards_.append(card);
    }
    column->addStretch(1);
    scroll_->setWidget(box);
    // Reached only when the parties were drawn; the not-found branch returns earlier and leaves
    // this flag as it was.
    loaded_ = true;
}

// Makes the row in the background and goes to its editor with the id that comes back. On failure
// the user stays on the list, sees a message and may tap again, since opening_ is cleared in both
// outcomes.
void SignaturesListScreen::openDefaultParty(const QString& party) {
    // Also held back during a delete, so that no row is being made while another change to the
    // same list is under way.
    if (opening_ || changing_) {
        return;  // one row per tap, however often it is tapped
    }
    opening_ = true;
    AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    const QString base = QStringLiteral("/documents/") + documentId_ + QStringLiteral("/signatures/");
    const QString suffix = QStringLiteral("/edit") + previewSuffix(fromPreview_);
    BackgroundTask::run<QString>(
        this, [repos, document, party] { return repos->signatures().ensureDefaultParty(document, party); },
        [this, base, suffix](QString id) {
            opening_ = false;
            goTo(this, base + id + suffix);
        },
        [this](std::exception_ptr error) {
            opening_ = false;
            showSnack(this, reportSaveFailure(repositories_, error, QStringLiteral("save"),
                                              QStringLiteral("saveError"), kListScreen));
        });
}

// Asks first, then deletes in the background and reads the list again. Nothing is touched when the
// user declines.
void SignaturesListScreen::remove(const QString& signatureId) {
    const AppLocalizations& l10n = *l10n_;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("confirmDelete")), QString(),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    // The image file goes with the row: off the UI thread, behind the list's spinner.
    showSpinner();
    // Set before the work starts: rows written during the delete raise the change signal, and
    // refresh() would otherwise draw over the spinner with a list read midway.
    changing_ = true;
    AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    // Serves as both the success and the failure callback. After a failure the list has to come
    // back too, or the spinner would stay; the flag is cleared first so that later signals are
    // heard again.
    const auto done = [this] {
        changing_ = false;
        reload();
    };
    runChange(
        this, repositories_,
        [repos, document, signatureId] { repos->signatures().remove(document, signatureId); },
        {QStringLiteral("delete_signature"), QStringLiteral("saveError"), kListScreen}, done, done);
}

SignatureEditScreen::SignatureEditScreen(AppRepositories& repositories, QString documentId,
                                         std::optional<QString> signatureId, bool fromPreview,
                                         QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      signatureId_(signatureId && !signatureId->isEmpty() ? signatureId : std::nullopt),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("signatureEditScreen"));
    appBar_ = new TobrinAppBar(
        l10n_->text(signatureId_ ? QStringLiteral("editSignature") : QStringLiteral("addSignature")),
        listRoute(), {}, true, true, this);
    // Back asks before the typed name or position is dropped; Save stores them and goes to the list.
    askBeforeLeavingWithInput(
        appBar_, [this] { return loaded_ && !goneElsewhere_ && changed(); }, [this] { save(); });
    // show() later takes item 1 out of this layout and puts the form in its place.
    layout_ = startLoadingFrame(this, appBar_);
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open party.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });
    // A new party has nothing to read, so the form appears at once with the member defaults: the
    // customer side and empty texts.
    if (!signatureId_) {
        show(std::nullopt);
        return;
    }
    const AppRepositories* repos = &repositories_;
    const QString id = *signatureId_;
    BackgroundTask::run<std::optional<Signature>>(
        this, [repos, id] { return repos->signatures().byId(id); },
        [this](std::optional<Signature> signature) { show(signature); },
        [this](std::exception_ptr error) {
            logFailure(repositories_, error, QStringLiteral("load"), kEditScreen);
            show(std::nullopt);
        });
}

QString SignatureEditScreen::listRoute() const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/signatures") +
           previewSuffix(fromPreview_);
}

// Takes the loading view away and builds the form. The loaded values are set before the fields,
// which are filled from them, so changed() is false right after this.
void SignatureEditScreen::show(const std::optional<Signature>& signature) {
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here.
    if (QLayoutItem* item = layout_->takeAt(1)) {
        delete item->widget();
        delete item;
    }
    const AppLocalizations& l10n = *l10n_;
    if (signature) {
        // A side that cannot be normalized is opened as the customer.
        party_ = normalizeSignatureParty(signature->signatureType).value_or(QStringLiteral("customer"));
        loadedName_ = signature->personName;
        loadedPosition_ = signature->personPosition.value_or(QString());
    }
    // The baseline is the normalized side, not the raw one. A row whose stored spelling differs
    // from the normalized one therefore does not count as changed merely because it was opened.
    loadedParty_ = party_;
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    partyChoice_ = new ChoiceList(l10n.text(QStringLiteral("signatureType")), QString(), content);
    partyChoice_->setObjectName(QStringLiteral("partyChoice"));
    QList<ChoiceList::Entry> entries{
        {signatureTypeLabel(l10n, QStringLiteral("executor")), QStringLiteral("executor")},
        {signatureTypeLabel(l10n, QStringLiteral("customer")), QStringLiteral("customer")}};
    // The list offers two sides. Any other one, such as "owner", gets an entry of its own, or the
    // choice could not show the value the party has now.
    if (party_ != QLatin1String("executor") && party_ != QLatin1String("customer")) {
        entries.append({signatureTypeLabel(l10n, party_), party_});
    }
    partyChoice_->setEntries(entries, party_);
    connect(partyChoice_, &ChoiceList::chosen, this, [this](const QString& value) {
        // An empty choice is ignored and party_ keeps its last value, so store() does not send an
        // empty side.
        if (!value.isEmpty()) {
            party_ = value;
        }
    });
    column->addWidget(partyChoice_);
    name_ = new FormTextField(l10n.text(QStringLiteral("personName")), 1, content);
    name_->setObjectName(QStringLiteral("personName"));
    name_->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::name));
    name_->setText(loadedName_);
    column->addWidget(name_);
    position_ = new FormTextField(l10n.text(QStringLiteral("personPosition")), 1, content);
    position_->setObjectName(QStringLiteral("personPosition"));
    position_->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence));
    position_->setText(loadedPosition_);
    column->addWidget(position_);
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    sign_ = new QPushButton(appIconAsIcon(AppIcon::drawOutlined, QColor::fromRgba(scheme.primary), 18),
                            l10n.text(QStringLiteral("sign")), content);
    sign_->setObjectName(QStringLiteral("signButton"));
    sign_->setProperty("variant", QStringLiteral("outlined"));
    // The route to the pad contains the party's id, which a new party does not have yet; it has to
    // be saved first.
    sign_->setEnabled(signatureId_.has_value());
    connect(sign_, &QPushButton::clicked, this, [this] { sign(); });
    column->addWidget(sign_);
    save_ = new QPushButton(appIconAsIcon(AppIcon::save, QColor::fromRgba(scheme.onPrimary), 18),
                            l10n.text(QStringLiteral("save")), content);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setProperty("variant", QStringLiteral("filled"));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(save_);
    column->addStretch(1);
    scroll->setWidget(content);
    layout_->addWidget(scroll, 1);
    loaded_ = true;
}

// Reads the party and its document again after rows were written elsewhere. Signals that arrive
// before the form is built are ignored, and so are those after the party was found gone.
void SignatureEditScreen::followChangesFromElsewhere() {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    // Of several reads under way only the last one started is taken over; an earlier one that
    // comes back late carries a smaller number.
    const int serial = ++followSerial_;
    const AppRepositories* repos = &repositories_;
    const QString documentId = documentId_;
    const std::optional<QString> id = signatureId_;
    using Fresh = std::pair<std::optional<Signature>, bool>;
    BackgroundTask::run<Fresh>(
        this,
        [repos, documentId, id] {
            // The document is read as well, because a party cannot be stored without it, and for a
            // new party it is the only thing that can vanish.
            const bool documentLive = repos->documents().byId(documentId).has_value();
            return Fresh{id ? repos->signatures().byId(*id) : std::nullopt, documentLive};
        },
        [this, serial, id](Fresh fresh) {
            if (serial == followSerial_ && id == signatureId_) {
                takeChangesFromElsewhere(fresh.first, fresh.second);
            }
        },
        [](std::exception_ptr error) {
            qWarning().noquote() << "Signature editor could not read its party again:" << errorText(error);
        });
}

// Merges the fresh row into the open form, field by field, and moves the baseline to what is
// stored now. The checks at the top are repeated because the state may have changed while the read
// ran.
void SignatureEditScreen::takeChangesFromElsewhere(const std::optional<Signature>& signature,
                                                   bool documentLive) {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    if (!documentLive || (signatureId_ && !signature)) {
        // The typed text stays on screen to be copied; nothing is stored any more.
        goneElsewhere_ = true;
        // Save stays enabled: pressing it leads to store(), which shows the notice again instead
        // of writing.
        sign_->setEnabled(false);
        notice_ = announceGoneElsewhere(this, documentLive ? QStringLiteral("editorEntryDeletedElsewhere")
                                                           : QStringLiteral("editorDocumentDeletedElsewhere"));
        return;
    }
    if (!signature) {
        return;  // a new party: only the document's fate matters
    }
    ElsewhereChanges changes;
    // Compares the value last read, the one stored now and the one on screen. With "Ann" read and
    // "Anna" stored now, a field still showing "Ann" becomes "Anna", while one where the user
    // typed "Bob" stays "Bob".
    const QString name = changes.take(loadedName_, signature->personName, name_->text());
    if (name != name_->text()) {
        name_->setText(name);
    }
    const QString storedPosition = signature->personPosition.value_or(QString());
    const QString position = changes.take(loadedPosition_, storedPosition, position_->text());
    if (position != position_->text()) {
        position_->setText(position);
    }
    const QString storedParty =
        normalizeSignatureParty(signature->signatureType).value_or(QStringLiteral("customer"));
    const QString party = changes.take(loadedParty_, storedParty, party_);
    if (party != party_) {
        party_ = party;
        QList<ChoiceList::Entry> entries = partyChoice_->entries();
        // The incoming side may be one the choice does not list yet; it is added then, so that the
        // new value can be shown as selected.
        const bool listed = std::any_of(entries.cbegin(), entries.cend(),
                                        [&](const ChoiceList::Entry& entry) { return entry.value == party_; });
        if (!listed) {
            entries.append({signatureTypeLabel(*l10n_, party_), party_});
        }
        partyChoice_->setEntries(entries, party_);
    }
    // The baseline moves for kept fields as well. If "Ann" was read, "Bob" typed and "Eve" is
    // stored now, loadedName_ becomes "Eve" and the field still counts as changed, so leaving
    // still asks.
    loadedName_ = signature->personName;
    loadedPosition_ = storedPosition;
    loadedParty_ = storedParty;
    if (changes.changed()) {
        notice_ = announceElsewhere(this, changes.noticeKey());
    }
}

// Needs the fields to exist, so callers must be sure that show() has run.
bool SignatureEditScreen::changed() const {
    return name_->text() != loadedName_ || position_->text() != loadedPosition_ || party_ != loadedParty_;
}

// Checks, then writes on the calling thread. Each way of not storing returns no id after telling
// the user why, except before loading, when there is no form yet; save() and sign() only need to
// stop on an empty result.
std::optional<QString> SignatureEditScreen::store() {
    if (!loaded_) {
        return std::nullopt;
    }
    if (goneElsewhere_) {
        SnackBarHost::show(this, notice_);  // stays, so the typed text can be copied
        return std::nullopt;
    }
    // A name of blanks only counts as missing, because the trimmed text is what would be stored.
    if (name_->text().trimmed().isEmpty()) {
        name_->setErrorText(l10n_->text(QStringLiteral("requiredField")));
        return std::nullopt;
    }
    name_->setErrorText(QString());
    try {
        SignatureRepository::SaveRequest request;
        request.documentId = documentId_;
        request.personName = name_->text().trimmed();
        request.personPosition = position_->text().trimmed();
        request.signatureType = party_;
        request.id = signatureId_;
        const QString id = repositories_.signatures().save(request);
        // What was just written becomes the new baseline, so leaving after this does not ask about
        // the same text again.
        loadedName_ = name_->text();
        loadedPosition_ = position_->text();
        loadedParty_ = party_;
        return id;
    } catch (...) {
        showSnack(this, reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("save"),
                                          QStringLiteral("saveError"), kEditScreen));
        return std::nullopt;
    }
}

// Goes to the list only when an id came back; otherwise the form stays with the text and the
// message.
void SignatureEditScreen::save() {
    if (store()) {
        goTo(this, listRoute());
    }
}

void SignatureEditScreen::sign() {
    if (!signatureId_) {
        return;
    }
    // Typed changes would be lost on the way to the pad: they are checked and stored first.
    if (changed() && !store()) {
        return;
    }
    goTo(this, QStringLiteral("/documents/") + documentId_ + QStringLiteral("/signatures/") + *signatureId_ +
                   QStringLiteral("/pad") + previewSuffix(fromPreview_));
}

}  // namespace tobrin
