#pragma once

namespace parcelwick::channels {

// How long the channels wait for their peers; tests shorten them. A header of its own, so
// whoever only sets them needs neither the socket nor the network classes.

struct SmtpTimeouts {
    int connectMs = 30000;
    int replyMs = 60000; // also the longest wait for written data to leave
};

struct HttpTimeouts {
    int connectMs = 30000; // until the request has gone out (connection and TLS made)
    int answerMs = 30000;  // from then until the whole answer is in, redirects included
};

// How long each sender waits for its peer.
struct SenderTimeouts {
    SmtpTimeouts smtp;
    HttpTimeouts http;
};

} // namespace parcelwick::channels
