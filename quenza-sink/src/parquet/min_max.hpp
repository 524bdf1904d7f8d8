#pragma once
// Running minimum and maximum of a page's or a chunk's values, for their
// statistics.

namespace quenza::sink::parquet {

//! Holds nothing until the first note(); values compare with < and >. A value
//! equal to the held minimum or maximum leaves it as it is, so of two equal
//! values (such as -0.0 and +0.0) the first one stays.
template <typename T>
class MinMax {
public:
    bool empty() const noexcept { return !has_; }
    const T& min() const noexcept { return min_; }
    const T& max() const noexcept { return max_; }

    //! Takes `value` into the range; `V` is T or a type that compares with and assigns to T.
    template <typename V>
    void note(const V& value) {
        if (!has_) {
            min_ = value;
            max_ = value;
            has_ = true;
        } else if (value < min_) {
            min_ = value;
        } else if (value > max_) {
            max_ = value;
        }
    }

    //! Widens `wider` (a chunk's range) to cover this one (a page's).
    void merge_into(MinMax& wider) const {
        if (!has_) return;
        if (!wider.has_) {
            wider.min_ = min_;
            wider.max_ = max_;
            wider.has_ = true;
            return;
        }
        if (min_ < wider.min_) wider.min_ = min_;
        if (max_ > wider.max_) wider.max_ = max_;
    }

    //! Forgets the values; a held string keeps its capacity.
    void reset() noexcept { has_ = false; }

private:
    T min_{};
    T max_{};
    bool has_ = false;
};

}  // namespace quenza::sink::parquet
