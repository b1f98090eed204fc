#pragma once

#include <QList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;

namespace tobrin {

// A labelled drop-down choice of one entry among labelled values. With no current entry it shows the
// placeholder (for instance "Not selected"). `chosen` fires only when the user picks an entry, never
// when the entries or the current value are set.
class ChoiceList : public QWidget {
    Q_OBJECT
  public:
    struct Entry {
        QString label;
        QString value;
    };

    ChoiceList(const QString& label, const QString& placeholder, QWidget* parent = nullptr);

    // Replaces the entries and selects `current` when an entry has that value, else nothing.
    void setEntries(const QList<Entry>& entries, const std::optional<QString>& current);
    void setCurrentValue(const std::optional<QString>& value);
    std::optional<QString> currentValue() const;
    const QList<Entry>& entries() const { return entries_; }
    QString placeholder() const;
    // The text the box shows: the current entry's label, or the placeholder.
    QString shownText() const;

    // Picks the entry with `value` as a user would (emits `chosen`); false when there is none.
    bool choose(const QString& value);

    QComboBox* comboBox() const { return combo_; }
    QLabel* labelWidget() const { return label_; }

  signals:
    void chosen(const QString& value);

  private:
    QLabel* label_;
    QComboBox* combo_;
    QList<Entry> entries_;
};

}  // namespace tobrin
