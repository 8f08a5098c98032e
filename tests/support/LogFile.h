#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

// A connection of the test's own to a log file, for looking at what TLogger wrote and for
// playing a second party. busyTimeoutMs 0 makes a locked file fail at once instead of waiting.
class LogFile {
public:
    explicit LogFile(const QString &path, int busyTimeoutMs = 10000)
        : m_name(QStringLiteral("test-log-%1").arg(++counter()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~LogFile()
    {
        database().close();
        QSqlDatabase::removeDatabase(m_name);
    }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

    // Every row of a finished query, values in column order.
    QList<QVariantList> rows(const QString &statement) const
    {
        QList<QVariantList> out;
        QSqlQuery q(database());
        EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
        while (q.next()) {
            QVariantList row;
            for (int c = 0; c < q.record().count(); ++c)
                row << q.value(c);
            out << row;
        }
        return out;
    }
    QVariant value(const QString &statement) const
    {
        const auto all = rows(statement);
        return all.isEmpty() || all[0].isEmpty() ? QVariant() : all[0][0];
    }
    // Runs a statement; the database's error text, empty on success.
    QString exec(const QString &statement) const
    {
        QSqlQuery q(database());
        return q.exec(statement) ? QString() : q.lastError().text();
    }
    // Appends count rows in one transaction: alternately e-mail and SMS, every third one failed.
    void fill(int count) const
    {
        QSqlDatabase db = database();
        ASSERT_TRUE(db.transaction());
        QSqlQuery q(db);
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO LOGS (msgtype, status, text, data) VALUES (?, ?, ?, ?)")));
        for (int i = 0; i < count; ++i) {
            q.addBindValue(i % 2);
            q.addBindValue(i % 3 == 0 ? 1 : 0);
            q.addBindValue(QStringLiteral("Poprawnie wysłano e-mail do: row%1@example.com").arg(i));
            q.addBindValue(QStringLiteral("16.12.2026 10:00:00"));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        q.finish();
        ASSERT_TRUE(db.commit());
    }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
};
