#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kestry {

struct Error {
    std::string message;
};

// A value or the reason there is none. Fallible host code returns this; only
// the edges (main, the bridge reply, the hand-off listener) turn an Error into
// output.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::move(error))
    {
    }

    bool ok() const
    {
        return std::holds_alternative<T>(m_value);
    }
    explicit operator bool() const
    {
        return ok();
    }

    T& value()
    {
        return std::get<T>(m_value);
    }
    const T& value() const
    {
        return std::get<T>(m_value);
    }
    const Error& error() const
    {
        return std::get<Error>(m_value);
    }

private:
    std::variant<T, Error> m_value;
};

using Status = Result<std::monostate>;

inline Status success()
{
    return std::monostate {};
}

}
