#include "applicationsetup.h"

#include "chinesetranslations.h"

#include <QCoreApplication>
#include <QFont>

void prepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    useChineseInBrowserEngine();
    for (const QString &family : {QStringLiteral("宋体"), QStringLiteral("新宋体")}) {
        if (!QFont::substitutes(family).contains(QLatin1String(kCjkFontFamily)))
            QFont::insertSubstitution(family, QLatin1String(kCjkFontFamily));
    }
}

void registerAppResources()
{
    Q_INIT_RESOURCE(zorvexapp);
}
