// SPDX-License-Identifier: GPL-3.0-or-later
// The line's exchange engine as the sequencer's line: one owner of its
// queue, each request with the given reply window, each result turned into
// the sequencer's ExchangeResult. Dropping the queued requests is the
// engine's cancel: the one on the line runs out but calls nobody back.
#pragma once

#include "link/exchangeengine.h"
#include "seq/lineowner.h"

namespace seq {

// A link failure counts as a lost port, as psuctl reports it: reasonKey
// "port-lost", reasonText the port's words; otherwise the reply check's key
// and words.
ExchangeResult FromEngine(const comlink::ExchangeResult& r);

class EngineOwner : public LineOwner {
public:
    EngineOwner(comlink::ExchangeEngine& engine, int timeoutMs);
    ~EngineOwner() override;
    EngineOwner(const EngineOwner&) = delete;
    EngineOwner& operator=(const EngineOwner&) = delete;

    void submit(const protocol::Bytes& request, Done done) override;
    void dropQueued() override;
    comlink::OwnerId id() const { return id_; }

private:
    comlink::ExchangeEngine& engine_;
    comlink::OwnerId id_;
    int timeoutMs_;
};

}   // namespace seq
