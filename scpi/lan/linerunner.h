// SPDX-License-Identifier: GPL-3.0-or-later
// How a LAN transport runs SCPI lines on a session of the shared
// instrument: each session's lines one after the other, in the order they
// came (a session runs one line at a time); the line's engine serves the
// sessions in turn. The answer comes to done, already inside run() for a
// line that needs no module (as Session::run does), else later.
#pragma once

#include <QObject>

#include <deque>
#include <map>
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

private:
    struct Queue {
        std::deque<Job> jobs;
        bool running = false;
    };
    void next(const std::shared_ptr<scpi::Session>& session);

    std::map<const scpi::Session*, Queue> queues_;
};

}   // namespace lan
