#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tobrin {

// The rows a list has marked for a bulk action: an insertion-ordered set of ids. A value: every change
// gives a new model and leaves this one as it is; copies share their set until one of them changes.
class SelectionModel {
  public:
    // The empty selection.
    SelectionModel();
    static const SelectionModel& empty();

    bool contains(const QString& id) const;
    // The id removed when it was selected, added at the end otherwise.
    SelectionModel toggle(const QString& id) const;
    // Every id of `visible` added (the ones selected already keep their place).
    SelectionModel selectAll(const QStringList& visible) const;
    // Every id of `visible` removed; selected ids outside it stay.
    SelectionModel clearVisible(const QStringList& visible) const;
    // True when `visible` is not empty and every id in it is selected.
    bool allSelected(const QStringList& visible) const;

    int length() const { return static_cast<int>(state_->order.size()); }
    bool isNotEmpty() const { return !state_->order.isEmpty(); }
    bool isEmpty() const { return state_->order.isEmpty(); }
    // The selected ids in the order they were added.
    const QStringList& ids() const { return state_->order; }

    friend bool operator==(const SelectionModel& a, const SelectionModel& b) {
        return a.state_ == b.state_ || a.state_->order == b.state_->order;
    }

  private:
    struct State {
        QStringList order;
        QHash<QString, qsizetype> positions;  // id -> index in `order`
    };
    explicit SelectionModel(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    static SelectionModel fromOrder(QStringList order);

    std::shared_ptr<const State> state_;
};

}  // namespace tobrin
