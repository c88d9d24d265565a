#include "harvestsettings.h"

#include <QSettings>

namespace {

const QString kPageInterval = QStringLiteral("harvest/pageIntervalMs");
const QString kEmptyRun = QStringLiteral("harvest/emptyRunLimit");
const QString kPagesAtOnce = QStringLiteral("harvest/pagesAtOnce");
const QString kNoResultsText = QStringLiteral("harvest/noResultsText");

int readBounded(QSettings &store, const QString &key, int fallback, int largest)
{
    bool number = false;
    const int value = store.value(key).toInt(&number);
    return number ? qBound(0, value, largest) : fallback;
}

} // namespace

HarvestSettings HarvestSettings::load(QSettings &store)
{
    const HarvestSettings defaults;
    HarvestSettings s;
    s.pageIntervalMs = readBounded(store, kPageInterval, defaults.pageIntervalMs, kLongestPageInterval);
    s.emptyRunLimit = readBounded(store, kEmptyRun, defaults.emptyRunLimit, kLargestEmptyRun);
    s.pagesAtOnce = readBounded(store, kPagesAtOnce, defaults.pagesAtOnce, kMostPagesAtOnce);
    s.noResultsText = boundedNoResultsText(store.value(kNoResultsText).toString());
    return s;
}

QString HarvestSettings::boundedNoResultsText(const QString &text)
{
    return text.trimmed().left(kLongestNoResultsText).trimmed();
}

void HarvestSettings::save(QSettings &store) const
{
    store.setValue(kPageInterval, pageIntervalMs);
    store.setValue(kEmptyRun, emptyRunLimit);
    store.setValue(kPagesAtOnce, pagesAtOnce);
    store.setValue(kNoResultsText, noResultsText);
}

void HarvestSettings::applyTo(HarvestPool &controller) const
{
    controller.setPageInterval(pageIntervalMs);
    controller.setEmptyRunLimit(emptyRunLimit);
    controller.setNoResultsText(boundedNoResultsText(noResultsText));
    if (controller.pagesAtOnceSetting() != pagesAtOnce)
        controller.setPagesAtOnce(pagesAtOnce);
}
