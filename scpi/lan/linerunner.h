// SPDX-License-Identifier: GPL-3.0-or-later
// How a LAN transport runs a SCPI line on a session of the shared
// instrument and gets its answer: later, from the event loop, never from
// inside the caller. Lines of all LAN clients run one at a time, in the
// order they came.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scpi {
class Session;
}

namespace lan {

class LineRunner : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<std::string> answer)>;
    // The session is shared: a client that goes while its line runs leaves it to the run.
    struct Job {
        std::shared_ptr<scpi::Session> session;
        std::string line;
        Done done;
    };

    explicit LineRunner(QObject* parent = nullptr) : QObject(parent) {}
    void run(std::shared_ptr<scpi::Session> session, std::string line, Done done);
    // A session about to go: its waiting lines are dropped.
    void forget(const scpi::Session& session);
    bool busy() const { return running_ || !queue_.empty(); }

private:
    void next();

    std::deque<Job> queue_;
    bool running_ = false;
    bool scheduled_ = false;
};

} // namespace lan
