#include "pushbacktexts.h"


namespace PushBackTexts {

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
        hint += QStringLiteral("\n为完成验证，这个页面的脚本照常运行；再次搜索时仍按“%1”的勾选").arg(scriptsBox);
    return hint;
}

} // namespace PushBackTexts
