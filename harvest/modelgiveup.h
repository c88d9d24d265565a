#pragma once

#include <QMetaType>

// Why the harvest gave a model up and went on with the next one: its page
// stood still through the watchdog's reloads, or it took down every
// renderer it was loaded in, by holding more memory than a renderer's
// budget or otherwise. Either way the model is marked as run, and the user
// is told which.
struct ModelGiveUp
{
    enum Reason {
        Stalled,          // reloaded `times` times without a new page
        RendererEnded,    // its renderer ended under it in `times` renderers
        OverMemoryBudget, // in `times` renderers, each ended over its memory budget
    };
    Reason reason = Stalled;
    int times = 0;
};

Q_DECLARE_METATYPE(ModelGiveUp)
