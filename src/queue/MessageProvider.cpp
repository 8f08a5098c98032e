#include "queue/MessageProvider.h"

#include "config/ConfigError.h"
#include "log/Logger.h"
#include "queue/Prompter.h"

#include <QDebug>

using namespace Qt::StringLiterals;

TMessageProvider::TMessageProvider(const QString &dataFolder, IPrompter &prompter, QObject *parent)
    : QObject(parent)
    , Logger(std::make_shared<TLogger>(dataFolder))
    , MailConfig(std::make_unique<TMailConfig>(settingsFilePath(dataFolder)))
    , PromoSMSConfig(std::make_unique<TPromoSMSConfig>(settingsFilePath(dataFolder)))
    , SerwerSMSConfig(std::make_unique<TSerwerSMSConfig>(settingsFilePath(dataFolder)))
    , m_prompter(prompter)
    , m_store(dataFolder)
    , FMsgDataSource(FDMsgMemTable)
{
    CreateMsgFields();
    LoadMsgTable();
    FDMsgMemTable.setChangeSink(&m_store);
    m_store.setTableForAutoFold(&FDMsgMemTable);
    connect(&m_store, &QueueStore::problem, this,
            [](const QString &text) { qWarning().noquote() << "Parcelwick:" << text; });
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
    const auto save = [&](auto &config) {
        try {
            config.Save();
        } catch (const ConfigError &e) {
            m_prompter.reportError(u"Application Error"_s, e.text());
            saved = false;
        }
    };
    save(*MailConfig);
    save(*PromoSMSConfig);
    save(*SerwerSMSConfig);
    return saved;
}

void TMessageProvider::AppendMsg(int ATyp, int AStatus, const QString &AText, const QString &AAdresat,
                                 const QString &ATemat, const QString &AAttach)
{
    FDMsgMemTable.append(ATyp, AStatus, compactUtf8(AText), utf8Prefix(AAdresat, AdresatSize),
                         utf8Prefix(ATemat, TematSize), utf8Prefix(AAttach, AttachmentsSize));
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
