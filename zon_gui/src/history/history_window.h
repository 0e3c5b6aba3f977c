// The "Burn history" window: every recorded burn, newest first, with
// filters (text over image, EVK and chip; result; a range of days), the
// totals of what the filters select (burns, successes, errors, yield), the
// full record of a row on double-click, and exports of what is selected as
// CSV or JSON.
//
// It opens at once on any number of records: rows are read in pages of 200
// as the list is scrolled, by a reader thread with its own connection
// (history_reader.h), and handed to the main loop; no query runs on the
// main thread and no widget is touched off it. It shows the history's
// notices (a database that is unavailable, a file set aside) as they come.
// One window at a time.
#pragma once

// Opens the window on the history the writer uses (history_current_location()),
// or brings it to the front when it is open. Main thread.
void history_window_open();
