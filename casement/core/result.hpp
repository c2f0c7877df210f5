/*
 * Holds either a T or an Error in one variant, with index 0 for the value and 1 for the error, so
 * a call can return its failure instead of throwing. The accessors use std::get, which throws
 * std::bad_variant_access when the other alternative is held, so test ok() first.
 */
#pragma once
// A value or an error, for API boundaries that must not throw (C callbacks, page input).

#include <string>
#include <utility>
#include <variant>

namespace casement {

struct Error {
    std::string message;
};

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Empty payload for Result<Ok>, used where only success or failure matters.
struct Ok {};

} // namespace casement
