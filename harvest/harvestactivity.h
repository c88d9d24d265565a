#pragma once

// Whether a harvest works on the cycle, which only its reader's owner
// knows: an estimate is told only while one does.
enum class HarvestActivity {
    Idle,     // the window's own harvest not started: the counts alone
    Running,  // bringing pages
    Paused,   // waiting on the site
    Stopped,  // "停止" pressed, or it ended
    None,     // none started, or none left on the store
    Silent,   // rows of harvests on the store, none alive with pages lately
};
