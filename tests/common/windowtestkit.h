#pragma once

#include "base64.h"
#include "database.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

// What the window's tests share: a named widget of the window, a store of
// models to harvest, and the seconds a wait's line counts down.

// The window's child named `name`; a test without it cannot go on.
template <typename T>
T *windowChild(QWidget &window, const char *name)
{
    auto *found = window.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s", name);
    return found;
}

// A new h.db3 (or `path`) whose queue holds `models`, none harvested.
inline void makeModelStore(const QList<QByteArray> &models, const QString &path = QStringLiteral("h.db3"))
{
    Database db(QStringLiteral("fixture"));
    db.create(path);
    DbQuery q(db);
    q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
    for (const QByteArray &m : models)
        q.execute({QString::fromLatin1(Base64::encode(m))});
}

// The seconds "（N 秒后）" in a wait's line tells; -1 without.
inline int secondsLeft(const QString &text)
{
    static const QRegularExpression wait(QStringLiteral("（(\\d+) 秒后）"));
    const QRegularExpressionMatch m = wait.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
