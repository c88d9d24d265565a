#pragma once

#include "stallwatch.h"

#include <QtGlobal>

// What one page of the harvest may take of time and of the machine. A site
// that answers badly, by mistake or on purpose, costs a failed load, never
// the harvest: a load that is not done in time, a body too large to be a
// result page, or a renderer that grows past its budget ends as a failure,
// which the harvest asks again after a wait (or, for a renderer, in a new
// one) and never counts as a page without results.
namespace HarvestBounds {

// A result page loads in well under a second; one still open after 15 s is
// an answer the site will not finish (held, cut off half way with the
// connection left open, trickled in chunks, or endless). Below the
// watchdog's limit, so that such a load fails and is asked again after a
// wait rather than taken for a stalled model: the watchdog's reloads and
// its give-up stay for pages that loaded and then stood still.
constexpr int kLoadTimeLimitMs = 15000;
static_assert(kLoadTimeLimitMs < StallWatch::kLimit * 1000, "a load must fail before the watchdog reloads it");

// A result page is about 12 KB, one of a hundred result blocks some 100 KB:
// 4 MB, unpacked, is some 40 times the largest the site serves, and still
// small beside the renderer's budget below. A body over it is not a result
// page, and is not read.
constexpr qint64 kPageSizeCapBytes = 4 * 1024 * 1024;

// A renderer with a result page loaded holds some 75 to 100 MB, reading it a
// few MB more. 300 MB leaves room for a page several times the largest the
// site serves, and keeps four pages at once, with the program and the
// engine's other processes, well under 2 GB even as each is found some tens
// of MB over (see RendererMemoryWatch::kCloseLookIntervalMs).
constexpr qint64 kRendererMemoryBudgetBytes = 300 * 1024 * 1024;

// The script heap of every page the engine loads, in MB (V8's old space).
// A result page's scripts need a few MB; a script that allocates without
// end fills 192 MB and its renderer ends there (V8 gives up), before the
// renderer's budget above has to end it: 192 MB beside the renderer's own
// 75 to 100 MB stays under 300 MB.
constexpr int kScriptHeapMiB = 192;

} // namespace HarvestBounds
