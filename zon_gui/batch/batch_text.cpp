// The texts zon-batch prints; see batch_text.h.
#include "batch_text.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace {

std::string place(uint32_t bus, uint32_t device) {
  return std::to_string(bus) + ":" + std::to_string(device);
}

// The two spaces at the end set the EVK's name and USB place apart from the text, so name "Dev1",
// bus 1 and device 5 give "Dev1 1:5  ".
std::string head(const std::string &name, uint32_t bus, uint32_t device) {
  return name + " " + place(bus, device) + "  ";
}

std::string head(const DlRequest &request) {
  return head(request.name, request.bus, request.device);
}

// Text already at or over the width comes back whole, never cut; this test also keeps the unsigned
// subtraction from wrapping round.
std::string pad(const std::string &text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string batch_job_text(const DlRequest &request, const std::string &file_shown) {
  if (request.kind == JobKind::kSerial) return "serial number";
  return "image " + std::to_string(request.item_no) + " " + file_shown + " at " + request.addr;
}

std::string batch_progress_line(const DlRequest &request, const std::string &file_shown,
                                int percent) {
  return head(request) + batch_job_text(request, file_shown) + ": " + std::to_string(percent) +
         "%";
}

// The end lines and the results table both take their wording from here, so they agree. A reason
// is shown for kError alone; with any other outcome it is dropped.
std::string batch_result_word(const JobResult &result) {
  std::string word = outcome_word(result.outcome);
  if (result.outcome == JobOutcome::kError && !result.reason.empty()) {
    word += " (" + result.reason + ")";
  }
  return word;
}

std::string batch_end_line(const DlRequest &request, const std::string &file_shown,
                           const JobResult &result) {
  std::string job = batch_job_text(request, file_shown);
  // The value comes from the result, not the request; without one the line says just "serial
  // number".
  if (result.kind == JobKind::kSerial && result.has_serial) {
    job += " " + std::to_string(result.serial_value);
  }
  return head(request) + job + ": " + batch_result_word(result);
}

std::string batch_evk_line(const std::string &name, uint32_t bus, uint32_t device,
                           const std::string &what) {
  return head(name, bus, device) + what;
}

std::string batch_results_table(const std::vector<JobResult> &results) {
  std::vector<JobResult> ordered(results);
  // Works on a copy, as the caller's list is const. Jobs with equal dev_no and item_no keep the
  // order they had in it.
  std::stable_sort(ordered.begin(), ordered.end(), [](const JobResult &a, const JobResult &b) {
    if (a.dev_no != b.dev_no) return a.dev_no < b.dev_no;
    return a.item_no < b.item_no;
  });
  std::vector<std::vector<std::string>> rows = {{"EVK", "USB", "CHIP", "JOB", "RESULT"}};
  // Keyed by USB place, so three jobs at 1:5 count as one EVK in the summary.
  std::set<std::pair<uint32_t, uint32_t>> evks;
  size_t ok = 0;
  for (const JobResult &r : ordered) {
    std::string job = r.kind == JobKind::kSerial
                          ? (r.has_serial ? "serial " + std::to_string(r.serial_value) : "serial")
                          : "image " + std::to_string(r.item_no);
    rows.push_back({r.name, place(r.bus, r.device), r.chip, job, batch_result_word(r)});
    evks.insert({r.bus, r.device});
    // Adds 1 for a success and 0 otherwise; the summary counts every other outcome as an Error.
    ok += r.outcome == JobOutcome::kSuccess;
  }
  // The header is measured too: "EVK" and "Dev1" make a width of 4, padded to 6 for the gap. The
  // last column gets no padding, so lines have no trailing spaces.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto &row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string table;
  for (const auto &row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += i + 1 < row.size() ? pad(row[i], widths[i] + 2) : row[i];
    }
    table += line + "\n";
  }
  // Four counts of up to 20 digits and 33 characters of fixed text make 113, so the line fits.
  char summary[128];
  snprintf(summary, sizeof summary, "%zu job%s on %zu EVK%s: %zu Success, %zu Error\n",
           results.size(), results.size() == 1 ? "" : "s", evks.size(), evks.size() == 1 ? "" : "s",
           ok, results.size() - ok);
  return table + summary;
}
