// The SMTP account list of the configuration dialog, and the fallback choices of its channel pages.
#include "ui/ConfigView.h"

#include "config/ConfigError.h"
#include "config/IniFile.h"
#include "config/SmtpAccounts.h"
#include "presentation/Prompter.h"
#include "ui/ConfigWidgets.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>

using namespace parcelwick::config;
using namespace parcelwick::ui::config;

using namespace Qt::StringLiterals;

namespace {
// Shown in the combo box for the default account, whose own name is empty.
const QString DefaultShown = u"default ([SMTP])"_s;
} // namespace

// Entry 0 is the default account: it has no name and no config of its own, so shownAccount()
// answers with MailConf for it. The named accounts follow, with name and stored equal until a
// rename makes them differ.
void TFrmConfig::loadAccounts()
{
    m_accounts.clear();
    m_accounts.push_back({{}, {}, nullptr});
    for (const QString &name : SmtpAccounts::read(MailConf.SettingsPath()).names())
        m_accounts.push_back({name, name, std::make_unique<TMailConfig>(MailConf.SettingsPath(), name)});
    m_removedAccounts.clear();
    m_shownAccount = 0;
}

// The reference lasts only as long as the entry's config object: removing the account or saving it
// under a new name destroys that object, so fetch it again afterwards.
TMailConfig &TFrmConfig::shownAccount()
{
    const AccountEdit &shown = m_accounts.at(size_t(m_shownAccount));
    return shown.config ? *shown.config : MailConf;
}

const TMailConfig &TFrmConfig::shownAccount() const
{
    const AccountEdit &shown = m_accounts.at(size_t(m_shownAccount));
    return shown.config ? *shown.config : MailConf;
}

// The default account is in the list too, under the label accountLabel() gives its empty name, so
// checkFallbackList() accepts that label.
QStringList TFrmConfig::accountNames() const
{
    QStringList names;
    for (const AccountEdit &account : m_accounts)
        names << accountLabel(account.name);
    return names;
}

void TFrmConfig::buildAccountRow(QVBoxLayout *layout, QWidget *page)
{
    cbAccount = named(new QComboBox(page), u"cbAccount"_s);
    btnAddAccount = named(new QPushButton(tr("Dodaj…"), page), u"btnAddAccount"_s);
    btnRenameAccount = named(new QPushButton(tr("Zmień nazwę…"), page), u"btnRenameAccount"_s);
    btnRemoveAccount = named(new QPushButton(tr("Usuń"), page), u"btnRemoveAccount"_s);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Konto"), page));
    row->addWidget(cbAccount, 1);
    row->addWidget(btnAddAccount);
    row->addWidget(btnRenameAccount);
    row->addWidget(btnRemoveAccount);
    layout->addLayout(row);
    // activated comes only from the user's choice, so refilling the list does not switch accounts.
    // By then the combo box has already moved; when the switch is refused it must go back to the
    // account the fields still show.
    connect(cbAccount, &QComboBox::activated, this, [this](int index) {
        if (!showAccount(index))
            cbAccount->setCurrentIndex(m_shownAccount);
    });
    connect(btnAddAccount, &QPushButton::clicked, this, [this] { askAccountName(false); });
    connect(btnRenameAccount, &QPushButton::clicked, this, [this] { askAccountName(true); });
    connect(btnRemoveAccount, &QPushButton::clicked, this, [this] { removeShownAccount(); });
}

void TFrmConfig::buildFallbackRows(QVBoxLayout *layout, QWidget *page, bool sms)
{
    QFormLayout *form = fieldForm();
    if (sms) {
        cbSMSFallback = named(new QComboBox(page), u"cbSMSFallback"_s);
        // ControlsToConfig() casts the item index to TSMSChannel, so the order here must follow
        // that enum.
        cbSMSFallback->addItems({tr("Brak"), u"PromoSMS"_s, u"SerwerSMS"_s});
        form->addRow(tr("Bramka zapasowa"), cbSMSFallback);
    } else {
        teFallbackAccounts = edit(u"teFallbackAccounts"_s, page, u"np. backup, default"_s);
        teFallbackAccounts->setToolTip(tr("Konta SMTP, przez które wiadomość idzie, gdy wybrany serwer nie odpowiada"));
        form->addRow(tr("Konta zapasowe"), teFallbackAccounts);
    }
    layout->addLayout(form);
}

// Rebuilds the whole list from m_accounts after a load, switch, addition, rename or removal. Entry
// 0 can be neither renamed nor removed, so both buttons are off for it.
void TFrmConfig::fillAccountList()
{
    cbAccount->clear();
    for (const AccountEdit &account : m_accounts)
        cbAccount->addItem(account.name.isEmpty() ? DefaultShown : account.name);
    cbAccount->setCurrentIndex(m_shownAccount);
    btnRenameAccount->setEnabled(m_shownAccount > 0);
    btnRemoveAccount->setEnabled(m_shownAccount > 0);
}

// Switching accounts stores the old one first. Going from entry 0 to entry 2, the fields are
// copied into MailConf, and only then does the index move and account 2 fill them. An index out of
// range or a refused field leaves everything as it was.
bool TFrmConfig::showAccount(int index)
{
    if (index < 0 || index >= int(m_accounts.size()))
        return false;
    if (index == m_shownAccount)
        return true;
    if (!ControlsToConfig())
        return false;
    // Only after ControlsToConfig(), which writes to whatever account this index names; set
    // earlier, the old account's fields would overwrite the new one.
    m_shownAccount = index;
    ConfigToControls();
    return true;
}

// except is the entry being renamed, so changing only the case of its own name passes; -1 leaves
// no entry out. Names are compared without regard to case, and the first problem found is the one
// reported.
bool TFrmConfig::acceptableName(const QString &name, int except)
{
    QString problem;
    if (!isAccountName(name))
        problem = u"\"%1\" cannot name an account: 1 to 64 letters, digits, \".\", \"_\" or \"-\" (and not "
                  u"\"default\")"_s.arg(name);
    for (int i = 1; problem.isEmpty() && i < int(m_accounts.size()); ++i) {
        if (i != except && m_accounts[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0)
            problem = u"There is an account named \"%1\" already"_s.arg(m_accounts[size_t(i)].name);
    }
    if (!problem.isEmpty())
        m_prompter.reportError(windowTitle(), problem);
    return problem.isEmpty();
}

bool TFrmConfig::addAccount(const QString &name)
{
    if (!acceptableName(name, -1) || !ControlsToConfig())
        return false;
    // Read from the file: a section removed in this dialog but still there is not taken over.
    auto config = std::make_unique<TMailConfig>(QString(), name);
    // stored stays empty because no section of the file belongs to this account yet: removing it
    // again has nothing to delete, and saveAccounts() sees that it must be written anew.
    m_accounts.push_back({name, {}, std::move(config)});
    m_shownAccount = int(m_accounts.size()) - 1;
    ConfigToControls();
    return true;
}

namespace {
// The fallback list with one name replaced (by nothing: removed), as the user wrote it otherwise.
QString replacedInList(const QString &list, const QString &name, const QString &by)
{
    QStringList names;
    for (const QString &entry : splitListSetting(list)) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            names << entry;
        else if (!by.isEmpty())
            names << by;
    }
    // Entries come back joined by a comma and a space, whatever spacing the user typed.
    return names.join(u", "_s);
}
} // namespace

bool TFrmConfig::renameShownAccount(const QString &name)
{
    if (m_shownAccount == 0) {
        m_prompter.reportError(windowTitle(), u"The default account is [SMTP]; it keeps its name"_s);
        return false;
    }
    if (!acceptableName(name, m_shownAccount) || !ControlsToConfig())
        return false;
    AccountEdit &account = m_accounts[size_t(m_shownAccount)];
    // After ControlsToConfig(), which has just copied the list from its field and checked it
    // against the old names. With "backup" renamed to "relay", "backup, default" becomes "relay,
    // default".
    MailConf.setFallbackAccounts(replacedInList(MailConf.FallbackAccounts(), account.name, name));
    // stored keeps the old name, which is how saveAccounts() knows which section to rename.
    account.name = name;
    ConfigToControls();
    return true;
}

bool TFrmConfig::removeShownAccount()
{
    if (m_shownAccount == 0) {
        m_prompter.reportError(windowTitle(), u"The default account [SMTP] cannot be removed"_s);
        return false;
    }
    if (!ControlsToConfig()) // the other pages' edits stay
        return false;
    AccountEdit &account = m_accounts[size_t(m_shownAccount)];
    // The section in the file still has the stored name, even if the account was renamed in this
    // dialog. An account added here has none to remove.
    if (!account.stored.isEmpty())
        m_removedAccounts << account.stored;
    // Otherwise the list would name an account that is gone, and checkFallbackList() would refuse
    // the next copy of the controls.
    MailConf.setFallbackAccounts(replacedInList(MailConf.FallbackAccounts(), account.name, {}));
    m_accounts.erase(m_accounts.begin() + m_shownAccount);
    // The old index may now lie past the end or on a different account, so it is reset before
    // ConfigToControls() uses it.
    m_shownAccount = 0;
    ConfigToControls();
    return true;
}

// Cancelling or entering only spaces does nothing. The results are not needed here, since the
// called methods report their own refusals.
void TFrmConfig::askAccountName(bool rename)
{
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, rename ? tr("Zmień nazwę konta") : tr("Nowe konto SMTP"), tr("Nazwa konta"),
                              QLineEdit::Normal, rename ? m_accounts[size_t(m_shownAccount)].name : QString(), &ok)
            .trimmed();
    if (!ok || name.isEmpty())
        return;
    if (rename)
        renameShownAccount(name);
    else
        addAccount(name);
}

// Checks the text in the field, not the stored list, so it can run before anything is copied.
// Stops at the first unknown name.
bool TFrmConfig::checkFallbackList()
{
    const QStringList known = accountNames();
    for (const QString &name : splitListSetting(teFallbackAccounts->text())) {
        if (!known.contains(name, Qt::CaseInsensitive)) {
            refuse(u"\"%1\" in \"Konta zapasowe\" names no account (%2)"_s.arg(name, known.join(u", "_s)),
                   teFallbackAccounts);
            return false;
        }
    }
    return true;
}

void TFrmConfig::saveAccounts(QStringList &failures)
{
    const QString path = MailConf.SettingsPath();
    try {
        // Sections first: what was removed or renamed, so the accounts' own saves find theirs.
        IniFile ini(path);
        bool changed = false;
        // The call stands left of || so that it runs for each name, even once changed is true.
        // Removals come before renames, so an account can take the name of one removed in the same
        // session.
        for (const QString &removed : std::as_const(m_removedAccounts))
            changed = ini.removeSection(smtpSection(removed)) || changed;
        for (const AccountEdit &account : m_accounts) {
            if (!account.stored.isEmpty() && account.stored != account.name)
                changed = ini.renameSection(smtpSection(account.stored), smtpSection(account.name)) || changed;
        }
        if (changed)
            ini.save();
        // Reached only when no error was thrown, so after a failure the names are still listed.
        m_removedAccounts.clear();
    } catch (const ConfigError &e) {
        failures << e.text();
        // The accounts' own saves count on the sections having their new names, so none is tried
        // after a failure here.
        return;
    }
    for (AccountEdit &account : m_accounts) {
        // The default account has no config here; SaveConfig() saves it through MailConf.
        if (!account.config)
            continue;
        try {
            // True for an account added in the dialog, whose stored name is empty, and for a
            // renamed one. The others already belong to their section and are just saved.
            if (account.stored != account.name || account.config->SettingsPath() != path) {
                // Written as the object of its section now: only what differs from the file changes.
                auto saved = std::make_unique<TMailConfig>(path, account.name);
                saved->copyAccountFrom(*account.config);
                account.config = std::move(saved);
                account.stored = account.name;
            }
            account.config->Save();
        } catch (const ConfigError &e) {
            // Several accounts may fail for one reason, such as a file that cannot be written; the
            // user reads it once.
            if (!failures.contains(e.text()))
                failures << e.text();
        }
    }
}
