// Rules of the multi-device download that need no window and no thread:
// which chip codes a device may be downloaded with, the words of one
// download, how a download's output and end are read, which waiting jobs may
// start now, and the texts of the progress bars and the results dialog.
// No GTK (GLib only for the word list); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bar_look.h"
#include "file_fingerprint.h"
#include "run/run_end.h"
#include "serial_rule.h"

enum { DL_CHIP_CODE_CAP = 8 };

// --- chip codes ---

// The Download test: a device's chip code is usable when it contains "RM7"
// or begins with one of the numeric codes SK01..SK08 and KV66.
bool download_chip_accepted(const char *code);

// The configuration dialog's reading of a "connected chip" text: its first
// four characters name a numeric code (SK01..SK08, KV66; so SK07_i gives
// SK07), contain "RM6" (stored as KV66) or contain "RM7" (stored as RM7).
// Writes the code into `code` (DL_CHIP_CODE_CAP bytes) and returns true, or
// returns false (code left empty) for any other text.
bool download_chip_code(const char *choice, char code[DL_CHIP_CODE_CAP]);

// What the dialog shows for a stored code: "RM6" for a code holding KV66,
// else the code itself.
const char *download_chip_shown(const char *code);

// --- one download ---

// What a job writes: an image from the table or recipe, or the board's
// serial number after its images.
enum class JobKind { kImage, kSerial };

// One (device, item) download, made on the main loop from an item row and a
// device, and owned by the scheduler once pushed.
struct DlRequest {
  JobKind kind = JobKind::kImage;
  SerialRule serial;                  // kSerial: where and how the value goes
  std::string file;                   // image path, as in the row
  std::string addr;                   // start address text, as the row shows it
  char chip[DL_CHIP_CODE_CAP] = {};   // the device's chip code
  uint32_t bus = 0;                   // the device, by USB bus and address
  uint32_t device = 0;
  int item_no = 0;                    // the row's "NO."
  int dev_no = 0;                     // the device's "Dev%d" number when pushed
  // How results and bars name the device: "Dev%d" for a present one; for
  // one that is gone, its label as saved or "EVK BUS:ADDRESS", never the
  // number of another EVK that took its place in the list.
  std::string name;
  bool device_gone = false;           // configured device missing at Download
  bool unlock_first = false;          // "-f": unlock the flash before writing
  // The image as it was when the batch was checked: a job whose image has
  // changed since is refused, so the history names the bytes burned.
  bool has_stamp = false;
  FileStamp stamp;
  // Its SHA-256 then (64 lower-case hex digits), when the check hashed the
  // image together with its stamp; empty otherwise.
  std::string sha256;
};

// The words of one download child: tool, chip, "wf", start address, "-i",
// file, then "-f" with `unlock_first` (the flash is unlocked before it is
// written, as the main window's Auto unlock does), "-b", bus, "-d",
// device, "-p". Every word stays one word (a file path with blanks
// included). Returns a new NULL-terminated g_strv that the caller frees
// with g_strfreev.
char **download_command_words(const char *tool, const char *chip, const char *addr,
                              const char *file, uint32_t bus, uint32_t device,
                              bool unlock_first = false);

// The percentage a download output line carries: its 2nd to 4th characters
// read as a decimal number (leading blanks allowed, reading stops at the first
// non-digit). Returns 1..100, or 0 when the line carries none (letters, 0,
// more than 100, a short line).
int download_percent(const char *line);

// How one (device, item) job ended.
enum class JobOutcome {
  kSuccess,     // exit status 0 and no "[ERROR]" line
  kError,       // non-zero status, death by a signal, or an "[ERROR]" line
  kCancelled,   // cancelled before it started, or killed by Cancel
  kNotStarted,  // the tool could not be started
  kDeviceGone,  // the device was unplugged before the job could start
};

// The outcome of a run of a job: its end, and `saw_error_line` when an
// "[ERROR]" line was read (the tool may report a failure and still exit 0).
// A cancelled run that ended by itself keeps its own outcome.
JobOutcome job_outcome(const RunEnd &end, bool saw_error_line);

// "Success" for kSuccess; "Error", followed for the jobs that never ran to
// the end by the reason: "Error (cancelled)", "Error (tool did not start)",
// "Error (device gone)".
const char *outcome_word(JobOutcome outcome);

// Why a job that ran failed, in a few words: the tool's last "[ERROR]" line
// without its "[ERROR]" mark and the blanks around it ("[ERROR] flash
// locked" gives "flash locked"); when there is none (or nothing is left of
// it), the end text of the run ("exit status 1", "killed by signal 9").
std::string failure_reason(const std::string &last_error_line, const RunEnd &end);

// --- scheduling ---

enum class JobState { kWaiting, kRunning, kFinished };

// One job as the scheduling rule sees it.
struct JobView {
  uint32_t bus;
  uint32_t device;
  JobState state;
};

// The waiting jobs that may start now, in list order: a job waits while an
// earlier-started job of the same device (bus and address) runs, so each
// device runs one child at a time and takes its jobs in list order, while
// different devices run in parallel. A job picked here counts as running for
// the jobs after it.
std::vector<size_t> jobs_to_start(const std::vector<JobView> &jobs);

// --- texts ---

// What became of one job, for the results dialog.
struct JobResult {
  int dev_no = 0;            // orders the results
  std::string name;          // the device as DlRequest::name gives it
  uint32_t bus = 0;          // the device, by USB bus and address
  uint32_t device = 0;
  JobKind kind = JobKind::kImage;
  bool has_serial = false;   // kSerial: a value was reserved (and is spent)
  uint64_t serial_value = 0;
  char chip[DL_CHIP_CODE_CAP] = {};
  int item_no = 0;
  JobOutcome outcome = JobOutcome::kSuccess;
  std::string reason;        // why a job failed: the tool's last "[ERROR]" line or the end text
};

// What a result line says after its colon: outcome_word, or for a job that
// ran and failed "Error (REASON)" when `reason` is not empty.
std::string result_word(JobOutcome outcome, const std::string &reason);

// One line of the results: "%s-%s-dl_item%d:%s\n" with the device's name
// ("Dev1-RM7-dl_item1:Success"). A job that ran and failed carries its
// reason in brackets ("Dev2-RM7-dl_item1:Error (flash locked)"); the other
// failures keep their own words ("Error (cancelled)"). A serial number's job
// reads "Dev1-RM7-serial 1000:Success" (without a value when none was
// reserved).
std::string result_line(const JobResult &result);

// All result lines, ordered by device number and then row (jobs with equal
// numbers keep the order in which they ended). As long as the batch needs.
std::string results_text(const std::vector<JobResult> &results);

// The results dialog's heading: "No downloads ran." when there are none,
// else "%d downloads ended: %d Success, %d Error" ("1 download ended: ...").
std::string results_summary(const std::vector<JobResult> &results);

// What a device's progress bar shows.
enum class BarPhase {
  kWaiting,     // a job of the device waits: another run holds the EVK
  kRunning,     // a job of the device runs
  kItemEnded,   // its last started job ended; more are to come
  kDeviceDone,  // every job of the device in this batch ended
};

struct DeviceBar {
  uint32_t bus = 0;
  uint32_t device = 0;
  std::string name;            // the device as DlRequest::name gives it
  std::string waiting_for;     // kWaiting: who holds the EVK
  JobKind kind = JobKind::kImage;  // of the job running or last ended
  int item_no = 0;             // the job running or last ended
  int percent = 0;             // 0 until the first percentage line
  BarPhase phase = BarPhase::kRunning;
  JobOutcome last = JobOutcome::kSuccess;  // outcome of item_no once it ended
  int failures = 0;            // jobs of the device that ended in error (cancels included)
  int cancels = 0;             // of those, the ones cancelled
  int last_failed_item = 0;    // the item of the last failure that was no cancel, 0: none
  std::string last_failure;    // what its result line says after the colon
};

// "Dev%d Item%d Waiting (EVK in use by WHO)" while the EVK is held
// elsewhere; "Dev%d Item%d Downloading..." before a percentage, then "Dev%d
// Item%d Downloading [%d%%]"; "Dev%d Item%d Success" (or "Error", or
// "Cancelled") when an item ended; "Dev%d Success", "Dev%d Error" (an item
// failed) or "Dev%d Cancelled" (every failure was a cancel) when the device
// is done. The device's name stands where "Dev%d" is written. While the
// serial number is written: "Dev%d Writing serial number...", then "Dev%d
// Serial number Success" (or "Error").
std::string bar_text(const DeviceBar &bar);

// The bar's fraction: percent / 100 while the device works, and the whole
// bar once it is done, so that its outcome's colour shows however far it
// had come.
double bar_fraction(const DeviceBar &bar);

// The look of a device's bar: running until the device is done, then
// succeeded, failed, or cancelled when every failure was a cancel.
BarLook device_bar_look(const DeviceBar &bar);

// The line under a device's bar that says why its last failed item failed
// ("Item2: Error (flash locked)"); empty when nothing failed but by a
// cancel.
std::string device_bar_reason(const DeviceBar &bar);
