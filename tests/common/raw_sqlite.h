#pragma once

// A raw SQLite connection for what the programs never do themselves: look at the layout, fake rows
// of other programs, hold a lock, compare a file's bytes. For the tests of the stores.

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace quorvalix::test {

class TRawDb {
  public:
    explicit TRawDb(const QString& path) : fName(QStringLiteral("raw-%1").arg(++fCount)) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", fName);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~TRawDb() {
        QSqlDatabase::database(fName).close();
        QSqlDatabase::removeDatabase(fName);
    }
    bool Exec(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(fName));
        const bool ok = q.exec(sql);
        EXPECT_TRUE(ok) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return ok;
    }
    QVariant Value(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(fName));
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }

  private:
    static inline int fCount = 0;
    QString fName;
};

// The bytes of a file, to show that a store left it as it was (empty when it cannot be read).
inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace quorvalix::test
