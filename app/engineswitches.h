#pragma once

#include <QByteArray>

// The switches the program starts the browser engine with, beside those the
// user or the environment gives it in QTWEBENGINE_CHROMIUM_FLAGS, which are
// kept: the engine's language is Chinese (its error pages, its form
// messages), and each page's script heap is capped (see
// HarvestBounds::kScriptHeapMiB), so that a page that allocates without end
// ends its own renderer and no more. A switch the user gave for the same
// thing wins; V8 switches the user gave stay, with the cap beside them.
// Nothing here touches the sandbox.
namespace EngineSwitches {

// `given` with the program's switches added; a pure function.
QByteArray withProgramSwitches(const QByteArray &given);

// Writes them to the environment, where the engine reads its switches
// once, as it starts: before the QApplication is made.
void apply();

} // namespace EngineSwitches
