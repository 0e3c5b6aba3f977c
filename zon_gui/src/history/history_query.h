// What a reader asks of the history: a filter (free text, result, a range
// of days), a position after which the next page starts, and the totals
// of what a filter selects. The rules that turn what a user types into a
// filter live here too. No GTK; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "burn_record.h"

// Rows whose started_at lies in [from_utc, to_utc) and that match the rest.
// Empty texts do not filter.
struct HistoryFilter {
  // Case-insensitive (ASCII letters) part of the image path, the EVK's
  // product, serial or "bus:address", or the chip.
  std::string text;
  std::optional<BurnResult> result;
  std::string from_utc;  // history_time_utc() form; inclusive
  std::string to_utc;    // exclusive
};

bool operator==(const HistoryFilter &a, const HistoryFilter &b);
bool operator!=(const HistoryFilter &a, const HistoryFilter &b);

// The last row of a page; the next page starts after it. Rows come newest
// first: by started_at, then by id, both descending.
struct PageCursor {
  std::string started_at;
  int64_t id = 0;
};

struct HistoryTotals {
  int64_t burns = 0;
  int64_t successes = 0;
  int64_t errors = 0;
  int64_t cancelled = 0;
};

// The yield in percent: successes among the burns that ended in success or
// error. A cancelled burn says nothing about the chip and is left out.
// Empty when no burn counts.
std::optional<double> history_yield(const HistoryTotals &totals);

// "87.5 %" (one decimal), or "-" when there is no yield.
std::string history_yield_text(const HistoryTotals &totals);

// The UTC bound of the start of local day `date` ("2026-12-16"), or, with
// `next_day`, of the day after it: what a "from" and a "to" date become.
// A full UTC time in the stored form ("2026-12-16T21:48:26.123Z") is taken
// as it is. Empty when `date` is neither. Uses the process's time zone (TZ).
std::string history_day_bound(const std::string &date, bool next_day);

// The stored UTC time `utc` as local time "2026-12-16 22:48:26", for
// display; `utc` itself when it cannot be read.
std::string history_local_time(const std::string &utc);
