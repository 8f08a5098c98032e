#pragma once

#include "channels/MessageRow.h"

#include <QHash>
#include <QString>

// A queue row of the test's own, read by field name as the senders read the queue table.
class MailRow : public IMsgRow {
public:
    MailRow(const QString &adresat, const QString &temat, const QString &tresc, const QString &attachments = {})
    {
        m_fields.insert(QStringLiteral("adresat"), adresat);
        m_fields.insert(QStringLiteral("temat"), temat);
        m_fields.insert(QStringLiteral("tresc"), tresc);
        m_fields.insert(QStringLiteral("attachments"), attachments);
    }
    QVariant fieldByName(QStringView name) const override { return m_fields.value(name.toString().toLower()); }

private:
    QHash<QString, QVariant> m_fields;
};
