// Errors as values: Result<T> holds either a T or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarnovel {

struct Error {
    std::string message;
    int code = 0;  // the database's error number, when there is one, or kBadInput
};

// The code of an error about the caller's input (a missing field, a value of the wrong kind), as
// told apart from an operation that ran and failed.
inline constexpr int kBadInput = -1;

// Discarding one is almost always a lost error, so the compiler says so; where an outcome truly
// does not matter, the caller casts it to void and says why.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return v_.index() == 0; }
    bool ok() const { return v_.index() == 0; }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// A Result without a value: success or an error.
struct Ok {};
using Status = Result<Ok>;
inline Status success() { return Ok{}; }

}  // namespace tarnovel
