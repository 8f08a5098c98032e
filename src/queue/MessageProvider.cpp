#include "queue/MessageProvider.h"

#include "channels/SMSSender.h"
#include "channels/SMTPTransfer.h"
#include "config/ConfigError.h"
#include "log/Logger.h"
#include "queue/Prompter.h"
#include "queue/QueueError.h"

#include <QDebug>
#include <QScopeGuard>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
const QString ProgramTitle = u"Parcelwick II"_s;

} // namespace

TMessageProvider::TMessageProvider(const QString &dataFolder, IPrompter &prompter, IBalloonSink *ATrayIcon,
                                   QObject *parent)
    : QObject(parent)
    , Logger(std::make_shared<TLogger>(dataFolder))
    , MailConfig(std::make_unique<TMailConfig>(settingsFilePath(dataFolder)))
    , PromoSMSConfig(std::make_unique<TPromoSMSConfig>(settingsFilePath(dataFolder)))
    , SerwerSMSConfig(std::make_unique<TSerwerSMSConfig>(settingsFilePath(dataFolder)))
    , m_dataFolder(dataFolder)
    , m_prompter(prompter)
    , TrayCntrlr(ATrayIcon, settingsFilePath(dataFolder))
    , TimerController(settingsFilePath(dataFolder))
    , m_store(dataFolder)
    , FMsgDataSource(FDMsgMemTable)
{
    TimerController.OnTimer = [this] { SendTimerTick(); };
    CreateMsgFields();
    LoadMsgTable();
    FDMsgMemTable.setChangeSink(&m_store);
    m_store.setLostRowsHandler([this](const QList<qint64> &ids) {
        for (const qint64 id : ids)
            FDMsgMemTable.forget(id);
    });
    connect(&m_store, &QueueStore::problem, this,
            [](const QString &text) { qWarning().noquote() << "Parcelwick:" << text; });
    // A reload asked for during a send waits until the send has returned.
    connect(
        this, &TMessageProvider::sendingChanged, this,
        [this](bool sending) {
            if (!sending && !m_sending && m_reloadPending)
                reloadSettings();
        },
        Qt::QueuedConnection);
    SetTimerWorking(true);
}

TMessageProvider::~TMessageProvider()
{
    FDMsgMemTable.setChangeSink(nullptr);
}

void TMessageProvider::CreateMsgFields()
{
    // The seven fields are fixed (QueueFields); the table starts empty with the cursor at end.
    FDMsgMemTable.reset({}, 1);
}

void TMessageProvider::LoadMsgTable()
{
    m_store.load(FDMsgMemTable);
}

void TMessageProvider::SaveMsgTable()
{
    if (m_store.needsFold())
        m_store.fold(FDMsgMemTable);
}

bool TMessageProvider::SaveSettings()
{
    bool saved = true;
    const auto save = [&](auto &&write) {
        try {
            write();
        } catch (const ConfigError &e) {
            m_prompter.reportError(u"Application Error"_s, e.text());
            saved = false;
        }
    };
    save([this] { TimerController.SaveInterval(); });
    save([this] { MailConfig->Save(); });
    save([this] { PromoSMSConfig->Save(); });
    save([this] { SerwerSMSConfig->Save(); });
    return saved;
}

void TMessageProvider::AppendMsg(MsgKind AKind, int AStatus, const QString &AText, const QString &AAdresat,
                                 const QString &ATemat, const QString &AAttach)
{
    FDMsgMemTable.append(static_cast<qint32>(AKind), AStatus, compactUtf8(AText), utf8Prefix(AAdresat, AdresatSize),
                         utf8Prefix(ATemat, TematSize), utf8Prefix(AAttach, AttachmentsSize));
    TrayCntrlr.ShowInserMsgBaloon(AAdresat);
}

void TMessageProvider::DeleteCurrentMsg(bool AConfirm)
{
    if (FDMsgMemTable.eof())
        return;
    if (AConfirm) {
        // Bind the deletion to the row selected now: the cursor may move while the question is open.
        const qint64 id = FDMsgMemTable.current()->id;
        if (!m_prompter.askYesNo(u"Confirm"_s, u"Czy usunąć wiadomość?"_s, IPrompter::Icon::Question, false))
            return;
        const int row = FDMsgMemTable.indexOfId(id);
        if (row < 0)
            return;
        FDMsgMemTable.setCursor(row);
    }
    DeleteMsg();
}

void TMessageProvider::DeleteMsg()
{
    FDMsgMemTable.deleteCurrent();
    m_store.sync();
}

void TMessageProvider::MsgMoveToLast()
{
    FDMsgMemTable.moveCurrentToLast();
    m_store.sync();
}

template <typename Config> void TMessageProvider::saveSenderSettings(Config &config)
{
    // What a sender read may need writing back (a password stored in plain text gets its
    // protected form); a failure is reported and changes nothing about the send.
    try {
        config.Save();
    } catch (const ConfigError &e) {
        m_prompter.reportError(u"Application Error"_s, e.text());
    }
}

template <typename Sender, typename Config, typename Send>
bool TMessageProvider::sendWith(Sender &sender, Config &config, Send send, bool &delivered)
{
    bool sent = false;
    try {
        sent = send(sender);
    } catch (...) {
        delivered = sender.delivered();
        saveSenderSettings(config);
        throw;
    }
    delivered = sent;
    saveSenderSettings(config);
    return sent;
}

LogEcho TMessageProvider::logEchoFor(const QueuedMessage &message) const
{
    if (!m_consoleLog)
        return {};
    return [recipient = message.adresat](const LogEntry &entry) { printConsoleText(consoleLogLine(entry, recipient)); };
}

bool TMessageProvider::dispatch(const QueuedMessage &row, bool &delivered)
{
    const bool email = row.kind == MsgKind::Email || row.kind == MsgKind::EmailWithAttachments;
    if (email && MailConfig->MailChannel() == mailSMTP) {
        TSMTPTransfer sender(m_dataFolder, m_timeouts.smtp, logEchoFor(row));
        return sendWith(
            sender, sender.mailConfig(), [&](TSMTPTransfer &s) { return s.SendMail(row); }, delivered);
    }
    if (row.kind == MsgKind::Sms && MailConfig->SMSChannel() == smsPromo) {
        TPromoSMS sender(m_dataFolder, m_timeouts.http, logEchoFor(row));
        return sendWith(
            sender, sender.smsConfig(), [&](TPromoSMS &s) { return s.SendSMS(row); }, delivered);
    }
    if (row.kind == MsgKind::Sms && MailConfig->SMSChannel() == smsSerwer) {
        TSerwerSMS sender(m_dataFolder, m_timeouts.http, logEchoFor(row));
        return sendWith(
            sender, sender.smsConfig(), [&](TSerwerSMS &s) { return s.SendSMS(row); }, delivered);
    }
    // No channel for this kind of row: it fails without a log row.
    return false;
}

bool TMessageProvider::SendCurrentMsg()
{
    m_lastDelivered = false;
    if (m_sending || !diskCaughtUp())
        return false;
    const QueueRow *current = FDMsgMemTable.current();
    if (FDMsgMemTable.eof() || !current)
        return false;
    // A copy: the queue may change while the channel waits for its peer.
    const QueuedMessage message = queuedMessage(*current);

    m_sending = true;
    Q_EMIT sendingChanged(true);
    const auto done = qScopeGuard([this] {
        m_sending = false;
        Q_EMIT sendingChanged(false);
    });
    return dispatch(message, m_lastDelivered);
}

bool TMessageProvider::diskCaughtUp()
{
    // A delivered row whose removal the disk did not take, or a journal no longer trusted: no
    // send starts until the disk holds what the queue holds, so nothing can go out twice.
    // Everything waiting is also flushed, so a row is never sent before its caller has heard
    // that it is stored.
    try {
        if (m_store.behind())
            m_store.catchUp();
        m_store.sync();
    } catch (const QueueFileError &e) {
        reportDiskProblem(e.text());
        return false;
    }
    if (m_diskProblemShown)
        printConsoleLine(ProgramTitle, u"The queue is written again; sending goes on."_s);
    m_diskProblemShown = false;
    return true;
}

void TMessageProvider::SendTimerTick()
{
    if (m_sending || !diskCaughtUp() || FDMsgMemTable.eof())
        return;
    SetTimerWorking(false);
    const qint64 id = FDMsgMemTable.current()->id;
    const qint32 typ = FDMsgMemTable.current()->typ;
    try {
        const bool sent = SendCurrentMsg();
        applyOutcome(id, sent);
        Q_EMIT roundDone(id, sent);
    } catch (const std::exception &e) {
        const QString text = errorText(e);
        // A message that went out leaves the queue even when its log row could not be written:
        // sending it again would send it twice.
        if (m_lastDelivered) {
            applyOutcome(id, true);
        } else if (!m_prompter.interactive() && !m_ending) {
            // Nobody can resume a pause: the attempt counts as failed, so one dead gateway does
            // not hold up every message behind it, and the log says why.
            logEscapedError(typ, text);
            try {
                applyOutcome(id, false);
            } catch (const std::exception &move) {
                reportSendError(errorText(move));
            }
        }
        reportSendError(text);
        if (m_ending)
            return;
        // Paused until the user resumes it; with nobody to resume it, sending goes on by itself.
        if (m_prompter.interactive()) {
            Q_EMIT sendingPausedByError();
            return;
        }
    }
    if (!m_ending)
        SetTimerWorking(true);
}

void TMessageProvider::logEscapedError(qint32 typ, const QString &text)
{
    try {
        if (typ == int(MsgKind::Sms))
            Logger->InsertSMSLog(text, statERR);
        else
            Logger->InsertEmailLog(text, statERR);
    } catch (const std::exception &) {
        // the log is what failed; the error is reported anyway
    }
}

void TMessageProvider::applyOutcome(qint64 id, bool sent)
{
    const int index = FDMsgMemTable.indexOfId(id);
    if (index < 0)
        return; // deleted while it was being sent
    const QueueRow *current = FDMsgMemTable.current();
    const qint64 selected = current && current->id != id ? current->id : -1;
    FDMsgMemTable.setCursor(index);
    if (sent)
        removeDelivered(id);
    else
        MsgMoveToLast();
    if (selected >= 0) {
        if (const int again = FDMsgMemTable.indexOfId(selected); again >= 0)
            FDMsgMemTable.setCursor(again);
    }
}

void TMessageProvider::removeDelivered(qint64 id)
{
    try {
        DeleteMsg();
    } catch (const QueueFileError &e) {
        // The row leaves the queue whatever the disk does: handed to a sender again, it would go
        // out twice. Its removal is written once the disk takes it; sending waits until then.
        if (FDMsgMemTable.indexOfId(id) >= 0) {
            FDMsgMemTable.forget(id);
            m_store.noteUnrecordedDelete(id);
        }
        reportDiskProblem(e.text());
    }
}

void TMessageProvider::reportDiskProblem(const QString &text)
{
    // Told once, not at every tick that finds the disk still refusing.
    if (!m_diskProblemShown)
        reportSendError(text + u". Sending is paused until the queue can be written."_s);
    m_diskProblemShown = true;
}

void TMessageProvider::reportSendError(const QString &text)
{
    m_prompter.reportError(ProgramTitle, boundedLogText(text));
}

void TMessageProvider::SetTimerWorking(bool Value)
{
    FTimerWorking = Value;
    TimerController.SetWorking(Value);
}

void TMessageProvider::stopForEnd()
{
    m_ending = true;
    SetTimerWorking(false);
}

void TMessageProvider::reloadSettings()
{
    if (m_sending) {
        m_reloadPending = true;
        return;
    }
    m_reloadPending = false;
    MailConfig->Load();
    PromoSMSConfig->Load();
    SerwerSMSConfig->Load();
    TimerController.LoadInterval();
    TrayCntrlr.LoadSettings();
    (void)SaveSettings(); // a failure is reported; what was read is in use either way
    Q_EMIT settingsReloaded();
}

bool TMessageProvider::ShowAtStartup()
{
    const bool show = MailConfig->MailChannel() == mailNONE && MailConfig->SMSChannel() == smsNONE;
    if (show)
        m_prompter.inform(ProgramTitle, u"Parametry e-mail oraz SMS nie są skonfigurowane.\rNależy uruchomić chociaż "
                                        u"jeden kanał wysyłki."_s);
    return show;
}

void TMessageProvider::whenStored(std::function<void(const QString &)> done)
{
    m_store.requestSync(std::move(done));
}

TLogger &TMessageProvider::logObject()
{
    // The provider made the object behind its reference itself.
    return static_cast<TLogger &>(*Logger);
}

void TMessageProvider::ClearLog()
{
    logObject().ClearLOG();
}

void TMessageProvider::FilterEmail()
{
    logObject().FilterLOG(fltEmail);
}

void TMessageProvider::FilterSMS()
{
    logObject().FilterLOG(fltSMS);
}

void TMessageProvider::FilterErrors()
{
    logObject().FilterLOG(fltErr);
}

void TMessageProvider::FilterClear()
{
    logObject().FilterLOG(fltNone);
}

LogTableModel *TMessageProvider::GetLOGDataSource()
{
    return logObject().DataSrc();
}
