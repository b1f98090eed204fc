/*
 * Builds the settings page of a signed-in sync account and the two cards on it that read and store
 * their own values. The page holds the last account, sync state and active company it was given;
 * each setter replaces one of them and redraws the whole page from all three. The mode and photo
 * cards start with a loading tile, read the stored value on the shared queue and then build their
 * choices. A choice changes the card first and is then written on that same queue. Clicks that
 * lead elsewhere go out through the actions handed to the page.
 */
#include "features/sync/presentation/sync_settings_panel.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/l10n/text_binding.h"
#include "core/settings/app_preferences_repository.h"
#include "core/theme/app_theme.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "platform/future_task.h"
#include "platform/future_watch.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/radio_entry.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

// The panel's texts, in the interface language.
QString panelText(const char* key) {
    // The key is looked up in the language current at the time of the call. A line built from this
    // text does not follow a later language change by itself; it has to be built again, as
    // SignedIn::refresh() does.
    return AppLocalizations::currentOrDefault()->text(QLatin1String(key));
}

// Callers write `*panelTexts()`, so the pointer returned here holds the texts only until the end
// of that statement.
std::shared_ptr<const AppLocalizations> panelTexts() {
    return AppLocalizations::currentOrDefault();
}

// A tile whose title and subtitle follow the language.
void bindTile(SettingsTile* tile, const char* title, const char* subtitle) {
    // The setter is used instead of a plain label binding because setTitle() also updates the
    // button text and the accessible name.
    bindText(tile, QLatin1String(title), *panelTexts(), [tile](const QString& text) { tile->setTitle(text); });
    bindText(tile, QLatin1String(subtitle), *panelTexts(),
             [tile](const QString& text) { tile->setSubtitle(text); });
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("titleMedium"));
    label->setWordWrap(true);
    return label;
}

// A card of the theme with its column.
QFrame* plainCard(QWidget* parent, QVBoxLayout** column, QMargins margins = {16, 16, 16, 16}) {
    // The card belongs to `parent`, and its layout goes back through `column` so that the caller
    // can fill it.
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(margins);
    inside->setSpacing(8);
    *column = inside;
    return card;
}

// A card holding one tile.
QFrame* tileCard(SettingsTile* tile, QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QFrame* card = plainCard(parent, &column, {4, 4, 4, 4});
    // The loading tiles and the company tile are made without a parent; this is where they get an
    // owner.
    tile->setParent(card);
    column->addWidget(tile);
    return card;
}

// Puts the card of the values read in place of the loading card.
void replaceLoadingCard(QWidget* owner, QWidget* values) {
    // The owner must already have a QVBoxLayout with the loading card as its first item; both card
    // constructors set that up before they start the read.
    auto* column = qobject_cast<QVBoxLayout*>(owner->layout());
    if (QLayoutItem* loading = column->itemAt(0); loading != nullptr && loading->widget() != nullptr) {
        // The loading card is hidden and not deleted, so the pointer that loadingTile() returns
        // stays valid. A hidden widget takes no room in the layout.
        loading->widget()->hide();
    }
    column->addWidget(values);
}

// One offered mode with the keys of its texts. The keys are kept instead of the texts so that the
// entries can follow the language.
struct ModeText {
    SyncMode mode;
    const char* title;
    const char* subtitle;
};

// The order here is the order on screen. A mode without a row gets no button, so entry() returns
// null for it and nothing is selected while it is the stored mode. The rows match kOfferedModes in
// the header and must change together with it.
const ModeText kModeTexts[] = {
    {SyncMode::smartAuto, "syncModeAuto", "syncModeAutoHint"},
    {SyncMode::interval, "syncModeInterval", "syncModeIntervalHint"},
    {SyncMode::manual, "syncModeManual", "syncModeManualHint"},
};

struct ProfileText {
    PhotoQualityProfile profile;
    const char* title;
    const char* subtitle;
};

// One entry is built for each row, in this order; a profile without a row could not be chosen or
// shown as selected.
const ProfileText kProfileTexts[] = {
    {PhotoQualityProfile::economy, "photoQualityEconomy", "photoQualityEconomyHint"},
    {PhotoQualityProfile::standard, "photoQualityStandard", "photoQualityStandardHint"},
    {PhotoQualityProfile::original, "photoQualityOriginal", "photoQualityOriginalHint"},
};

// An entry of a choice whose title and subtitle follow the language.
RadioEntry* boundEntry(const char* title, const char* subtitle, QWidget* parent) {
    // The entry starts with empty texts because the two bindings below supply them.
    auto* entry = new RadioEntry(QString(), QString(), parent);
    bindText(entry->titleLabel(), QLatin1String(title), *panelTexts());
    bindText(entry->subtitleLabel(), QLatin1String(subtitle), *panelTexts());
    return entry;
}

}  // namespace

// Pending and failed return at once, whatever the profile holds. Only a finished read goes on to
// tell a missing company from a present one.
QString activeCompanyLabel(const PendingCompany& company) {
    switch (company.status) {
        case PendingCompany::Status::pending:
            return panelText("syncLoading");
        case PendingCompany::Status::failed:
            return panelText("syncLoadFailed");
        case PendingCompany::Status::ready:
            break;
    }
    if (!company.profile) {
        return panelText("syncNoActiveCompany");
    }
    // A number that is absent, empty or made only of spaces counts as none, and the name then
    // stands alone. Past this check the optional surely holds a value, so it can be dereferenced
    // below.
    const QString inn = company.profile->inn.value_or(QString()).trimmed();
    if (inn.isEmpty()) {
        return company.profile->name;
    }
    return company.profile->name + QStringLiteral(" · ") + panelText("registrationNumberShort") +
           QLatin1Char(' ') + *company.profile->inn;
}

QString summaryLine(const SyncSummary& summary) {
    QString line = panelText("syncSummaryLine");
    // Each pass fills one placeholder in the result of the pass before: with pushed = 2,
    // "{pushed}" becomes "2" and the other four wait their turn. The element type of the list is
    // deduced from the pairs, so all five counts must have the same type.
    for (const auto& [placeholder, value] :
         {std::pair{"{pushed}", summary.pushed}, std::pair{"{pulled}", summary.pulled},
          std::pair{"{conflicts}", summary.conflicts}, std::pair{"{uploaded}", summary.uploaded},
          std::pair{"{downloaded}", summary.downloaded}}) {
        line = fillPlaceholder(line, QLatin1String(placeholder), value);
    }
    return line;
}

QString syncTimeText(const QDateTime& at) {
    // The instant is converted before it is formatted: 21:05:09 UTC reads 00:05:09 on a machine at
    // UTC+3. The date is not shown, so times of different days look alike.
    return at.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// ---- SettingsTile ----

SettingsTile::SettingsTile(AppIcon icon, const QString& title, const QString& subtitle, bool chevron,
                           QWidget* parent)
    : QAbstractButton(parent) {
    // paintEvent() does not draw the button's own text; the title label shows it. The text and the
    // accessible name still have to agree with the label, which is why setTitle() changes all
    // three.
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(16);
    icon_ = new AppIconView(icon, 24, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = accountText(title, this, false);
    title_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    subtitle_ = accountText(subtitle, this, true, true);
    for (QLabel* label : {title_, subtitle_}) {
        // The labels cover most of the row, so mouse events pass through them to the tile, which
        // is the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    // The chevron also decides whether the tile behaves as something to press: with it come the
    // hand cursor and the hover and focus overlay, without it the tile takes no keyboard focus.
    if (chevron) {
        chevron_ = new AppIconView(AppIcon::chevronRight, 24, this);
        row->addWidget(chevron_, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    // Must come after the icons and labels are made, since recolor() uses them; only the chevron
    // may be null.
    recolor();
}

void SettingsTile::setTitle(const QString& text) {
    setText(text);
    setAccessibleName(text);
    title_->setText(text);
}

void SettingsTile::setSubtitle(const QString& text) {
    subtitle_->setText(text);
}

// An empty value gives the tile back to the theme's colours.
void SettingsTile::setForeground(std::optional<QRgb> color) {
    foreground_ = color;
    recolor();
}

void SettingsTile::recolor() {
    const AppTheme& theme = AppTheme::of(this);
    // A colour that was set replaces both the strong and the muted one, so title, subtitle and
    // icons then look the same.
    const QRgb strong = foreground_.value_or(theme.scheme().onSurface);
    const QRgb muted = foreground_.value_or(theme.variantText());
    icon_->setGlyphColor(muted);
    if (chevron_ != nullptr) {
        chevron_->setGlyphColor(muted);
    }
    // Without a set colour the sheet is empty, which leaves the label to the theme's own styling.
    // The icons have no such fallback and are always given a colour.
    const QString strongSheet = foreground_ ? QStringLiteral("color: %1;").arg(cssColor(strong)) : QString();
    const QString mutedSheet = foreground_ ? QStringLiteral("color: %1;").arg(cssColor(muted)) : QString();
    // Qt restyles a widget on setStyleSheet() even when the sheet is the same. This runs on every
    // palette and style change, so an unchanged sheet is skipped.
    if (title_->styleSheet() != strongSheet) {
        title_->setStyleSheet(strongSheet);
    }
    if (subtitle_->styleSheet() != mutedSheet) {
        subtitle_->setStyleSheet(mutedSheet);
    }
}

QSize SettingsTile::sizeHint() const {
    return layout()->sizeHint();
}

int SettingsTile::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

void SettingsTile::paintEvent(QPaintEvent* /*event*/) {
    // Only the overlay is painted here; the child labels and icons draw themselves on top of it. A
    // tile without a chevron never shows it.
    if (chevron_ == nullptr || !(underMouse() || hasFocus())) {
        return;
    }
    const ColorScheme& s = AppTheme::of(this).scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor overlay = QColor::fromRgba(foreground_.value_or(s.onSurface));
    // Focus wins over hover: a focused tile gets 0.10 whether or not the mouse is over it, and
    // 0.06 is for hover alone.
    overlay.setAlphaF(hasFocus() ? 0.10f : 0.06f);
    p.setBrush(overlay);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void SettingsTile::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // A theme switch reaches the tile as one of these events, and the glyph colours and sheets set
    // in recolor() would otherwise keep the old theme.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        recolor();
    }
}

// ---- AutoSyncModeCard ----

AutoSyncModeCard::AutoSyncModeCard(const SyncSettingsStores& stores, QWidget* parent)
    : QFrame(parent), stores_(stores) {
    setObjectName(QStringLiteral("autoSyncModeCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    loadingTile_ = new SettingsTile(AppIcon::sync, QString(), QString(), false);
    bindTile(loadingTile_, "syncModeTitle", "syncLoading");
    column->addWidget(tileCard(loadingTile_, this));

    // Both values travel in one task, so no write on the same queue can fall between the two
    // reads.
    struct Stored {
        SyncMode mode;
        int minutes;
    };
    // The task gets a pointer to the store and not `this`, so it does not touch the card from the
    // queue. The store has to outlive the queued work.
    const SyncConfigStore* config = &stores_.config;
    // A failed read is an uncaught error; the card then stays at `syncLoading`.
    whenFinished<Stored>(
        this,
        runOnQueue<Stored>(stores_.queue,
                           [config] {
                               return Stored{config->syncMode(), config->syncIntervalMinutes()};
                           }),
        [this](Stored stored) {
            // The values must be in place before showValues(), which ends by selecting the entries
            // and chips from them.
            mode_ = stored.mode;
            intervalMinutes_ = stored.minutes;
            loaded_ = true;
            showValues();
        });
}

// Called once, when the read has finished. Until then modeGroup_ is null, and entry() and
// refreshChoices() use that as the sign that there is nothing to work on.
void AutoSyncModeCard::showValues() {
    QVBoxLayout* column = nullptr;
    QFrame* card = plainCard(this, &column, {12, 16, 12, 12});
    auto* title = bindText(heading(QString(), card), QStringLiteral("syncModeTitle"), *panelTexts());
    title->setContentsMargins(4, 0, 0, 4);
    column->addWidget(title);
    modeGroup_ = new QButtonGroup(card);
    for (const ModeText& text : kModeTexts) {
        auto* entry = boundEntry(text.title, text.subtitle, card);
        entry->setObjectName(QStringLiteral("syncMode_") + syncModeStorageValue(text.mode));
        // The button id is the enum value. The click handler, entry() and refreshChoices() all
        // convert between the two, so the ids must stay this way.
        modeGroup_->addButton(entry, static_cast<int>(text.mode));
        entries_.append(entry);
        column->addWidget(entry);
    }
    // idClicked comes from clicks, not from setChecked(), so refreshChoices() can change the
    // selection without setting off another store.
    connect(modeGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { setMode(static_cast<SyncMode>(id)); });

    intervalRow_ = new QWidget(card);
    intervalRow_->setObjectName(QStringLiteral("syncIntervalRow"));
    auto* row = new QHBoxLayout(intervalRow_);
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(12);
    auto* label = bindText(accountText(QString(), intervalRow_, false), QStringLiteral("syncInterval"), *panelTexts());
    label->setWordWrap(false);
    row->addWidget(label, 0, Qt::AlignVCenter);
    auto* chipsHolder = new QWidget(intervalRow_);
    auto* chipsFlow = new FlowLayout(chipsHolder);
    chipsFlow->setContentsMargins(0, 0, 0, 0);
    for (int minutes : kIntervals) {
        auto* chip = new Chip(intervalLabel(minutes), chipsHolder);
        // The binding serves only as a language-change hook: the text it delivers is ignored and
        // the label is made again from the minutes.
        bindText(chip, QStringLiteral("syncInterval"), *panelTexts(),
                 [chip, minutes](const QString&) { chip->setText(intervalLabel(minutes)); });
        chip->setObjectName(QStringLiteral("syncIntervalChip_%1").arg(minutes));
        chip->setCheckable(true);
        connect(chip, &Chip::clicked, this, [this, minutes] { setInterval(minutes); });
        // chips_ is filled in the order of kIntervals, and chip() relies on the two having
        // matching indexes.
        chips_.append(chip);
        chipsFlow->addWidget(chip);
    }
    row->addWidget(chipsHolder, 1);
    column->addWidget(intervalRow_);
    replaceLoadingCard(this, card);
    // Has to follow the creation of the entries, the interval row and the chips, since it sets the
    // state of all of them.
    refreshChoices();
}

RadioEntry* AutoSyncModeCard::entry(SyncMode mode) const {
    const int id = static_cast<int>(mode);
    // Null before the values are read, and also for a mode that has no button in the group.
    return modeGroup_ == nullptr ? nullptr : qobject_cast<RadioEntry*>(modeGroup_->button(id));
}

Chip* AutoSyncModeCard::chip(int minutes) const {
    // Looks for the position in kIntervals and takes the chip at the same position: 60 is at index
    // 2, so the third chip is returned. Before the values are read chips_ is empty and the result
    // is null, as it is for an interval not offered, such as 45.
    for (int i = 0; i < static_cast<int>(kIntervals.size()) && i < chips_.size(); ++i) {
        if (kIntervals.at(static_cast<std::size_t>(i)) == minutes) {
            return chips_.at(i);
        }
    }
    return nullptr;
}

QString AutoSyncModeCard::intervalLabel(int minutes) {
    // 30 stays in minutes, 60 becomes 1 hour and 180 becomes 3. The division drops any remainder,
    // so offered intervals of an hour or more should be whole hours.
    if (minutes < 60) {
        return fillPlaceholder(panelText("syncIntervalMinutes"), QStringLiteral("{count}"), minutes);
    }
    return fillPlaceholder(panelText("syncIntervalHours"), QStringLiteral("{count}"), minutes / 60);
}

void AutoSyncModeCard::refreshChoices() {
    if (modeGroup_ == nullptr) {
        return;
    }
    // None is selected for a stored mode that is not offered.
    modeGroup_->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, so exclusivity is off while
    // the checks are set and comes back right after the loop.
    for (RadioEntry* entry : entries_) {
        entry->setChecked(mode_.has_value() && modeGroup_->id(entry) == static_cast<int>(*mode_));
    }
    modeGroup_->setExclusive(true);
    // An empty mode_ compares unequal to any mode, so the row is hidden then too.
    intervalRow_->setVisible(mode_ == SyncMode::interval);
    for (Chip* chip : chips_) {
        // For a stored interval that is not offered chip() returns null, which equals none of the
        // chips, so none is checked.
        chip->setChecked(chip == this->chip(intervalMinutes_));
        chip->setIcon(chip->isChecked()
                          ? appIconAsIcon(AppIcon::check,
                                          QColor::fromRgba(AppTheme::of(this).scheme().onSecondaryContainer),
                                          16)
                          : QIcon());
        // The check icon can change the width a chip wants, so the flow layout is told to place
        // the chips again.
        chip->updateGeometry();
    }
}

void AutoSyncModeCard::store(std::function<void(SyncConfigStore&)> write) {
    SyncConfigStore* config = &stores_.config;
    AutoSyncCoordinator* coordinator = &stores_.coordinator;
    // The task holds the store and its own copy of `write`, not the card, so it can still run
    // after the card is destroyed.
    const QFuture<void> stored = runOnQueue<void>(stores_.queue, [config, write] { write(*config); });
    // The coordinator hears the end, so the timer follows the stored values even when the screen has
    // closed meanwhile; a failure on the way is an uncaught error.
    whenFinished(coordinator, stored, [coordinator] {
        // The timer is refreshed only after the write has ended; started side by side, it could
        // still read the old values.
        whenFinished(coordinator, coordinator->refreshIntervalTimer(), std::function<void()>{});
    });
}

void AutoSyncModeCard::setMode(SyncMode mode) {
    if (mode_ == mode) {
        // Nothing needs storing, but the entries are set again so that the selection on screen
        // agrees with mode_.
        refreshChoices();
        return;
    }
    mode_ = mode;
    // The card shows the choice before the write is queued, so the user does not wait for storage.
    refreshChoices();
    store([mode](SyncConfigStore& config) { config.setSyncMode(mode); });
}

void AutoSyncModeCard::setInterval(int minutes) {
    if (intervalMinutes_ == minutes) {
        // A checkable chip toggles itself on each click, so clicking the current interval unchecks
        // it. This puts the check and its icon back without a new write.
        refreshChoices();
        return;
    }
    intervalMinutes_ = minutes;
    refreshChoices();
    store([minutes](SyncConfigStore& config) { config.setSyncIntervalMinutes(minutes); });
}

// ---- PhotoQualityCard ----

PhotoQualityCard::PhotoQualityCard(const SyncSettingsStores& stores, QWidget* parent)
    : QFrame(parent), stores_(stores) {
    setObjectName(QStringLiteral("photoQualityCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    loadingTile_ = new SettingsTile(AppIcon::photoSizeSelectLarge, QString(), QString(), false);
    bindTile(loadingTile_, "photoQualityTitle", "syncLoading");
    column->addWidget(tileCard(loadingTile_, this));

    const AppPreferencesRepository* preferences = &stores_.preferences;
    whenFinished<PhotoQualityProfile>(
        this,
        runOnQueue<PhotoQualityProfile>(stores_.queue, [preferences] { return preferences->photoQuality(); }),
        [this](PhotoQualityProfile profile) {
            // Giving profile_ a value is also what makes isLoaded() true.
            profile_ = profile;
            showValues();
        });
}

void PhotoQualityCard::showValues() {
    QVBoxLayout* column = nullptr;
    QFrame* card = plainCard(this, &column, {12, 16, 12, 12});
    auto* title = bindText(heading(QString(), card), QStringLiteral("photoQualityTitle"), *panelTexts());
    title->setContentsMargins(4, 0, 0, 0);
    column->addWidget(title);
    QLabel* note = bindText(accountText(QString(), card, true, true), QStringLiteral("photoQualityNote"),
                            *panelTexts());
    note->setObjectName(QStringLiteral("photoQualityNote"));
    note->setContentsMargins(4, 0, 0, 4);
    column->addWidget(note);
    group_ = new QButtonGroup(card);
    for (const ProfileText& text : kProfileTexts) {
        auto* entry = boundEntry(text.title, text.subtitle, card);
        entry->setObjectName(QStringLiteral("photoQuality_") + storageText(text.profile));
        // At most one entry matches the profile just read. The check raises no store, because the
        // handler below listens to clicks only.
        entry->setChecked(profile_ == text.profile);
        group_->addButton(entry, static_cast<int>(text.profile));
        entries_.append(entry);
        column->addWidget(entry);
    }
    connect(group_, &QButtonGroup::idClicked, this,
            [this](int id) { set(static_cast<PhotoQualityProfile>(id)); });
    replaceLoadingCard(this, card);
}

RadioEntry* PhotoQualityCard::entry(PhotoQualityProfile profile) const {
    return group_ == nullptr ? nullptr : qobject_cast<RadioEntry*>(group_->button(static_cast<int>(profile)));
}

void PhotoQualityCard::set(PhotoQualityProfile profile) {
    // The exclusive group unchecks the previous entry, so this card needs no counterpart to
    // refreshChoices(). Before the values are read there is no entry and this step is skipped.
    if (RadioEntry* chosen = entry(profile)) {
        chosen->setChecked(true);
    }
    if (profile_ == profile) {
        return;
    }
    profile_ = profile;
    // The queued write holds the repository and the profile, not the card, so closing the page
    // does not stop it from using valid data as long as the repository lives.
    AppPreferencesRepository* preferences = &stores_.preferences;
    // Nobody waits for the write; a failure is an uncaught error.
    whenFinished(
        this,
        runOnQueue<void>(stores_.queue, [preferences, profile] { preferences->setPhotoQuality(profile); }),
        std::function<void()>{});
}

// ---- SignedIn ----

SignedIn::SignedIn(const SyncSettingsStores& stores, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    // The three actions are called without a check, and calling an empty std::function throws, so
    // each must be set by whoever makes the panel.
    setObjectName(QStringLiteral("syncSignedIn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The demand to change the temporary password.
    auto* passwordCard = new TintedCard(TintedCard::Tint::error, this);
    passwordCard->body()->setContentsMargins(4, 4, 4, 4);
    passwordTile_ = new SettingsTile(AppIcon::lock, QString(), QString(), true, passwordCard);
    bindTile(passwordTile_, "syncChangeTemporaryPassword", "syncUnavailableUntilPasswordChanged");
    passwordTile_->setObjectName(QStringLiteral("changePasswordTile"));
    passwordCard->body()->addWidget(passwordTile_);
    connect(passwordTile_, &QAbstractButton::clicked, this,
            [this] { actions_.open(QStringLiteral("/auth/change-password")); });
    passwordCard_ = passwordCard;
    passwordCard_->hide();
    column->addWidget(passwordCard_);

    // The state of synchronisation.
    QVBoxLayout* state = nullptr;
    QFrame* stateCard = plainCard(this, &state);
    stateCard->setObjectName(QStringLiteral("syncStateCard"));
    stateCard_ = stateCard;
    state->addWidget(bindText(heading(QString(), stateCard), QStringLiteral("syncStateTitle"), *panelTexts()));
    server_ = accountText(QString(), stateCard, true, true);
    server_->setObjectName(QStringLiteral("syncServerLine"));
    state->addWidget(server_);
    hint_ = accountText(QString(), stateCard, true);
    hint_->setObjectName(QStringLiteral("syncHint"));
    state->addWidget(hint_);
    progress_ = new QProgressBar(stateCard);
    progress_->setObjectName(QStringLiteral("syncProgress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    state->addWidget(progress_);
    stateLine_ = accountText(QString(), stateCard, false);
    stateLine_->setObjectName(QStringLiteral("syncStateLine"));
    state->addWidget(stateLine_);
    lastSync_ = accountText(QString(), stateCard, true, true);
    lastSync_->setObjectName(QStringLiteral("syncLastLine"));
    state->addWidget(lastSync_);
    stuck_ = new QWidget(stateCard);
    stuck_->setObjectName(QStringLiteral("syncStuckWarning"));
    auto* stuckRow = new QHBoxLayout(stuck_);
    stuckRow->setContentsMargins(0, 4, 0, 4);
    stuckRow->setSpacing(8);
    stuckIcon_ = new AppIconView(AppIcon::warningAmber, 20, stuck_);
    stuckRow->addWidget(stuckIcon_, 0, Qt::AlignTop);
    stuckText_ = accountText(QString(), stuck_, false, true);
    stuckRow->addWidget(stuckText_, 1);
    state->addWidget(stuck_);
    auto* sync = bindText(accountButton(QString(), AccountButtonStyle::filled, stateCard, false),
                          QStringLiteral("syncNow"), *panelTexts());
    sync->setObjectName(QStringLiteral("syncNowButton"));
    sync->setIconSize(QSize(18, 18));
    connect(sync, &QPushButton::clicked, this, [this] {
        // The same condition as the one by which refresh() enables the button, tested again
        // against the current members when the click arrives.
        if (canSync() && state_.phase != SyncPhase::syncing) {
            actions_.syncNow();
        }
    });
    syncButton_ = sync;
    state->addSpacing(4);
    state->addWidget(syncButton_);
    column->addWidget(stateCard);

    // The active company.
    companyTile_ = new SettingsTile(AppIcon::business, QString(), activeCompanyLabel(company_), true);
    bindText(companyTile_, QStringLiteral("syncActiveCompany"), *panelTexts(),
             [tile = companyTile_](const QString& text) { tile->setTitle(text); });
    companyTile_->setObjectName(QStringLiteral("activeCompanyTile"));
    connect(companyTile_, &QAbstractButton::clicked, this,
            [this] { actions_.open(QStringLiteral("/settings/companies")); });
    column->addWidget(tileCard(companyTile_, this));

    // This card and the photo card below each queue their own read as soon as they are made.
    modeCard_ = new AutoSyncModeCard(stores, this);
    column->addWidget(modeCard_);
    photoCard_ = new PhotoQualityCard(stores, this);
    column->addWidget(photoCard_);

    auto* signOut = new QPushButton(this);
    bindText(signOut, QStringLiteral("syncSignOut"), *panelTexts(),
             [signOut](const QString& text) { signOut->setText(text); });
    signOut->setObjectName(QStringLiteral("signOutButton"));
    signOut->setProperty("variant", QStringLiteral("text"));
    signOut->setIconSize(QSize(18, 18));
    connect(signOut, &QPushButton::clicked, this, [this] { actions_.signOut(); });
    signOut_ = signOut;
    column->addWidget(signOut_, 0, Qt::AlignLeft);

    // Both calls use widgets made throughout the constructor, up to the sign-out button, so they
    // must stay at its end.
    applyColors();
    refresh();
}

void SignedIn::setAccount(const SyncAccountStatus& account) {
    account_ = account;
    refresh();
}

void SignedIn::setState(const SyncState& state) {
    state_ = state;
    refresh();
}

void SignedIn::setCompany(const PendingCompany& company) {
    company_ = company;
    refresh();
}

void SignedIn::addBelowState(QWidget* card) {
    auto* column = qobject_cast<QVBoxLayout*>(layout());
    card->setParent(this);
    // The position is looked up on each call. The password card is at 0 and the state card at 1,
    // so the new card goes to 2; a second card added this way would land above the first.
    column->insertWidget(column->indexOf(stateCard_) + 1, card);
}

bool SignedIn::canSync() const {
    return company_.status == PendingCompany::Status::ready && company_.profile.has_value() &&
           !account_.mustChangePassword;
}

// Derives everything shown from account_, state_ and company_ on each call, so the setters can
// come in any order. Nothing may depend on what the previous call displayed.
void SignedIn::refresh() {
    passwordCard_->setVisible(account_.mustChangePassword);
    server_->setVisible(account_.baseUrl.has_value());
    server_->setText(panelText("syncServerLine").replace(QStringLiteral("{server}"), account_.baseUrl.value_or(QString())));

    const bool possible = canSync();
    hint_->setVisible(!possible);
    // A due password change takes precedence over the company, since no sync can start before it
    // even with a company present.
    hint_->setText(panelText(account_.mustChangePassword ? "syncChangePasswordThenRetry"
                                                         : "syncCreateActiveCompany"));
    // A running phase is shown only while a sync is possible; otherwise the hint takes the place
    // of both the bar and the state line.
    const bool syncing = possible && state_.phase == SyncPhase::syncing;
    progress_->setVisible(syncing);
    if (syncing) {
        // With a known total the bar shows real progress, clamped so that a count of 7 out of 5
        // still reads as full. A range of 0 to 0 is Qt's way to show a bar that is busy without an
        // end in sight.
        if (state_.uploadTotal >= 1) {
            progress_->setRange(0, state_.uploadTotal);
            progress_->setValue(std::clamp(state_.uploadProcessed, 0, state_.uploadTotal));
        } else {
            progress_->setRange(0, 0);
        }
    }
    QString line;
    QString last;
    bool error = false;
    if (possible) {
        switch (state_.phase) {
            case SyncPhase::syncing:
                // Fills both counts in turn, for example 2 done of 5. Without upload progress a
                // general text stands in.
                line = state_.hasUploadProgress()
                           ? fillPlaceholder(fillPlaceholder(panelText("syncUploadingFiles"), QStringLiteral("{done}"),
                                                             state_.uploadProcessed),
                                             QStringLiteral("{total}"), state_.uploadTotal)
                           : panelText("settingsSyncing");
                break;
            case SyncPhase::error:
                line = panelText("syncErrorLine").replace(QStringLiteral("{error}"), state_.error.value_or(QString()));
                error = true;
                break;
            case SyncPhase::idle:
                // The time of the last sync appears only together with a summary; an idle state
                // without one just says it is ready.
                if (state_.summary) {
                    line = summaryLine(*state_.summary);
                    if (state_.lastSyncedAt) {
                        last = panelText("syncLastTime").replace(QStringLiteral("{time}"),
                                                                 syncTimeText(*state_.lastSyncedAt));
                    }
                } else {
                    line = panelText("syncReady");
                }
                break;
        }
    }
    stateLine_->setText(line);
    stateLine_->setVisible(possible);
    // applyColors() reads this property to choose the colour of the line, so it has to be set
    // before the call at the end.
    stateLine_->setProperty("error", error);
    lastSync_->setText(last);
    lastSync_->setVisible(!last.isEmpty());
    // Taken from the summary whatever the phase, and even when no sync is possible, so the warning
    // stays as long as the state carries a summary with stuck changes.
    const int stuck = state_.summary ? state_.summary->stuck : 0;
    stuck_->setVisible(stuck > 0);
    stuckText_->setText(stuckChangesText(stuck, state_.summary ? state_.summary->heldForAnotherAuthor : 0));
    syncButton_->setEnabled(possible && state_.phase != SyncPhase::syncing);
    // The subtitle is made of values and has no binding, so a language change reaches it only
    // through this call.
    companyTile_->setSubtitle(activeCompanyLabel(company_));
    applyColors();
}

void SignedIn::applyColors() {
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& s = theme.scheme();
    const QRgb amber = theme.palette().warning.main;
    stuckIcon_->setGlyphColor(amber);
    const QString amberSheet = QStringLiteral("color: %1;").arg(cssColor(amber));
    if (stuckText_->styleSheet() != amberSheet) {
        stuckText_->setStyleSheet(amberSheet);
    }
    // The error colour is kept as a flag and not as a colour, so a theme change picks the new
    // theme's error colour. An empty sheet returns the line to its normal style.
    const QString stateSheet = stateLine_->property("error").toBool()
                                   ? QStringLiteral("color: %1;").arg(cssColor(s.error))
                                   : QString();
    if (stateLine_->styleSheet() != stateSheet) {
        stateLine_->setStyleSheet(stateSheet);
    }
    // The tile lies on the error-tinted card, so its texts and icons take the colour meant for
    // that background.
    passwordTile_->setForeground(s.onErrorContainer);
    // The icon is made in one fixed colour, so it has to be made again whenever the theme changes;
    // the same goes for the sign-out icon.
    syncButton_->setIdleIcon(appIconAsIcon(AppIcon::sync, QColor::fromRgba(s.onPrimary), 18));
    signOut_->setIcon(appIconAsIcon(AppIcon::logout, QColor::fromRgba(s.primary), 18));
}

void SignedIn::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Colours alone are enough here, since a theme change alters no text or visibility. The
        // language case below needs refresh(), which ends by applying the colours as well.
        applyColors();
    } else if (event->type() == QEvent::LanguageChange) {
        // The bound texts were given again by the screen; the lines made of values are made again here.
        refresh();
    }
}

}  // namespace tobrin
