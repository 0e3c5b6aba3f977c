// The burn history in the running window: the writer started at start-up
// for the place the user chose ($ZON_HISTORY, the settings file's
// "history" key, the state directory), its notices written into the main
// log as they come, and the writer stopped, after a bounded wait for the
// last records, when the program ends. Main thread.
#pragma once

// Starts the history's writer; its troubles show in the main log. Called
// once at start-up, after the settings are loaded.
void history_gui_start();

// Writes what is still waiting (at most a few seconds) and stops the
// writer; says in a warning how many records were lost, if any. Called
// once, after the main loop has ended.
void history_gui_stop();
