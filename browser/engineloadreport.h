#pragma once

#include "loadoutcome.h"

class QWebEngineLoadingInfo;

// What the engine's report of a finished top-level load says: the status
// the server answered, a connection that failed or an answer that broke
// off, a load the engine gave up, with the engine's own text filled in.
namespace EngineLoadReport {

// The load `info` reports; `ok`: a document came.
LoadOutcome outcomeOf(const QWebEngineLoadingInfo &info, bool ok);

} // namespace EngineLoadReport
