// Yield, day bounds and local times of the history's readers.
#include "history_query.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace {

// "2026-12-16": digits with dashes at 4 and 7.
bool is_day(const std::string &text) {
  // The fixed length and digits let history_day_bound() read the parts at offsets 0, 5 and 8.
  // Whether the day exists is checked there.
  if (text.size() != 10) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : !g_ascii_isdigit(text[i])) return false;
  }
  return true;
}

bool is_stored_time(const std::string &text) {
  // Tests the shape only; parse_utc() decides whether it is a real time.
  return text.size() == 24 && text[10] == 'T' && text.back() == 'Z';
}

// The zone applies when the text names none. Returns null for unreadable text; otherwise the
// caller must unref the result.
GDateTime *parse_utc(const std::string &utc) {
  GTimeZone *zone = g_time_zone_new_utc();
  GDateTime *time = g_date_time_new_from_iso8601(utc.c_str(), zone);
  g_time_zone_unref(zone);
  return time;
}

std::string format_utc(GDateTime *time) {
  GDateTime *utc = g_date_time_to_utc(time);
  std::string text = utc != nullptr
                         ? history_time_utc(g_date_time_to_unix(utc) * 1000000 +
                                            g_date_time_get_microsecond(utc))
                         : std::string();
  if (utc != nullptr) g_date_time_unref(utc);
  return text;
}

}  // namespace

bool operator==(const HistoryFilter &a, const HistoryFilter &b) {
  // A field added to HistoryFilter must be compared here too, or filters differing only in it
  // count as equal.
  return a.text == b.text && a.result == b.result && a.from_utc == b.from_utc &&
         a.to_utc == b.to_utc;
}

bool operator!=(const HistoryFilter &a, const HistoryFilter &b) { return !(a == b); }

std::optional<double> history_yield(const HistoryTotals &totals) {
  int64_t counted = totals.successes + totals.errors;
  // Also guards the division: 7 successes, 1 error and 2 cancelled give 100 * 7 / 8 = 87.5, while
  // cancelled burns alone give no yield.
  if (counted <= 0) return std::nullopt;
  return 100.0 * double(totals.successes) / double(counted);
}

std::string history_yield_text(const HistoryTotals &totals) {
  std::optional<double> yield = history_yield(totals);
  if (!yield) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.1f %%", *yield);
  return text;
}

std::string history_day_bound(const std::string &date, bool next_day) {
  if (is_stored_time(date)) {
    // Parsed only to check it; the text is returned unchanged, and `next_day` has no effect on a
    // full time.
    GDateTime *time = parse_utc(date);
    if (time == nullptr) return std::string();
    g_date_time_unref(time);
    return date;
  }
  if (!is_day(date)) return std::string();
  int year = atoi(date.c_str());
  int month = atoi(date.c_str() + 5);
  int day = atoi(date.c_str() + 8);
  // Rejects days such as 2026-02-30, which pass is_day().
  if (!g_date_valid_dmy(GDateDay(day), GDateMonth(month), GDateYear(year))) return std::string();
  GTimeZone *local = g_time_zone_new_local();
  GDateTime *start = g_date_time_new(local, year, month, day, 0, 0, 0);
  g_time_zone_unref(local);
  if (start == nullptr) return std::string();
  // Adds a calendar day, not 24 hours, so the bound is the next local midnight even when the
  // clocks change. The extra reference in the other case lets both pointers be unreferenced alike.
  GDateTime *bound = next_day ? g_date_time_add_days(start, 1) : g_date_time_ref(start);
  g_date_time_unref(start);
  std::string text = format_utc(bound);
  g_date_time_unref(bound);
  return text;
}

std::string history_local_time(const std::string &utc) {
  GDateTime *time = parse_utc(utc);
  if (time == nullptr) return utc;
  GDateTime *local = g_date_time_to_local(time);
  g_date_time_unref(time);
  // The text is GLib's to allocate, so it is copied before g_free; a failed format falls back to
  // the stored time.
  gchar *text = g_date_time_format(local, "%Y-%m-%d %H:%M:%S");
  g_date_time_unref(local);
  std::string shown = text != nullptr ? text : utc;
  g_free(text);
  return shown;
}
