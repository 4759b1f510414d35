// SPDX-License-Identifier: GPL-3.0-or-later
#include "seq/engineowner.h"

namespace seq {

// Adapts the shared exchange engine to the sequencer's line interface. submit queues under this
// owner's id and converts each engine result before handing it on; dropQueued and the destructor
// cancel by the same id, so other owners' requests stay queued.
ExchangeResult FromEngine(const comlink::ExchangeResult& r)
{
    ExchangeResult out;
    out.accepted = r.accepted();
    out.portLost = r.portLost();
    out.check = r.check;
    out.reply = r.reply;
    // A lost port takes precedence: the check is copied all the same, but does not supply the key.
    if (out.portLost) {
        out.reasonKey = QStringLiteral("port-lost");
        out.reasonText = r.detail.isEmpty() ? QString::fromLatin1(comlink::LinkErrorName(r.error)) : r.detail;
    } else if (!out.accepted) {
        out.reasonKey = QString::fromStdString(protocol::ReasonKey(r.check));
        out.reasonText = QString::fromStdString(protocol::ReasonText(r.check));
    }
    return out;
}

EngineOwner::EngineOwner(comlink::ExchangeEngine& engine, int timeoutMs)
    : engine_(engine), id_(engine.newOwner()), timeoutMs_(timeoutMs)
{}

EngineOwner::~EngineOwner() { engine_.cancel(id_); }

void EngineOwner::submit(const protocol::Bytes& request, Done done)
{
    engine_.submit(id_, request, timeoutMs_,
                   [done = std::move(done)](const comlink::ExchangeResult& r) { done(FromEngine(r)); });
}

void EngineOwner::dropQueued() { engine_.cancel(id_); }

}   // namespace seq
