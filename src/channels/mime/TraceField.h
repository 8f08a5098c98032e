#pragma once

#include <QByteArray>
#include <QDateTime>

namespace parcelwick::mime {

// The Received: field this machine puts at the top of every message a local user hands over, as
// MTAs write one for local submission, so that a forged From: can be traced to the user:
// "Received: from userid 1001 (alice) by HOST (Parcelwick) with local id 42; DATE". The user's
// login name is left out when the system knows no user of that ID. Folded, without the final CRLF.
[[nodiscard]] QByteArray receivedField(uint uid, qint64 id, const QDateTime &acceptedAt);

} // namespace parcelwick::mime
