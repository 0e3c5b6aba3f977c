// A reader of the burn history on a thread of its own, for a window that
// must never wait for the database: it takes requests (a page of rows, the
// totals of a filter, one full record, an export to a file) and answers
// each through a callback on its thread. It opens its own connection on
// its first request, and again after a failure, so that a history created
// or repaired meanwhile is found by the next request. No GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history_export.h"
#include "history_location.h"
#include "history_query.h"
#include "history_store.h"

struct ReaderRequest {
  enum Kind { page, totals, find, export_file } kind = page;
  // Requests of a newer generation make the waiting page and totals
  // requests of older ones obsolete: they are skipped, not run.
  uint64_t generation = 0;
  HistoryFilter filter;           // page, totals, export_file
  std::optional<PageCursor> after;  // page: where it starts
  int limit = 200;                // page
  int64_t id = 0;                 // find
  ExportFormat format = ExportFormat::csv;  // export_file
  std::string path;               // export_file
};

struct ReaderAnswer {
  ReaderRequest request;
  bool ok = false;
  StoreError error;               // when not ok
  std::vector<BurnRecord> rows;   // page
  HistoryTotals totals;           // totals
  bool found = false;             // find
  BurnRecord record;              // find
  int64_t exported = 0;           // export_file: rows written
};

class HistoryReader {
 public:
  // Called on the reader's thread with each answer, which it then owns.
  using Answer = std::function<void(std::unique_ptr<ReaderAnswer> answer)>;

  // Starts the thread; nothing is opened yet.
  HistoryReader(const HistoryLocation &location, Answer answer);

  // Asks the thread to end after the request it is running and returns at
  // once; no answer comes after this. The thread frees what it holds.
  ~HistoryReader();

  HistoryReader(const HistoryReader &) = delete;
  HistoryReader &operator=(const HistoryReader &) = delete;

  // Queues `request`. Any thread.
  void ask(ReaderRequest request);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};
