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
#include <QToolButton>
#include <QVBoxLayout>

#include "core/l10n/retranslation.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/sync/peer/application/peer_host_controller.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

constexpr int kColumnWidth = 560;

// One full-width box of text: error colours for errors, the secondary colours otherwise.
QWidget* message(const QString& text, bool error, const char* name, QWidget* parent) {
    // The card keeps its own object name (its style sheet is bound to it); the holder carries the name.
    auto* holder = new QWidget(parent);
    holder->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new TintedCard(error ? TintedCard::Tint::error : TintedCard::Tint::secondary, holder);
    auto* label = new QLabel(text, box);
    label->setWordWrap(true);
    label->setObjectName(QLatin1String(name) + QStringLiteral("Text"));
    box->body()->addWidget(label);
    layout->addWidget(box);
    return holder;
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
    copy->setIcon(appIconAsIcon(AppIcon::contentCopy, copy->palette().color(QPalette::ButtonText), 18));
    copy->setAutoRaise(true);
    copy->setToolTip(QStringLiteral("Скопировать"));
    QObject::connect(copy, &QToolButton::clicked, row, [text] { QApplication::clipboard()->setText(text); });
    layout->addWidget(copy);
    return row;
}

// A card with a title and no line under it shows no empty line.
void hideEmptyLines(SectionCard* card) {
    for (QLabel* line : card->findChildren<QLabel*>(QStringLiteral("sectionCardLine"))) {
        line->setVisible(!line->text().isEmpty());
    }
}

QLabel* caption(const QString& text, QWidget* parent) {
    return accountText(text, parent, true, true);
}

}  // namespace

QString LocalSyncScreen::stageLabel(const PeerLinkState& state) {
    const QString suffix = state.busy && state.total > 0
                               ? QStringLiteral(" (%1 из %2)").arg(state.done).arg(state.total)
                               : QString();
    switch (state.stage.value_or(PeerSyncStage::comparing)) {
        case PeerSyncStage::comparing:
            return QStringLiteral("Сравниваем данные…");
        case PeerSyncStage::receiving:
            return QStringLiteral("Принимаем записи") + suffix;
        case PeerSyncStage::sending:
            return QStringLiteral("Отправляем записи") + suffix;
        case PeerSyncStage::photosIn:
            return QStringLiteral("Принимаем файлы") + suffix;
        case PeerSyncStage::photosOut:
            return QStringLiteral("Отправляем файлы") + suffix;
        case PeerSyncStage::done:
            return QStringLiteral("Готово");
    }
    return {};
}

QString LocalSyncScreen::summaryLine(const PeerSyncSummary& summary) {
    QStringList parts;
    const std::pair<const char*, int> counts[] = {{"принято ", summary.rowsIn},
                                                  {"отправлено ", summary.rowsOut},
                                                  {"файлов принято ", summary.filesIn},
                                                  {"файлов отправлено ", summary.filesOut}};
    for (const auto& [label, count] : counts) {
        if (count > 0) {
            parts.append(QString::fromUtf8(label) + QString::number(count));
        }
    }
    const QString conflicts = lostFieldsText(summary.conflicts, QStringLiteral("peerConflicts"));
    if (parts.isEmpty()) {
        return conflicts.isEmpty() ? QStringLiteral("Всё уже совпадает — переносить нечего.") : conflicts;
    }
    QString line = QStringLiteral("Обмен завершён: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
    return conflicts.isEmpty() ? line : line + QLatin1Char('\n') + conflicts;
}

LocalSyncScreen::LocalSyncScreen(PeerHostController& host, PeerLinkController& link, QWidget* parent)
    : QWidget(parent), host_(host), link_(link) {
    setObjectName(QStringLiteral("localSyncScreen"));
    // Its texts are the same in every language: a change of language keeps it (and what was typed).
    setRetranslatable(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    appBar_ = new TobrinAppBar(QStringLiteral("Локальная синхронизация"), QStringLiteral("/dashboard"), {},
                               true, true, this);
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
    auto* explainer = new SectionCard(QStringLiteral("Работает без интернета"), QString(), column);
    explainer->setObjectName(QStringLiteral("localSyncExplainer"));
    hideEmptyLines(explainer);
    for (const QString& paragraph :
         {QStringLiteral(
              "Устройства обмениваются документами и фотографиями напрямую — по общей сети, по кабелю с "
              "раздачей интернета или через точку доступа телефона."),
          QStringLiteral(
              "Номера документов и согласование остаются за сервером: то, что вы перенесёте здесь, уйдёт "
              "на сервер с того устройства, которое первым выйдет в сеть.")}) {
        explainer->body()->addWidget(accountText(paragraph, explainer, false));
    }
    cards->addWidget(explainer);

    // This device as the host.
    auto* hostCard = new SectionCard(
        QStringLiteral("Принять подключение"),
        QStringLiteral("Откройте доступ здесь, затем введите адрес и код на втором устройстве."), column);
    hostCard->setObjectName(QStringLiteral("peerHostPanel"));
    hostBody_ = hostCard->body();
    cards->addWidget(hostCard);

    // Connecting to another device.
    auto* linkCard = new SectionCard(QStringLiteral("Подключиться к устройству"), QString(), column);
    linkCard->setObjectName(QStringLiteral("peerConnectPanel"));
    hideEmptyLines(linkCard);
    linkBody_ = linkCard->body();
    address_ = new FormTextField(QStringLiteral("Адрес"), 1, linkCard);
    address_->setObjectName(QStringLiteral("peerAddress"));
    address_->lineEdit()->setPlaceholderText(QStringLiteral("192.168.1.20"));
    address_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                              Qt::ImhNoPredictiveText);
    linkBody_->addWidget(address_);
    code_ = new FormTextField(QStringLiteral("Код подключения"), 1, linkCard);
    code_->setObjectName(QStringLiteral("peerCode"));
    code_->lineEdit()->setMaxLength(6);
    code_->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), code_->lineEdit()));
    code_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    linkBody_->addWidget(code_);
    syncButton_ = accountButton(QStringLiteral("Синхронизировать"), AccountButtonStyle::filled, linkCard);
    syncButton_->setObjectName(QStringLiteral("peerSyncButton"));
    linkBody_->addWidget(syncButton_);
    progress_ = new QProgressBar(linkCard);
    progress_->setObjectName(QStringLiteral("peerProgress"));
    progress_->setTextVisible(false);
    linkBody_->addWidget(progress_);
    stage_ = caption(QString(), linkCard);
    stage_->setObjectName(QStringLiteral("peerStage"));
    linkBody_->addWidget(stage_);
    cards->addWidget(linkCard);
    cards->addStretch(1);

    connect(syncButton_, &QPushButton::clicked, this,
            [this] { link_.connectAndSync(address_->text(), code_->text()); });
    connect(&host_, &PeerHostController::stateChanged, this, [this] { showHost(); });
    connect(&link_, &PeerLinkController::stateChanged, this, [this] { showLink(); });
    showHost();
    showLink();
}

void LocalSyncScreen::showHost() {
    delete hostContent_;
    hostContent_ = new QWidget(this);
    hostContent_->setObjectName(QStringLiteral("peerHostContent"));
    auto* body = new QVBoxLayout(hostContent_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    const PeerHostState& state = host_.state();
    if (state.error) {
        body->addWidget(message(*state.error, true, "peerHostError", hostContent_));
    } else if (state.running) {
        body->addWidget(caption(QStringLiteral("Код подключения"), hostContent_));
        auto* code = new QLabel(state.code.value_or(QString()), hostContent_);
        code->setObjectName(QStringLiteral("peerHostCode"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPointSize(28);
        digits.setBold(true);
        digits.setLetterSpacing(QFont::AbsoluteSpacing, 8);
        code->setFont(digits);
        body->addWidget(code);
        body->addWidget(caption(QStringLiteral("Адрес этого устройства"), hostContent_));
        if (state.addresses.empty()) {
            auto* none = accountText(QStringLiteral("Сеть не найдена — подключите Wi-Fi или кабель."),
                                     hostContent_, false);
            none->setObjectName(QStringLiteral("peerNoNetwork"));
            body->addWidget(none);
        }
        for (const PeerHostAddress& address : state.addresses) {
            body->addWidget(
                copyRow(address.address + QLatin1Char(':') + QString::number(address.port), hostContent_));
        }
        if (state.appliedCount > 0) {
            body->addWidget(
                message(QStringLiteral("Принято записей: %1. Документы уже здесь — откройте журнал.")
                            .arg(state.appliedCount),
                        false, "peerHostApplied", hostContent_));
        }
        auto* close =
            accountButton(QStringLiteral("Закрыть доступ"), AccountButtonStyle::outlined, hostContent_);
        close->setObjectName(QStringLiteral("peerCloseAccess"));
        connect(close, &QPushButton::clicked, this, [this] { host_.stop(); });
        body->addWidget(close);
    } else {
        auto* open =
            accountButton(QStringLiteral("Открыть доступ"), AccountButtonStyle::filled, hostContent_);
        open->setObjectName(QStringLiteral("peerOpenAccess"));
        connect(open, &QPushButton::clicked, this, [this] { host_.start(); });
        body->addWidget(open);
    }
    hostBody_->addWidget(hostContent_);
}

void LocalSyncScreen::showLink() {
    const PeerLinkState& state = link_.state();
    address_->setEnabled(!state.busy);
    code_->setEnabled(!state.busy);
    syncButton_->setEnabled(!state.busy);
    progress_->setVisible(state.busy);
    stage_->setVisible(state.busy);
    if (state.busy) {
        progress_->setRange(0, state.total >= 1 ? state.total : 0);
        progress_->setValue(state.total >= 1 ? state.done : 0);
        stage_->setText(stageLabel(state));
    }
    delete linkMessage_;
    linkMessage_ = nullptr;
    if (state.error) {
        linkMessage_ = message(*state.error, true, "peerLinkError", this);
    } else if (state.summary) {
        linkMessage_ = message(summaryLine(*state.summary), false, "peerLinkSummary", this);
    }
    if (linkMessage_ != nullptr) {
        linkBody_->addWidget(linkMessage_);
    }
}

}  // namespace tobrin
