// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/linerunner.h"

#include "scpi/commands.h"
#include "scpi/session.h"

#include <QTimer>

namespace lan {

void LineRunner::run(std::shared_ptr<scpi::Session> session, std::string line, Done done)
{
    Queue& q = queues_[session.get()];
    q.jobs.push_back({session, std::move(line), std::move(done)});
    if (!q.running) {
        q.running = true;
        next(session);   // at once: a line that needs no module is answered before run() returns
    }
}

void LineRunner::forget(const scpi::Session& session) { queues_.erase(&session); }

void LineRunner::next(const std::shared_ptr<scpi::Session>& session)
{
    const auto it = queues_.find(session.get());
    if (it == queues_.end())
        return;   // forgotten meanwhile
    Queue& q = it->second;
    if (q.jobs.empty()) {
        queues_.erase(it);
        return;
    }
    Job job = std::move(q.jobs.front());
    q.jobs.pop_front();
    // The job holds the session: a client gone meanwhile leaves it to the run, which ends before it goes.
    job.session->run(scpi::ParseLine(job.line),
                     [this, session = job.session, done = std::move(job.done)](std::optional<std::string> answer) {
                         if (done)
                             done(std::move(answer));
                         // The next line of this session after this one has ended, on a later turn (no recursion).
                         QTimer::singleShot(0, this, [this, session] { next(session); });
                     });
}

}   // namespace lan
