// Benchmark (not a test) of the burn history without a window:
//   (a) the caller's time per burn: history_burn_begin() plus
//       history_burn_end() on a 1 MiB image, with the database working and
//       with it unavailable (goal: under 1 ms), and the time until the
//       writer has committed them all;
//   (b) on a history of N records (100,000 by default): the first page,
//       a page deep down, the totals, and exports of everything to CSV
//       (goal: under 1 s for 100,000) and JSON.
// SQLite in a temporary directory by default; a postgresql:// URI as the
// second argument runs it against that server (an empty database).
//   BUILD/zon_gui/bench_history [RECORDS] [URI]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "history_bench_rows.h"
#include "history_export.h"
#include "history_store.h"
#include "history_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread in ms: unlike the wall clock, it does not count
// the time a loaded machine gave to other processes.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

BurnStart start_for(const std::string &image, int i) {
  BurnStart start;
  start.source = BurnSource::multi;
  start.evk = {1, 5 + i % 4, 0x2e51, 0x4a61, "Vantor EVK", "SN-" + std::to_string(i % 4)};
  start.chip = "RM7";
  start.address = "0x0";
  start.image_path = image;
  return start;
}

// The most CPU time one burn took the caller, in µs (set by time_burns):
// beside the wall-clock time, which a loaded machine stretches whenever it
// lets another process run in the middle of a call.
double max_cpu_us = 0;

// Times `count` burns as a window would make them, in µs per burn.
std::vector<double> time_burns(const std::string &image, int count) {
  std::vector<double> times;
  max_cpu_us = 0;
  OutputTail tail;
  for (int line = 0; line < 20; ++line) tail.add("[" + std::to_string(line * 5) + "%] writing\n");
  std::string text = tail.text();
  for (int i = 0; i < count; ++i) {
    Clock::time_point start = Clock::now();
    double cpu_start = cpu_ms();
    HistoryBurn *burn = history_burn_begin(start_for(image, i));
    history_burn_end(burn, BurnResult::success, "Finish", 0, text);
    times.push_back(ms_since(start) * 1000);
    max_cpu_us = std::max(max_cpu_us, (cpu_ms() - cpu_start) * 1000);
  }
  return times;
}

void report_burns(const char *what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  printf("  %-24s mean %5.1f us  p99 %5.1f us  max %7.1f us (CPU %5.1f us)  (%zu burns)\n", what,
         sum / double(times.size()), times[times.size() * 99 / 100], times.back(), max_cpu_us,
         times.size());
}

void time_export(HistoryStore &store, ExportFormat format, const std::string &path, int records) {
  Clock::time_point start = Clock::now();
  double cpu_start = cpu_ms();
  int64_t rows = 0;
  std::string error;
  if (!history_export_file(store, {}, format, path, &rows, &error)) {
    fprintf(stderr, "bench_history: %s\n", error.c_str());
    return;
  }
  double ms = ms_since(start);
  double cpu = cpu_ms() - cpu_start;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  printf("  export %-4s of %d records     %7.1f ms (CPU %6.1f ms)  (%.1f MiB, %lld rows)%s\n",
         format == ExportFormat::csv ? "CSV" : "JSON", records, ms, cpu,
         double(in.tellg()) / (1 << 20), static_cast<long long>(rows),
         format == ExportFormat::csv ? "   goal < 1000 ms for 100,000" : "");
}

}  // namespace

int main(int argc, char **argv) {
  int records = argc > 1 ? atoi(argv[1]) : 100000;
  std::string uri = argc > 2 ? argv[2] : "";
  if (records <= 0) {
    fprintf(stderr, "usage: bench_history [RECORDS] [postgresql://...]\n");
    return 2;
  }
  gchar *dir = g_dir_make_tmp("zon-bench-history-XXXXXX", nullptr);
  std::string work = dir;
  g_free(dir);
  HistoryLocation location =
      uri.empty() ? history_location_from_text(work + "/history.db", "") : history_location_from_text(uri, "");
  std::string image = work + "/fw.bin";
  std::ofstream(image, std::ios::binary) << std::string(1 << 20, 'x');

  printf("burn history on %s\n", location.engine == HistoryEngine::sqlite ? "SQLite" : "PostgreSQL");
  printf("(a) caller's time per burn (begin + end), goal < 1000 us\n");
  history_start(location);
  history_flush(10000);
  time_burns(image, 100);  // warms the image's digest up
  history_flush(10000);
  report_burns("database working", time_burns(image, 3000));
  Clock::time_point flush_start = Clock::now();
  bool flushed = history_flush(60000);
  printf("  all committed %.1f ms after the last end%s\n", ms_since(flush_start),
         flushed ? "" : " (not all: flush timed out)");
  history_stop(10000);

  HistoryLocation nowhere;
  nowhere.engine = HistoryEngine::postgresql;
  nowhere.target = "postgresql:///none?host=" + work + "&port=1";
  history_start(nowhere);
  report_burns("database unavailable", time_burns(image, 3000));
  history_stop(0);

  printf("(b) a history of %d records\n", records);
  StoreError error;
  auto store = HistoryStore::open(location, StoreOpenMode::create, &error);
  if (store == nullptr) {
    fprintf(stderr, "bench_history: %s\n", error.message.c_str());
    return 1;
  }
  Clock::time_point start = Clock::now();
  std::string fill_error;
  if (!benchrows::fill_lab_history(*store, records, &fill_error)) {
    fprintf(stderr, "bench_history: %s\n", fill_error.c_str());
    return 1;
  }
  printf("  filled in %.0f ms (batches of 5,000)\n", ms_since(start));
  std::vector<BurnRecord> rows;
  start = Clock::now();
  store->page({}, nullptr, 200, &rows, &error);
  printf("  first page of 200                 %7.1f ms\n", ms_since(start));
  PageCursor deep{benchrows::lab_record(records / 10, records).started_at, 0};
  start = Clock::now();
  store->page({}, &deep, 200, &rows, &error);
  printf("  a page 90%% down                   %7.1f ms\n", ms_since(start));
  HistoryFilter text;
  text.text = "sensor_node";
  start = Clock::now();
  store->page(text, nullptr, 200, &rows, &error);
  printf("  first page, text filter           %7.1f ms\n", ms_since(start));
  HistoryTotals totals;
  start = Clock::now();
  store->totals({}, &totals, &error);
  printf("  totals                            %7.1f ms  (%lld burns, yield %s)\n", ms_since(start),
         static_cast<long long>(totals.burns), history_yield_text(totals).c_str());
  start = Clock::now();
  double cpu_start = cpu_ms();
  int64_t read = 0;
  store->each({}, [&read](const BurnRecord &) { return ++read > 0; }, &error);
  printf("  every row read, nothing written   %7.1f ms (CPU %6.1f ms)\n", ms_since(start),
         cpu_ms() - cpu_start);
  time_export(*store, ExportFormat::csv, work + "/all.csv", records);
  time_export(*store, ExportFormat::json, work + "/all.json", records);
  store.reset();
  std::string cleanup = "rm -rf '" + work + "'";
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
