/*
 * Carries either a success value or an error in one object, so a caller checks ok() before it
 * reads either side. make_err wraps an error in Err, and the converting constructors unwrap it
 * into the E of the Result being returned. The general template keeps the two sides in a variant,
 * while the void form keeps an error next to a flag.
 */
#pragma once
// A value or an error, the return type of every operation that can fail.
// Errors travel as values; no exception crosses a component boundary.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quenza {

template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // Index 0 is success and index 1 is failure. Building by index rather than by type keeps the
    // two apart even when T and E are the same type.
    Result(const T& v) : data_(std::in_place_index<0>, v) {}
    Result(T&& v) : data_(std::in_place_index<0>, std::move(v)) {}
    template <class U>
    requires std::is_constructible_v<E, U&&> Result(Err<U>&& e) : data_(std::in_place_index<1>, std::move(e.error)) {}
    template <class U>
    requires std::is_constructible_v<E, const U&> Result(const Err<U>& e) : data_(std::in_place_index<1>, e.error) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(data_);
    }
    // On a temporary the value is moved out, so a move-only T can be taken straight from a
    // returned Result.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(data_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & {
        assert(!ok());
        return std::get<1>(data_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(data_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(data_));
    }

private:
    std::variant<T, E> data_;
};

// Success without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class U>
    requires std::is_constructible_v<E, U&&> Result(Err<U>&& e) : error_(std::move(e.error)), ok_(false) {}
    template <class U>
    requires std::is_constructible_v<E, const U&> Result(const Err<U>& e) : error_(e.error), ok_(false) {}

    bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }

    E& error() & {
        assert(!ok_);
        return error_;
    }
    const E& error() const& {
        assert(!ok_);
        return error_;
    }
    E&& error() && {
        assert(!ok_);
        return std::move(error_);
    }

private:
    // Present on success too, so E must be default-constructible here; the general template has no
    // such need.
    E error_{};
    bool ok_ = true;
};

}  // namespace quenza
