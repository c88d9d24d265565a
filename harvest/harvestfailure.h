#pragma once

#include <QString>

#include <functional>

// A step of the harvest that went wrong, as its kind and the detail that
// came with it (the store's or the page's own text); HarvestWords puts it
// into words.
struct HarvestFailure
{
    enum Kind {
        None,
        StoreUnusable,    // the store cannot take what the harvest finds: the harvest halts
        StoreError,       // the store failed in a way that may heal
        PageError,        // a page could not be loaded or read
        UndecodableModel, // a queue row that is no Base64 text
        NothingToHarvest, // the queue holds no model: the harvest halts
    };
    Kind kind = None;
    QString detail;

    bool isEmpty() const { return kind == None; }
    // Nothing the watchdog could do helps.
    bool halts() const { return kind == StoreUnusable || kind == NothingToHarvest; }

    // Runs `step`, turning the program's own errors into their kind.
    static HarvestFailure of(const std::function<void()> &step);
};

// Raised by a step that finds the queue without a model to harvest.
struct EmptyQueue
{
};
