#pragma once

// Frame: an ordered collection of named columns with a name-to-position index. It takes the
// columns it is given: equal lengths and distinct names are the producers' business.

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/column.hpp"

namespace velto {

class Frame {
public:
    // A deque never moves its elements when it grows at the end, so a reference to a column
    // stays valid across add_column for as long as the frame lives.
    using Columns = std::deque<Column>;

    Frame() = default;
    explicit Frame(std::vector<Column> columns);

    // Refills the name index from the columns; of two columns with one name, the later wins.
    void rebuild_index();

    std::pair<std::size_t, std::size_t> shape() const { return {num_rows(), num_cols()}; }
    // The first column's size, 0 without columns; the other columns are not consulted.
    std::size_t num_rows() const { return columns_.empty() ? 0 : columns_.front().size(); }
    std::size_t num_cols() const { return columns_.size(); }
    std::vector<std::string> column_names() const;
    std::unordered_map<std::string, std::string> dtypes() const;
    std::size_t memory_usage() const;

    // Throws std::out_of_range "Column index out of range".
    const Column& column(std::size_t i) const;
    // Throws std::out_of_range "Column not found: " + name.
    const Column& column(const std::string& name) const;
    bool has_column(const std::string& name) const;
    std::size_t column_index(const std::string& name) const;

    void add_column(Column column);
    const Columns& columns() const { return columns_; }
    Frame clone() const;

    // The one way to change a column inside a frame: appending through a handed-out column.
    Column& mutable_column(std::size_t i);

private:
    Columns columns_;
    std::unordered_map<std::string, std::size_t> name_index_;
};

} // namespace velto
