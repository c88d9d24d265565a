#include "pushbacktexts.h"

#include "harvestwords.h"

#include "gbktext.h"

#include <QStringList>

namespace PushBackTexts {

QString pauseLine(const HarvestPause &pause)
{
    HarvestPause brief = pause;
    brief.refusal.detail.clear();
    return brief.line();
}

QString pauseDetails(const HarvestPause &pause)
{
    QStringList lines;
    if (!pause.refusal.detail.isEmpty())
        lines << pause.refusal.detail;
    const QUrl &asked = pause.refusal.address;
    const QUrl &shown = pause.refusal.shownUrl;
    if (!asked.isEmpty())
        lines << QStringLiteral("请求的地址：%1").arg(asked.toDisplayString());
    if (!shown.isEmpty() && shown != asked)
        lines << QStringLiteral("网站给出的页面：%1").arg(shown.toDisplayString());
    return lines.join(QLatin1Char('\n'));
}

QString pauseLines(const HarvestPause &pause)
{
    SiteRefusal bare = pause.refusal;
    bare.detail.clear();
    return QStringLiteral("采集暂停，%1 再试\n%2")
        .arg(pause.retryAt.time().toString(QStringLiteral("HH:mm:ss")), bare.reason());
}

QString verificationAddress(const HarvestPause &pause)
{
    if (!pause.refusal.mayWantVerification())
        return QString();
    const QString address = pause.refusal.shownUrl.toString(QUrl::FullyEncoded);
    return isWebAddress(address) ? address : QString();
}

bool isWebAddress(const QString &address)
{
    // As WebBrowser::navigate reads it.
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString verificationPrompt(const QString &tabName)
{
    return QStringLiteral("请在“%1”页完成网站的验证，然后按“开始”继续").arg(tabName);
}

QString verificationHint(const QString &address, const QString &scriptsBox)
{
    QString hint = QStringLiteral("网站给出的页面：%1").arg(QUrl(address).toDisplayString());
    if (!scriptsBox.isEmpty())
        hint += QStringLiteral("\n页面的验证如需运行脚本，请先取消勾选“%1”，再按“查看网站页面”").arg(scriptsBox);
    return hint;
}

Aside passedOver(const QByteArray &model)
{
    // The label keeps the line short; the bracketed reason goes to its tool tip.
    const QString line = HarvestWords::passedOverLine(model);
    const QString name = Gbk::toUnicode(model);
    const qsizetype named = line.indexOf(name);
    const qsizetype open = line.indexOf(QStringLiteral("（"), named < 0 ? 0 : named + name.size());
    if (open < 0 || !line.endsWith(QStringLiteral("）")))
        return {line, QString()};
    return {line.left(open), line.mid(open + 1).chopped(1)};
}

} // namespace PushBackTexts
