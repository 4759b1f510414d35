// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/linerunner.h"

#include "scpi/session.h"

#include <QTimer>

#include <algorithm>

namespace lan {

void LineRunner::run(std::shared_ptr<scpi::Session> session, std::string line, Done done)
{
    queue_.push_back({std::move(session), std::move(line), std::move(done)});
    if (!scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, &LineRunner::next);
    }
}

void LineRunner::forget(const scpi::Session& session)
{
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.session.get() == &session; }),
                 queue_.end());
}

void LineRunner::next()
{
    scheduled_ = false;
    // Guard: the session's wait for the line turns the event loop; a line of another LAN client waits for it.
    if (running_ || queue_.empty())
        return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    const std::optional<std::string> answer = job.session->execute(job.line);
    running_ = false;
    if (job.done)
        job.done(answer);
    if (!queue_.empty() && !scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, &LineRunner::next);
    }
}

} // namespace lan
