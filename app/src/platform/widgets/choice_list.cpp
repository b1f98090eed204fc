/*
 * Keeps a list of label and value pairs in step with the rows of a combo box, so a row's index is
 * also its entry's index. Setting entries or the current value works with the box's signals
 * blocked, while a pick by the user arrives through the box's activated signal and goes out as
 * chosen with the entry's value. choose() takes that same path from code.
 */
#include "platform/widgets/choice_list.h"

#include "platform/widgets/drop_down_box.h"
#include <QLabel>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tobrin {

ChoiceList::ChoiceList(const QString& label, const QString& placeholder, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_ = new QLabel(label, this);
    label_->setProperty("textStyle", QStringLiteral("labelLarge"));
    label_->setProperty("variantText", true);
    // Hidden when empty, so the column keeps no room for it above the box.
    label_->setVisible(!label.isEmpty());
    column->addWidget(label_);
    combo_ = new DropDownBox(this);
    combo_->setPlaceholderText(placeholder);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(12);
    // Short fixed lists (categories, units, kinds) open whole; longer ones scroll within the screen's room.
    combo_->setMaxVisibleItems(20);
    // Rows drawn by the styled delegate take the theme's row height, so the list opens tall enough for them.
    combo_->setItemDelegate(new QStyledItemDelegate(combo_));
    label_->setBuddy(combo_);
    column->addWidget(combo_);
    // activated comes from a user's pick and not from setCurrentIndex; it also comes when the
    // current entry is picked again, so chosen may repeat a value.
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < entries_.size()) {
            emit chosen(entries_.at(index).value);
        }
    });
}

void ChoiceList::setEntries(const QList<Entry>& entries, const std::optional<QString>& current) {
    const QSignalBlocker blocker(combo_);
    entries_ = entries;
    combo_->clear();
    for (const Entry& entry : entries_) {
        combo_->addItem(entry.label, entry.value);
    }
    // Must follow the filling, because clearing and adding rows can change the box's current row.
    setCurrentValue(current);
}

void ChoiceList::setCurrentValue(const std::optional<QString>& value) {
    // A blocker restores the state it found, so when setEntries calls this the signals stay
    // blocked until setEntries returns.
    const QSignalBlocker blocker(combo_);
    int index = -1;
    if (value) {
        for (int i = 0; i < entries_.size(); ++i) {
            if (entries_.at(i).value == *value) {
                // With duplicate values the first entry wins, as in choose().
                index = i;
                break;
            }
        }
    }
    // Index -1, for no value or an unknown one, leaves nothing selected and brings up the
    // placeholder.
    combo_->setCurrentIndex(index);
}

std::optional<QString> ChoiceList::currentValue() const {
    const int index = combo_->currentIndex();
    return index >= 0 && index < entries_.size() ? std::optional<QString>(entries_.at(index).value)
                                                 : std::nullopt;
}

QString ChoiceList::placeholder() const {
    return combo_->placeholderText();
}

QString ChoiceList::shownText() const {
    const int index = combo_->currentIndex();
    return index >= 0 ? combo_->currentText() : combo_->placeholderText();
}

bool ChoiceList::choose(const QString& value) {
    for (int i = 0; i < entries_.size(); ++i) {
        if (entries_.at(i).value == value) {
            combo_->setCurrentIndex(i);
            // setCurrentIndex does not send activated, so it is sent by hand to reach the handler
            // that emits chosen.
            emit combo_->activated(i);
            return true;
        }
    }
    return false;
}

}  // namespace tobrin
