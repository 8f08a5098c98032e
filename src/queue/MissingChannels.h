#pragma once

#include "protocol/MsgKind.h"

#include <QString>

namespace parcelwick::queue {

class ChannelSource;

// Why a message whose kind the settings configure no channel for waits: "no SMS gateway is
// configured; ..." with the keys that would configure one. The message keeps its place in the
// queue; each attempt fails with this text and is not logged.
[[nodiscard]] QString noChannelText(protocol::MsgKind kind);

// Messages that wait for a channel the settings do not configure: GetMessage names the reason,
// and standard error (the headless program's status lines) is told once per kind, not at every
// message or attempt, until the settings give that kind a channel and take it away again.
class MissingChannels final {
public:
    // channels tells which kinds have a channel; it outlives this.
    explicit MissingChannels(const ChannelSource &channels);
    Q_DISABLE_COPY_MOVE(MissingChannels)

    // noChannelText(kind) while no channel takes messages of kind; empty otherwise.
    [[nodiscard]] QString reason(protocol::MsgKind kind) const;
    // Message id of kind is in the queue (queued now, or found there at start or after a reload):
    // a line on standard error the first time its kind has no channel.
    void noteWaiting(qint64 id, protocol::MsgKind kind);
    // The settings were read again: a kind that has a channel now is told of again should it
    // lose it later.
    void settingsChanged();

private:
    bool &told(protocol::MsgKind kind);

    const ChannelSource &m_channels;
    bool m_mailTold = false;
    bool m_smsTold = false;
};

} // namespace parcelwick::queue
