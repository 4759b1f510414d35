// SPDX-License-Identifier: GPL-3.0-or-later
// Task<T>: the result of a coroutine of the instrument (a line's run, a
// handler that reads or writes the module, a read of a channel). It starts
// at once and runs until it has to wait for the module; whoever awaits it
// goes on where it left off when its result is in. A Task that never waits
// (a stand-in module that answers at once, a line that needs no module) has
// its result when the call returns, and its awaiter does not suspend, so no
// stack grows however many units a line has.
//
//   Task<Outcome> measure(Session& s, const Unit& u)
//   {
//       Outcome out;
//       if (const auto regs = co_await s.read(out)) ...
//       co_return out;
//   }
//
// A coroutine's reference parameters must outlive it: the session, the
// parsed line and its units do. Destroying a Task destroys the coroutine and
// everything it awaits (a client dropped while its line waits): the module's
// answer then finds nobody, and nothing is resumed.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace scpi {

template <class T>
class Task;

namespace detail {

template <class T>
struct TaskValue {
    std::optional<T> value;
    void return_value(T v) { value = std::move(v); }
    T take() { return std::move(*value); }
};

template <>
struct TaskValue<void> {
    void return_void() {}
    void take() {}
};

}   // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::TaskValue<T> {
        std::coroutine_handle<> continuation;   // the coroutine awaiting this one
        std::function<void()> whenDone;         // or the plain code that started it
        std::exception_ptr error;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept
            {
                promise_type& p = h.promise();
                if (p.continuation)
                    return p.continuation;
                if (p.whenDone) {
                    // Moved out first: it may destroy this coroutine.
                    auto done = std::move(p.whenDone);
                    done();
                }
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void unhandled_exception() { error = std::current_exception(); }
    };

    Task() = default;
    Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return bool(h_); }
    bool done() const { return h_ && h_.done(); }
    // The result of a done task (what it threw is thrown here).
    T result()
    {
        if (h_.promise().error)
            std::rethrow_exception(h_.promise().error);
        return h_.promise().take();
    }
    // Called once when the task ends, unless it has ended already (see
    // done()) or a coroutine awaits it. It may destroy the task.
    void whenDone(std::function<void()> f) { h_.promise().whenDone = std::move(f); }

    // Awaiting: no suspension when the task has already ended.
    bool await_ready() const noexcept { return h_.done(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept { h_.promise().continuation = awaiting; }
    T await_resume() { return result(); }

private:
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    void reset()
    {
        if (h_)
            std::exchange(h_, {}).destroy();
    }

    std::coroutine_handle<promise_type> h_;
};

}   // namespace scpi
