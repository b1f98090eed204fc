/*
 * Implements the selection as immutable snapshots. Each change works on its own copy of the id
 * order and passes it to fromOrder(), which derives the index of every id in one pass, so the list
 * and the lookup table agree in every finished model.
 */
#include "features/directories/domain/selection_model.h"

#include <QSet>

namespace tobrin {

// Shares the state of the one static empty model. empty() builds that model through the State
// constructor, so this does not call itself.
SelectionModel::SelectionModel() : state_(empty().state_) {}

const SelectionModel& SelectionModel::empty() {
    static const SelectionModel none(std::make_shared<const State>());
    return none;
}

// The ids must be unique: a repeated id would keep only its last index. The list is moved into the
// state after the loop has read it.
SelectionModel SelectionModel::fromOrder(QStringList order) {
    auto state = std::make_shared<State>();
    state->positions.reserve(order.size());
    for (qsizetype i = 0; i < order.size(); ++i) {
        state->positions.insert(order.at(i), i);
    }
    state->order = std::move(order);
    return SelectionModel(std::move(state));
}

bool SelectionModel::contains(const QString& id) const {
    return state_->positions.contains(id);
}

SelectionModel SelectionModel::toggle(const QString& id) const {
    QStringList order = state_->order;
    if (contains(id)) {
        // Later ids move up by one, which is why the positions are rebuilt: toggling b in [a, b,
        // c] gives [a, c], and c goes from 2 to 1.
        order.removeAt(state_->positions.value(id));
    } else {
        order.append(id);
    }
    return fromOrder(std::move(order));
}

SelectionModel SelectionModel::selectAll(const QStringList& visible) const {
    QStringList order = state_->order;
    QHash<QString, qsizetype> seen = state_->positions;
    for (const QString& id : visible) {
        if (!seen.contains(id)) {
            // Recorded at once, so an id repeated in `visible` is added a single time.
            seen.insert(id, order.size());
            order.append(id);
        }
    }
    return fromOrder(std::move(order));
}

SelectionModel SelectionModel::clearVisible(const QStringList& visible) const {
    QSet<QString> drop(visible.begin(), visible.end());
    QStringList order;
    order.reserve(state_->order.size());
    for (const QString& id : state_->order) {
        if (!drop.contains(id)) {
            order.append(id);
        }
    }
    return fromOrder(std::move(order));
}

bool SelectionModel::allSelected(const QStringList& visible) const {
    if (visible.isEmpty()) {
        return false;
    }
    for (const QString& id : visible) {
        if (!contains(id)) {
            return false;
        }
    }
    return true;
}

}  // namespace tobrin
