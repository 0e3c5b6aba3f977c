// Chip codes, download words, output reading, the scheduling rule and the
// texts of the multi-device download; see download_rules.h.
#include "download_rules.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "command_words.h"

namespace {

const char *const kNumericCodes[] = {"SK01", "SK02", "SK03", "SK04", "SK05",
                                     "SK06", "SK07", "SK08", "KV66"};

// A prefix test: "SK07_i" matches "SK07", while a text shorter than the code, such as "SK0" or an
// empty one, fails at its terminator.
bool begins_with_numeric_code(const char *text) {
  for (const char *code : kNumericCodes) {
    if (strncmp(text, code, strlen(code)) == 0) return true;
  }
  return false;
}

}  // namespace

// "RM7" may stand anywhere in the code, a numeric code just at the start: "xRM7" is accepted,
// "xSK01" is not.
bool download_chip_accepted(const char *code) {
  if (code == nullptr) return false;
  return strstr(code, "RM7") != nullptr || begins_with_numeric_code(code);
}

bool download_chip_code(const char *choice, char code[DL_CHIP_CODE_CAP]) {
  code[0] = '\0';
  if (choice == nullptr) return false;
  // strncpy adds no terminator when the choice has four or more characters; the zeroed fifth byte
  // ends the string for the strlen and strstr calls below.
  char head[5] = {};
  strncpy(head, choice, 4);
  const char *picked = nullptr;
  // With exactly four characters the prefix test becomes an equality test, as each numeric code is
  // four long. "SK07_i" is cut to "SK07" and picked; "RM6" has three and is left to the next test.
  if (strlen(head) == 4 && begins_with_numeric_code(head)) picked = head;
  if (strstr(head, "RM6") != nullptr) picked = "KV66";
  if (strstr(head, "RM7") != nullptr) picked = "RM7";
  if (picked == nullptr) return false;
  // `picked` may point into the local `head`, so the text is copied out before returning.
  snprintf(code, DL_CHIP_CODE_CAP, "%s", picked);
  return true;
}

// The result is either a literal or the argument itself, so it lives no longer than the caller's
// code text; config_rows copies it into a string at once.
const char *download_chip_shown(const char *code) {
  if (code == nullptr) return "";
  return strstr(code, "KV66") != nullptr ? "RM6" : code;
}

char **download_command_words(const char *tool, const char *chip, const char *addr,
                              const char *file, uint32_t bus, uint32_t device) {
  // The array is handed over without a length, so the closing nullptr marks where the words end.
  const char *head[] = {tool, chip, "wf", addr, "-i", file, nullptr};
  return command_words_for_device(head, CommandDevice{bus, device}, false, DEVICE_WORDS_MAIN);
}

// Example: in "[ 45%]" the field starts at the blank, the blank is skipped, 4 and 5 give 45, and
// the three-character limit ends the reading before "%". "[100%]" gives 100. On a short line the
// terminator is neither blank nor digit, so nothing past it is read.
int download_percent(const char *line) {
  if (line == nullptr || line[0] == '\0') return 0;
  // Characters 2 to 4: blanks, then digits up to the first non-digit.
  const char *field = line + 1;
  size_t at = 0;
  while (at < 3 && field[at] == ' ') ++at;
  int value = 0;
  bool any = false;
  // The cast matters for bytes above 127: isdigit is undefined for a negative char value.
  for (; at < 3 && isdigit(static_cast<unsigned char>(field[at])); ++at) {
    value = value * 10 + (field[at] - '0');
    any = true;
  }
  return (any && value >= 1 && value <= 100) ? value : 0;
}

// A cancelled or unstarted run is settled by its end alone; an error line matters just for the
// other kinds, where it turns a successful exit into kError.
JobOutcome job_outcome(const RunEnd &end, bool saw_error_line) {
  switch (end.kind) {
    case RunEndKind::kCancelled: return JobOutcome::kCancelled;
    case RunEndKind::kNotStarted: return JobOutcome::kNotStarted;
    default: break;
  }
  return end.succeeded() && !saw_error_line ? JobOutcome::kSuccess : JobOutcome::kError;
}

const char *outcome_word(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kSuccess: return "Success";
    case JobOutcome::kError: return "Error";
    case JobOutcome::kCancelled: return "Error (cancelled)";
    case JobOutcome::kNotStarted: return "Error (tool did not start)";
    case JobOutcome::kDeviceGone: return "Error (device gone)";
  }
  // Reached just for a value outside the enumerators, since each of them returns above.
  return "Error";
}

// Returns indexes into `jobs` and changes no state, so the caller must mark the picked jobs
// running before asking again. Example: waiting jobs for devices A, A, B give 0 and 2; the second
// A waits until the first has left kRunning.
std::vector<size_t> jobs_to_start(const std::vector<JobView> &jobs) {
  std::vector<size_t> picked;
  std::vector<const JobView *> busy;  // devices with a running (or picked) job
  for (const JobView &job : jobs) {
    // Running jobs are gathered from the whole list first, so one that stands later in the list
    // still blocks an earlier waiting job of its device.
    if (job.state == JobState::kRunning) busy.push_back(&job);
  }
  auto device_busy = [&busy](const JobView &job) {
    for (const JobView *other : busy) {
      if (other->bus == job.bus && other->device == job.device) return true;
    }
    return false;
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].state != JobState::kWaiting || device_busy(jobs[i])) continue;
    picked.push_back(i);
    // Without this, two waiting jobs of one device would both be picked in the same call. The
    // pointers stay valid because `jobs` is not changed here.
    busy.push_back(&jobs[i]);
  }
  return picked;
}

std::string result_line(const JobResult &result) {
  std::string item = "dl_item" + std::to_string(result.item_no);
  if (result.kind == JobKind::kSerial) {
    item = result.has_serial ? "serial " + std::to_string(result.serial_value) : "serial";
  }
  char *line = g_strdup_printf("%s-%s-%s:%s\n", result.name.c_str(), result.chip, item.c_str(),
                               outcome_word(result.outcome));
  std::string text(line);
  g_free(line);
  return text;
}

std::string results_text(const std::vector<JobResult> &results) {
  // Sorted on a copy, so the caller's vector keeps the order in which the jobs ended.
  std::vector<JobResult> ordered(results);
  std::stable_sort(ordered.begin(), ordered.end(), [](const JobResult &a, const JobResult &b) {
    // Jobs that ended as Dev2 item 1, Dev1 item 2, Dev1 item 1 come out as Dev1 item 1, Dev1 item
    // 2, Dev2 item 1.
    return a.dev_no != b.dev_no ? a.dev_no < b.dev_no : a.item_no < b.item_no;
  });
  std::string text;
  for (const JobResult &result : ordered) text += result_line(result);
  return text;
}

std::string results_summary(const std::vector<JobResult> &results) {
  if (results.empty()) return "No downloads ran.";
  size_t ok = 0;
  // The comparison adds 1 or 0. Errors are then the remainder, so cancelled and unstarted jobs
  // count among them: three results with one cancelled read "2 Success, 1 Error".
  for (const JobResult &result : results) ok += result.outcome == JobOutcome::kSuccess;
  char *text = g_strdup_printf("%zu download%s ended: %zu Success, %zu Error", results.size(),
                               results.size() == 1 ? "" : "s", ok, results.size() - ok);
  std::string out(text);
  g_free(text);
  return out;
}

std::string bar_text(const DeviceBar &bar) {
  char *text = nullptr;
  bool ok = bar.last == JobOutcome::kSuccess;
  const char *name = bar.name.c_str();
  bool serial = bar.kind == JobKind::kSerial;
  switch (bar.phase) {
    case BarPhase::kWaiting:
      text = g_strdup_printf("%s Item%d Waiting (EVK in use by %s)", name, bar.item_no,
                             bar.waiting_for.c_str());
      break;
    case BarPhase::kRunning:
      // A serial write shows no percentage. For an image, percent 0 means that none has been read
      // yet, so the text ends in dots instead of "[0%]".
      text = serial ? g_strdup_printf("%s Writing serial number...", name)
             : bar.percent > 0
                 ? g_strdup_printf("%s Item%d Downloading [%d%%]", name, bar.item_no, bar.percent)
                 : g_strdup_printf("%s Item%d Downloading...", name, bar.item_no);
      break;
    case BarPhase::kItemEnded:
      text = serial ? g_strdup_printf("%s Serial number %s", name, ok ? "Success" : "Error")
                    : g_strdup_printf("%s Item%d %s", name, bar.item_no, ok ? "Success" : "Error");
      break;
    case BarPhase::kDeviceDone:
      text = g_strdup_printf("%s %s", name, bar.failures == 0 ? "Success" : "Error");
      break;
  }
  // `text` stays null for a phase outside the enumerators, which gives an empty string; g_free
  // accepts null.
  std::string out(text ? text : "");
  g_free(text);
  return out;
}

double bar_fraction(const DeviceBar &bar) {
  // A device that ended without failures fills the bar even if its last percentage line said 97.
  // While it works, the division by 100.0 keeps the fraction: 45 gives 0.45.
  if (bar.phase == BarPhase::kDeviceDone && bar.failures == 0) return 1.0;
  return bar.percent / 100.0;
}
