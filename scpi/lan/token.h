// SPDX-License-Identifier: GPL-3.0-or-later
// The web page's control token: 32 random bytes from the system's generator
// as 64 hex digits, made at the first start and kept in a file only its
// owner may read (0600, in a folder only the owner may enter), beside the
// server's other state: $STATE_DIRECTORY (a systemd unit's), else
// $XDG_STATE_HOME/psuctl, else ~/.local/state/psuctl (on Windows the
// user's local application data). The token is never logged; `psuctl serve
// --show-token` prints it.
#pragma once

#include <QString>

#include <optional>

namespace lan {

class TokenStore {
public:
    static constexpr int kTokenBytes = 32;

    // The folder the token lives in.
    static QString defaultDirectory();
    explicit TokenStore(QString directory = defaultDirectory());

    QString path() const;
    // The token, made and saved when there is none yet; nothing with why() on failure.
    std::optional<QString> loadOrCreate();
    QString why() const { return why_; }

private:
    QString directory_;
    QString why_;
};

}   // namespace lan
