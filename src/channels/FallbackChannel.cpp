/*
 * Tries the accounts of a route in order within one attempt and merges their outcomes into one
 * answer. deliver() works on its own copy of the message and adds finished recipients to it, so
 * the next account is told whom to skip. Opened channels stay in m_opened, which is why
 * saveSettings() has something to save only after deliver().
 */
#include "channels/FallbackChannel.h"

#include "channels/ChannelError.h"
#include "channels/DeliveryStop.h"

#include <algorithm>

namespace parcelwick::channels {

using namespace Qt::StringLiterals;

FallbackChannel::FallbackChannel(std::vector<RouteStep> steps, QSet<QString> paused)
    : m_steps(std::move(steps))
    , m_paused(std::move(paused))
{
}

AttemptResult FallbackChannel::deliver(const QueuedMessage &message)
{
    QueuedMessage next = message;
    AttemptResult answer;
    QList<RecipientOutcome> finished; // delivered or refused for good by an earlier try
    QList<RefusedAccount> refused;
    bool tried = false;
    for (const RouteStep &step : m_steps) {
        if (m_paused.contains(step.key))
            continue;
        // A stop holds back only later accounts; the answer of the last try then stands.
        if (tried && DeliveryStop::processWide().requested())
            break; // the program ends: no other account is asked
        if (tried && m_progress && next.partlyDelivered) {
            // Kept before the next account is asked, or the attempt ends here.
            try {
                m_progress(finished);
            } catch (const ChannelError &e) {
                // A fresh answer means a temporary, undelivered failure; recipients finished so
                // far are still merged in after the loop.
                answer = AttemptResult();
                answer.text = e.text();
                break;
            }
        }
        tried = true;
        try {
            // Stored before delivering, so its settings can be saved even if the try throws. If
            // open() throws, nothing is added.
            m_opened.push_back(step.open());
            if (m_progress)
                m_opened.back()->reportProgressTo(m_progress);
            answer = m_opened.back()->deliver(next);
        } catch (...) {
            // Reset first, because escape() leaves the other fields alone and an earlier try's
            // recipients would pass for this one's.
            answer = AttemptResult();
            answer.escape(std::current_exception());
        }
        if (answer.failureKind == ChannelError::Kind::LoginRefused ||
            answer.failureKind == ChannelError::Kind::AccountUnusable) {
            if (!answer.delivered && !answer.escaped)
                refused.append({step.key, step.label, answer.failureKind, answer.text});
        }
        for (const RecipientOutcome &outcome : answer.recipients) {
            if (outcome.verdict != RecipientOutcome::Verdict::Delivered &&
                outcome.verdict != RecipientOutcome::Verdict::RefusedForGood)
                continue;
            finished.append(outcome);
            // Never asked again: a fallback must not send twice to a recipient who has it.
            next.doneRecipients.append(outcome.recipient);
            next.partlyDelivered = next.partlyDelivered || outcome.verdict == RecipientOutcome::Verdict::Delivered;
        }
        // For example, with accounts A, B and C: A cannot connect (relayFault true), so B is
        // tried; B refuses the message (relayFault false), so C is never opened.
        if (answer.delivered || answer.escaped || !answer.relayFault)
            break;
    }
    // Also reached when the route has no steps; the failure kind stays Temporary.
    if (!tried) {
        answer.text = u"every account this message may go through is paused"_s;
        answer.relayFault = true;
    }
    // The last try's outcomes stand; the earlier ones' finished recipients are kept with them.
    for (const RecipientOutcome &outcome : finished) {
        // If A delivered to x and B then answers only for y, x is appended here; a recipient B did
        // report, in whatever letter case, keeps B's verdict.
        const bool known = std::any_of(answer.recipients.begin(), answer.recipients.end(), [&](const auto &o) {
            return o.recipient.compare(outcome.recipient, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            answer.recipients.append(outcome);
    }
    answer.refusedAccounts = refused;
    return answer;
}

void FallbackChannel::saveSettings()
{
    std::exception_ptr first;
    for (const std::unique_ptr<Channel> &channel : m_opened) {
        try {
            channel->saveSettings();
        } catch (...) {
            // Later failures are dropped, but the loop goes on to the remaining channels.
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace parcelwick::channels
