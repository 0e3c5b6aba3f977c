// zon-batch's JSON report; see batch_report.h.
#include "batch_report.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "history_export.h"

namespace {

// The history's columns a job carries, in the order written; the EVK's
// columns stand once for all its jobs.
const int kJobColumns[] = {
    COL_STARTED_AT, COL_ENDED_AT,   COL_CHIP,         COL_OPERATION,   COL_ADDRESS,
    COL_IMAGE_PATH, COL_IMAGE_SIZE, COL_IMAGE_SHA256, COL_SERIAL_RULE, COL_SERIAL_VALUE,
    COL_RESULT,     COL_CAUSE,      COL_EXIT_STATUS,
};

// An int64_t takes at most 20 characters with its sign, so 24 always suffice and no error check is
// needed. to_chars adds no terminator, hence the append by length.
void append_integer(int64_t value, std::string *out) {
  char digits[24];
  std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, end.ptr);
}

// `"key":` before a value; a comma first unless it is the object's first.
void key(const char *name, bool first, std::string *out) {
  if (!first) *out += ',';
  append_json_string(name, out);
  *out += ':';
}

void text_member(const char *name, const std::string &value, bool first, std::string *out) {
  key(name, first, out);
  append_json_string(value, out);
}

// Always writes a comma first, so it cannot open an object; a member with `first` true has to come
// before it.
void integer_member(const char *name, int64_t value, std::string *out) {
  key(name, false, out);
  append_integer(value, out);
}

void bool_member(const char *name, bool value, std::string *out) {
  key(name, false, out);
  *out += value ? "true" : "false";
}

void append_job(const BurnRecord &job, std::string *out) {
  *out += '{';
  bool first = true;
  for (int column : kJobColumns) {
    key(burn_column_name(column), first, out);
    first = false;
    // The field itself says whether it is a number or a text, so a column added to kJobColumns
    // needs no change here.
    BurnField field = burn_record_field(job, column);
    if (field.is_integer) {
      append_integer(field.integer, out);
    } else {
      append_json_string(field.text, out);
    }
  }
  *out += '}';
}

void append_evk(const BatchReportEvk &evk, std::string *out) {
  const EvkIdentity &id = evk.identity;
  *out += "    {";
  text_member("name", evk.name, true, out);
  integer_member("bus", id.bus, out);
  integer_member("address", id.address, out);
  integer_member("vid", id.vid, out);
  integer_member("pid", id.pid, out);
  text_member("product", id.product, false, out);
  text_member("serial", id.serial, false, out);
  // Uses the same rule as the summary's count, so the two agree.
  bool_member("passed", batch_evk_passed(evk), out);
  key("jobs", false, out);
  *out += '[';
  // The separator goes before each job, not after it, which leaves no comma behind the last one.
  // Without jobs the array closes at once as [].
  for (size_t i = 0; i < evk.jobs.size(); ++i) {
    *out += i == 0 ? "\n      " : ",\n      ";
    append_job(evk.jobs[i], out);
  }
  *out += evk.jobs.empty() ? "]}" : "\n    ]}";
}

}  // namespace

bool batch_evk_passed(const BatchReportEvk &evk) {
  // Without this an EVK that ran nothing would pass, as the loop would find no failure.
  if (evk.jobs.empty()) return false;
  for (const BurnRecord &job : evk.jobs) {
    if (job.result != BurnResult::success) return false;
  }
  return true;
}

// Counts first, because the summary stands before the EVKs. For one EVK with two successes and
// another with a success and an error, it gives evks 2, passed 1, failed 1, jobs 4, success 3,
// error 1, cancelled 0.
std::string batch_report_json(const BatchReport &report) {
  // counts is indexed by the value of BurnResult, so each result must lie from 0 to 2; a further
  // one needs a larger array.
  int64_t passed = 0, jobs = 0, counts[3] = {0, 0, 0};
  for (const BatchReportEvk &evk : report.evks) {
    passed += batch_evk_passed(evk);
    for (const BurnRecord &job : evk.jobs) {
      ++jobs;
      ++counts[static_cast<int>(job.result)];
    }
  }
  std::string out = "{\n  ";
  // The outer members all pass `first` as true because their commas are written by hand together
  // with the line breaks; false would double them.
  text_member("recipe", report.recipe, true, &out);
  out += ",\n  ";
  text_member("chip", report.chip, true, &out);
  out += ",\n  ";
  text_member("station", report.station, true, &out);
  out += ",\n  ";
  text_member("started_at", report.started_at, true, &out);
  out += ",\n  ";
  text_member("ended_at", report.ended_at, true, &out);
  out += ",\n  ";
  key("auto", true, &out);
  out += report.automatic ? "true" : "false";
  out += ",\n  ";
  key("interrupted", true, &out);
  out += report.interrupted ? "true" : "false";
  out += ",\n  ";
  key("exit_status", true, &out);
  append_integer(report.exit_status, &out);
  out += ",\n  ";
  key("summary", true, &out);
  out += '{';
  key("evks", true, &out);
  append_integer(static_cast<int64_t>(report.evks.size()), &out);
  integer_member("passed", passed, &out);
  integer_member("failed", static_cast<int64_t>(report.evks.size()) - passed, &out);
  integer_member("jobs", jobs, &out);
  integer_member(burn_result_text(BurnResult::success), counts[int(BurnResult::success)], &out);
  integer_member(burn_result_text(BurnResult::error), counts[int(BurnResult::error)], &out);
  integer_member(burn_result_text(BurnResult::cancelled), counts[int(BurnResult::cancelled)], &out);
  out += "},\n  ";
  key("evks", true, &out);
  out += '[';
  for (size_t i = 0; i < report.evks.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    append_evk(report.evks[i], &out);
  }
  out += report.evks.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// Writes, syncs and closes the temporary file, then renames it. `failure` keeps the first error,
// since later calls may change errno, and once it is set the rename is skipped and an older report
// at `path` stays as it was.
bool batch_report_write(const std::string &path, const std::string &text, std::string *error) {
  // In the same directory as the target, because a rename cannot cross file systems.
  // g_mkstemp_full replaces the X's in place, so the string then holds the real name.
  std::string temporary = path + ".partial-XXXXXX";
  // A report is an ordinary document: the umask decides who may read it.
  int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + g_strerror(errno);
    return false;
  }
  size_t done = 0;
  int failure = 0;
  // write may take only part of the text, so each round continues at `done`; an interrupted call
  // (EINTR) is simply repeated.
  while (done < text.size() && failure == 0) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno != EINTR) failure = errno;
    if (wrote > 0) done += static_cast<size_t>(wrote);
  }
  // Synced before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  // Closes even after a failure, but reports its own error only if there was none before.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && g_rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    // Leaves no partial file beside the report.
    g_unlink(temporary.c_str());
    *error = "cannot write " + path + ": " + g_strerror(failure);
    return false;
  }
  return true;
}
