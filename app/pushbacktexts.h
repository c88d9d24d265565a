#pragma once

#include "harvestcontroller.h"

#include <QString>

// The window's words for the site pushing back on the harvest: the pause
// as a line and its details, the site's page a person may have to pass,
// and a model passed over. The window only puts them where they go.
namespace PushBackTexts {

// The pause's line without the reason's details, short enough for the
// progress label and a status panel: "采集暂停：网站要求验证；12:00:04 再试
// （5 秒后），型号：LM358".
QString pauseLine(const HarvestPause &pause);
// The reason's details and the addresses, a line each: for a tool tip.
QString pauseDetails(const HarvestPause &pause);
// The pause in two short lines, for the narrow progress label: "采集暂停，
// 12:00:04 再试" and the reason without its details.
QString pauseLines(const HarvestPause &pause);

// The page the site showed instead of the results, as the text to load:
// only while a person may have to pass a check there, and only an http or
// https address with a host. Empty otherwise.
QString verificationAddress(const HarvestPause &pause);
// Whether `address`, read as the browser reads it, is an http or https
// address with a host.
bool isWebAddress(const QString &address);
// What to do once the page shows in the tab named `tabName`.
QString verificationPrompt(const QString &tabName);
// The prompt's tool tip: the page's address, and when the tab's browser
// runs no scripts (a check usually needs them), the box that allows them.
QString verificationHint(const QString &address, const QString &scriptsBox);

// A model passed over: its line for the progress label, and the reason.
struct Aside
{
    QString line;
    QString reason;
};
Aside passedOver(const QByteArray &model);

} // namespace PushBackTexts
