#pragma once

// A log-out or `kill` must end the message loop so the normal shutdown runs
// (screens, then the database). Call first thing in main(): it blocks the
// termination signals in every thread created afterwards (the database
// engine's included, whose own handling would leave the window running) and
// waits for them on one thread of its own, which asks the application to quit.
void InstallTerminationHandling();
// Ends that thread.
void RemoveTerminationHandling();
