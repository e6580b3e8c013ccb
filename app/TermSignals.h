#pragma once

// A log-out or `kill` must end the message loop so the normal shutdown runs
// (screens, then the database). Call first thing in main(): it blocks the
// termination signals in every thread created afterwards (the database
// engine's included, whose own handling would leave the window running) and
// waits for them on one thread of its own, which asks the application to quit.
void InstallTerminationHandling();
// A termination signal came. The quit it asks for can be taken by a loop
// that runs before the application's own (a message box at start-up), and
// the application's loop would then run on: look here before entering it.
bool TerminationRequested();
// Asks the application to quit as a termination signal does (an update that
// needs the program gone asks the same way).
void RequestTermination();
// Ends that thread.
void RemoveTerminationHandling();
