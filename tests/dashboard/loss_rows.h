#pragma once

// The list of unseen losses (what another device replaced of this device's work) as a page shows it, read
// through the widgets' names: its rows with their texts and buttons, and the band of an open editor.

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace tobrin::test {

struct LossRow {
    QString text;
    QPushButton* open = nullptr;  // null for a document that is gone
    QPushButton* dismiss = nullptr;
};

// The rows shown on `page`, in order; none while the list is hidden.
inline QList<LossRow> lossRows(const QWidget* page) {
    QList<LossRow> rows;
    const auto* card = page->findChild<QWidget*>(QStringLiteral("unseenLossesCard"));
    if (card == nullptr || card->isHidden()) {
        return rows;
    }
    QList<QWidget*> widgets = card->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^unseenLoss_\\d+$")));
    widgets.removeIf([](const QWidget* row) { return row->isHidden(); });
    std::sort(widgets.begin(), widgets.end(), [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    for (QWidget* row : widgets) {
        const auto* text = row->findChild<QLabel*>(QStringLiteral("unseenLossText"));
        rows.append({text != nullptr ? text->text() : QString(),
                     row->findChild<QPushButton*>(QStringLiteral("unseenLossOpen")),
                     row->findChild<QPushButton*>(QStringLiteral("unseenLossDismiss"))});
    }
    return rows;
}

inline QStringList lossTexts(const QWidget* page) {
    QStringList texts;
    for (const LossRow& row : lossRows(page)) {
        texts << row.text;
    }
    texts.sort();
    return texts;
}

// The row that names `number`, or an empty row.
inline LossRow lossRowOf(const QWidget* page, const QString& number) {
    for (const LossRow& row : lossRows(page)) {
        if (row.text.startsWith(number)) {
            return row;
        }
    }
    return {};
}

// The text of the band of an open editor that names fields changed elsewhere; empty while it is hidden.
inline QString changedBandText(const QWidget* editor) {
    const auto* band = editor->findChild<QWidget*>(QStringLiteral("changedElsewhereBand"));
    const auto* text = band != nullptr ? band->findChild<QLabel*>(QStringLiteral("changedElsewhereText")) : nullptr;
    return text != nullptr && !band->isHidden() ? text->text() : QString();
}

inline QToolButton* changedBandClose(const QWidget* editor) {
    return editor->findChild<QToolButton*>(QStringLiteral("changedElsewhereClose"));
}

}  // namespace tobrin::test
