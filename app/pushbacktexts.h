#pragma once

#include "harvestcontroller.h"

#include <QString>

// The window's part in the site pushing back on the harvest: the site's
// page a person may have to pass, and what to do with it (the harvest's own
// lines are HarvestWords').
namespace PushBackTexts {

// The page the site showed instead of the results, as the text to load:
// only while a person may have to pass a check there, and only an http or
// https address with a host. Empty otherwise.
QString verificationAddress(const HarvestPause &pause);
// Whether `address`, read as the browser reads it, is an http or https
// address with a host.
bool isWebAddress(const QString &address);
// What to do once the page shows in the tab named `tabName`.
QString verificationPrompt(const QString &tabName);
// The prompt's tool tip: the page's address, and when the tab's box
// `scriptsBox` blocks scripts, that the check's page runs them all the same
// until the next search.
QString verificationHint(const QString &address, const QString &scriptsBox);

} // namespace PushBackTexts
