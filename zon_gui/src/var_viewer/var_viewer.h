// The "global var" window: the global variables of the program running on
// the chip, as the tool reads them with the listing file (address, length,
// value, name), with a Refresh button and an editable value column whose
// edits are written to the chip with "wc".
//
// Every window has its own record: its rows, the device, connection mode
// and chip they were read from (a write goes there, whatever the main
// window has selected since), and its running command. Reads and writes run
// without blocking the main loop, each holding its EVK, and end when the
// tool is silent past a limit; closing a window stops its read. The window needs no start-up step.
#pragma once

// Opens a new viewer over the main window and starts reading the variables
// of widget_params.lst_path from the device selected in the main window.
// Each call opens another window. Main thread.
void var_tool_init();
