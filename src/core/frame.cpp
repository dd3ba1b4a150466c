/*
 * Keeps columns in order and finds them by position or by name through a map from name to
 * position. Lookups by name go through column_index and then into the deque, so every change to
 * the deque has to be matched in the map. Building from a vector refills the map whole, while
 * add_column updates one entry.
 */
#include "core/frame.hpp"

#include <iterator>
#include <new>
#include <stdexcept>

namespace velto {

Frame::Frame(std::vector<Column> columns)
    : columns_(std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end())) {
    rebuild_index();
}

void Frame::rebuild_index() {
    name_index_.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // Assignment overwrites: columns a, b, a give a = 2 and b = 1, leaving position 0
        // reachable by number only.
        name_index_[columns_[i].name()] = i;
    }
}

std::vector<std::string> Frame::column_names() const {
    std::vector<std::string> names;
    names.reserve(columns_.size());
    for (const auto& column : columns_) {
        names.push_back(column.name());
    }
    return names;
}

std::unordered_map<std::string, std::string> Frame::dtypes() const {
    std::unordered_map<std::string, std::string> result;
    for (const auto& column : columns_) {
        result[column.name()] = dtype_name(column.dtype());
    }
    return result;
}

std::size_t Frame::memory_usage() const {
    // Heap memory held by the name index is not counted.
    std::size_t total = sizeof(Frame);
    for (const auto& column : columns_) {
        total += column.memory_usage();
    }
    return total;
}

const Column& Frame::column(std::size_t i) const {
    if (i >= columns_.size()) {
        throw column_index_out_of_range();
    }
    return columns_[i];
}

Column& Frame::mutable_column(std::size_t i) {
    // The cast is sound because this method is non-const, so the column itself is not const; the
    // const overload supplies the range check.
    return const_cast<Column&>(static_cast<const Frame&>(*this).column(i));
}

const Column& Frame::column(const std::string& name) const {
    return columns_[column_index(name)];
}

bool Frame::has_column(const std::string& name) const {
    return name_index_.contains(name);
}

std::size_t Frame::column_index(const std::string& name) const {
    const auto found = name_index_.find(name);
    if (found == name_index_.end()) {
        throw std::out_of_range("Column not found: " + name);
    }
    return found->second;
}

void Frame::add_column(Column column) {
    // Append first, index second: if the append runs out of memory the index still names
    // only columns that exist. If the index update fails, the column is taken back.
    columns_.push_back(std::move(column));
    try {
        name_index_[columns_.back().name()] = columns_.size() - 1;
    } catch (const std::bad_alloc&) {
        // A failed insertion leaves the map unchanged, so dropping the last column restores the
        // earlier state.
        columns_.pop_back();
        throw;
    }
}

Frame Frame::clone() const {
    std::vector<Column> copies;
    copies.reserve(columns_.size());
    for (const auto& column : columns_) {
        copies.push_back(column.clone());
    }
    return Frame(std::move(copies));
}

} // namespace velto
