/*
 * Looks interface texts up by key and decides which localisations apply to a widget. A lookup goes
 * through four hash indexes, built once from the static text tables and read without a lock
 * afterwards. Separately, a registry behind one mutex maps numeric ids to shared instances and
 * holds the application-wide one; a widget carries just its id. Installing writes the id and the
 * entry, finding climbs the parents until an id resolves, and destroying the widget drops the
 * entry.
 */
#include "core/l10n/app_localizations.h"

#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

#include "core/app_error.h"
#include "core/l10n/text_tables.h"

namespace tobrin {

namespace {

using l10n::TextRow;

using TextIndex = QHash<QString, const TextRow*>;

// The index stores pointers into `rows`, so the rows must outlive it. If a key occurs twice in one
// table, the later row wins, because insert replaces the value.
TextIndex indexOf(std::span<const TextRow> rows) {
    TextIndex index;
    index.reserve(static_cast<qsizetype>(rows.size()));
    for (const TextRow& row : rows) {
        index.insert(QString::fromUtf8(row.key), &row);
    }
    return index;
}

// The tables stay separate because `text` gives them an order of precedence and a different
// fallback for the main one.
struct Tables {
    TextIndex release = indexOf(l10n::releaseTextRows());
    TextIndex main = indexOf(l10n::mainTextRows());
    TextIndex pdf = indexOf(l10n::pdfTextRows());
    TextIndex shell = indexOf(l10n::shellTextRows());
};

// Built at the first lookup; initialisation of a local static is thread-safe, and nothing changes
// the indexes later.
const Tables& tables() {
    static const Tables instance;
    return instance;
}

QString englishOrRussian(const TextRow* row, const QString& languageCode) {
    return QString::fromUtf8(languageCode == QLatin1String("en") ? row->en : row->ru);
}

// The main text map holds one map per language code: "ru" and "en".
const char* mainText(const TextRow* row, const QString& languageCode) {
    if (languageCode == QLatin1String("ru")) {
        return row->ru;
    }
    if (languageCode == QLatin1String("en")) {
        return row->en;
    }
    // Null tells `text` to fall back to English. For "de" a main key therefore reads English,
    // while a key of the other three tables reads Russian.
    return nullptr;
}

// Widgets carry the instance installed on them as a dynamic property holding a registry index, so
// the shared pointer itself lives here.
constexpr const char* kScopeProperty = "tobrinLocalizationsScope";

// The mutex guards every other member. Ids only grow, so a late removal by an old id cannot hit a
// newer entry.
struct Scopes {
    std::mutex mutex;
    QHash<quint64, std::shared_ptr<const AppLocalizations>> byId;
    quint64 nextId = 1;
    std::shared_ptr<const AppLocalizations> current;
};

Scopes& scopes() {
    static Scopes instance;
    return instance;
}

}  // namespace

QString languageCodeOf(const QLocale& locale) {
    return QLocale::languageToCode(locale.language());
}

AppLocalizations::AppLocalizations(const QLocale& locale)
    : locale_(locale), languageCode_(languageCodeOf(locale)) {}

// The first table that has the key wins, so a row hides rows with the same key in the tables
// searched after it.
QString AppLocalizations::text(const QString& key) const {
    const Tables& t = tables();
    if (auto it = t.release.constFind(key); it != t.release.constEnd()) {
        return englishOrRussian(*it, languageCode_);
    }
    if (auto it = t.main.constFind(key); it != t.main.constEnd()) {
        const char* own = mainText(*it, languageCode_);
        return QString::fromUtf8(own != nullptr ? own : (*it)->en);
    }
    if (auto it = t.pdf.constFind(key); it != t.pdf.constEnd()) {
        return englishOrRussian(*it, languageCode_);
    }
    if (auto it = t.shell.constFind(key); it != t.shell.constEnd()) {
        return englishOrRussian(*it, languageCode_);
    }
    return key;
}

std::function<QString(const QString&)> AppLocalizations::textFunction() const {
    // The function holds its own copy, so it may outlive this instance.
    AppLocalizations self = *this;
    return [self](const QString& key) { return self.text(key); };
}

std::shared_ptr<const AppLocalizations> AppLocalizations::of(const QWidget* place) {
    auto found = find(place);
    if (!found) {
        throw StateError("No localisations are installed for this view");
    }
    return found;
}

// A null `place` skips the walk and yields the application-wide instance. An id without a registry
// entry does not end the search; the parents are still tried.
std::shared_ptr<const AppLocalizations> AppLocalizations::find(const QWidget* place) {
    Scopes& s = scopes();
    std::lock_guard lock(s.mutex);
    for (const QWidget* w = place; w != nullptr; w = w->parentWidget()) {
        const QVariant id = w->property(kScopeProperty);
        if (id.isValid()) {
            if (auto it = s.byId.constFind(id.toULongLong()); it != s.byId.constEnd()) {
                return *it;
            }
        }
    }
    return s.current;
}

void AppLocalizations::installOn(QWidget* root, std::shared_ptr<const AppLocalizations> localizations) {
    if (root == nullptr) {
        throw ArgumentError("Localisations need a widget to be installed on");
    }
    Scopes& s = scopes();
    std::lock_guard lock(s.mutex);
    // A second install on the same widget drops the previous entry first, otherwise it would stay
    // until the widget is destroyed.
    const QVariant old = root->property(kScopeProperty);
    if (old.isValid()) {
        s.byId.remove(old.toULongLong());
    }
    if (!localizations) {
        // Setting an invalid QVariant removes a dynamic property, so `find` passes this widget by
        // and goes on to its parents.
        root->setProperty(kScopeProperty, QVariant());
        return;
    }
    const quint64 id = s.nextId++;
    s.byId.insert(id, std::move(localizations));
    root->setProperty(kScopeProperty, QVariant::fromValue(id));
    // The entry goes with the widget.
    QObject::connect(root, &QObject::destroyed, [id] {
        // Only the id is captured, as the widget is already being torn down when this runs. After
        // a reinstall the older handler removes an id that is gone, which does nothing.
        Scopes& scopesNow = scopes();
        std::lock_guard relock(scopesNow.mutex);
        scopesNow.byId.remove(id);
    });
}

void AppLocalizations::setCurrent(std::shared_ptr<const AppLocalizations> localizations) {
    Scopes& s = scopes();
    std::lock_guard lock(s.mutex);
    s.current = std::move(localizations);
}

std::shared_ptr<const AppLocalizations> AppLocalizations::current() {
    Scopes& s = scopes();
    std::lock_guard lock(s.mutex);
    return s.current;
}

// The Russian fallback is made anew on each call and not stored, so two calls may return different
// pointers.
std::shared_ptr<const AppLocalizations> AppLocalizations::currentOrDefault() {
    if (std::shared_ptr<const AppLocalizations> now = current()) {
        return now;
    }
    return std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian));
}

QList<QLocale> AppLocalizations::supportedLocales() {
    return {QLocale(QLocale::Russian), QLocale(QLocale::English)};
}

// Works on its own copy of the text: "{count} min ago" with 5 gives "5 min ago". Without the
// placeholder the text comes back unchanged.
QString fillPlaceholder(QString text, const QString& placeholder, qint64 value) {
    return text.replace(placeholder, QString::number(value));
}

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) const {
    const QString code = languageCodeOf(locale);
    for (const QLocale& supported : AppLocalizations::supportedLocales()) {
        // Codes are compared rather than locales, since a QLocale also carries a territory and
        // ru_KZ would not equal the default Russian one.
        if (languageCodeOf(supported) == code) {
            return true;
        }
    }
    return false;
}

QFuture<std::shared_ptr<const AppLocalizations>> AppLocalizationsDelegate::load(const QLocale& locale) const {
    return QtFuture::makeReadyFuture(std::make_shared<const AppLocalizations>(locale));
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate& /*previous*/) const {
    return false;
}

}  // namespace tobrin
