/*
 * Holds either a result or an Error; callers test `ok()` before reading one side. Both
 * constructors are implicit, so a function can return a plain value or an Error.
 */
#pragma once

#include "Error.h"

#include <optional>
#include <utility>
#include <variant>

// The result of an operation that can fail: a value or an Error.
template <typename T> class [[nodiscard]] Outcome final
{
public:
    Outcome(T value) : m_state(std::move(value)) {}
    Outcome(Error error) : m_state(std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // On a failed outcome std::get throws std::bad_variant_access.
    const T &value() const & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const Error &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Outcome<void> final
{
public:
    // Default construction means success.
    Outcome() = default;
    Outcome(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // Requires a failed outcome: dereferencing an empty optional is undefined.
    const Error &error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};
