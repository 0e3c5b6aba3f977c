// Handing work from a worker thread to the default main loop, where the
// widgets and the window's records live.
//
// GLib passes the work over through a lock of its own, which the thread
// checker cannot see (GLib is not built with it): without a word from us it
// would take everything the worker wrote before posting, and the main loop
// read after, for a race. The hand-over is told to it here, once for every
// caller, so that it goes on judging what our threads really share.
#pragma once

#include <functional>

// Runs `work` once on the default main loop, at default priority. Any thread.
void post_to_main_loop(std::function<void()> work);
