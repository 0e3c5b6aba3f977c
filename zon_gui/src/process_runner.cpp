// Starting the tool: every child process of the window goes through
// cmd_process_2. A main-window command additionally takes the device lock,
// hands its output to the reader thread and gives the lock back in its
// child-exit handler; cmd_process2_match runs a command to find one line of
// its output.
#include "process_runner.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "command_words.h"
#include "device_lock.h"
#include "output_log.h"
#include "output_reader.h"

namespace {

const char kTooManyWords[] =
    "if InputLine have too many parameters, Please write in multiple segments\n";

// Starts argv; on failure returns 0 and leaves the reason in *error.
GPid spawn_child(char **argv, int *out_fd, GError **error) {
  GPid pid = 0;
  GSpawnFlags flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr,
                                out_fd, nullptr, error)) {
    return 0;
  }
  return pid;
}

const char *exit_word(gint wait_status) {
  return g_spawn_check_wait_status(wait_status, nullptr) ? "normally" : "abnormally";
}

// A time-stamped line for a command that did not end with status 0, so the
// user sees a failure even when the tool printed nothing about it.
void note_abnormal_end(GPid pid, gint wait_status) {
  char line[64];
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    snprintf(line, sizeof line, "  Command exited with status %d\n", WEXITSTATUS(wait_status));
  } else if (WIFSIGNALED(wait_status)) {
    snprintf(line, sizeof line, "  Command killed by signal %d\n", WTERMSIG(wait_status));
  } else {
    return;
  }
  char stamp[TIME_STAMP_CAP];
  get_timestr(stamp);
  gchar *note = g_strconcat(stamp, line, nullptr);
  output_reader_note_after_output(pid, note);
  g_free(note);
}

void home_child_exited(GPid pid, gint wait_status, gpointer) {
  g_message("Child %i exited %s", pid, exit_word(wait_status));
  g_spawn_close_pid(pid);
  // Cancel clears child_pid before the kill, so a cancelled command still
  // ends with "Finish"; a command that failed by itself must not claim it.
  bool cancelled = home.child_pid.exchange(0) != pid;
  home.command_failed = !cancelled && !g_spawn_check_wait_status(wait_status, nullptr);
  home.controls_state = CONTROLS_UNLOCK;
  home.progress_state = PROGRESS_ENDED;
  home.progress_expected = 0;
  note_abnormal_end(pid, wait_status);
  dev_lock_release();
}

// Main-window commands wait for the lock only behind a scan pass (a few
// milliseconds); behind anyone else the click is dropped.
bool take_device_lock_for_main() {
  int user = get_dev_mutex_use();
  if (user == DEV_USER_NOBODY || user == DEV_USER_SCAN) {
    dev_lock_wait();
    return true;
  }
  return dev_lock_try();
}

void match_child_exited(GPid pid, gint wait_status, gpointer data) {
  g_message("Child %i exited %s", pid, exit_word(wait_status));
  g_spawn_close_pid(pid);
  int *exit_state = static_cast<int *>(data);
  if (exit_state) *exit_state = g_spawn_check_wait_status(wait_status, nullptr) ? 4 : 5;
}

}  // namespace

GPid cmd_process_2(char **argv, int *out_fd) {
  GError *error = nullptr;
  GPid pid = spawn_child(argv, out_fd, &error);
  if (pid == 0) {
    g_warning("Spawning child failed: %s", error ? error->message : "unknown reason");
    g_clear_error(&error);
  }
  return pid;
}

void kill_process(GPid pid) {
  if (pid != 0) kill(pid, SIGKILL);
}

const char kDeviceBusyText[] = "Device busy: the previous command is still running\n";

CmdRunResult home_cmd_process(char **cmd, int lock_controls, bool expect_progress) {
  if (cmd == nullptr) return CMD_RUN_NO_COMMAND;
  if (command_word_count(cmd) > MAX_COMMAND_WORDS) {
    text_view_print_time(home.log_view, kTooManyWords);
    g_strfreev(cmd);
    return CMD_RUN_TOO_MANY_WORDS;
  }
  if (!take_device_lock_for_main()) {
    g_strfreev(cmd);
    return CMD_RUN_DEVICE_BUSY;
  }
  set_dev_mutex_use(DEV_USER_MAIN);

  int out_fd = -1;
  GError *error = nullptr;
  GPid pid = spawn_child(cmd, &out_fd, &error);
  g_strfreev(cmd);
  if (pid == 0) {
    // Nothing runs, so nothing would ever give the lock back: return it now
    // and leave the controls usable; the log says why.
    const char *reason = error ? error->message : "unknown reason";
    g_warning("Spawning child failed: %s", reason);
    gchar *text = g_strdup_printf("Spawning child failed: %s\n", reason);
    text_view_print_time(home.log_view, text);
    g_free(text);
    g_clear_error(&error);
    dev_lock_release();
    return CMD_RUN_SPAWN_FAILED;
  }

  home.child_pid = pid;
  home.command_failed = 0;
  home.progress_expected = expect_progress ? 1 : 0;
  home.progress_state = PROGRESS_RUNNING;
  copy_text(home.status_text, "Running...");
  // Watched here rather than by the reader, so the exit is seen even when
  // Cancel clears child_pid before the reader has taken the command.
  g_child_watch_add(pid, home_child_exited, nullptr);
  output_reader_hand_over(pid, out_fd, expect_progress);
  if (lock_controls) home.controls_state = CONTROLS_LOCK;
  return CMD_RUN_STARTED;
}

void cancel_current_command() {
  GPid pid = home.child_pid.exchange(0);
  if (pid != 0) {
    output_reader_stop(pid);
    kill_process(pid);
  }
  text_view_print_time(home.log_view, "  Command terminated!\n");
  home.progress_state = PROGRESS_ENDED;
}

int cmd_process2_match(char **argv, const char *pattern, char *line, GPid *pid,
                       int *exit_state) {
  int out_fd = -1;
  GPid child = cmd_process_2(argv, &out_fd);
  if (child == 0) return 0;
  if (pid) *pid = child;
  g_child_watch_add(child, match_child_exited, exit_state);

  FILE *stream = fdopen(out_fd, "r");
  if (stream == nullptr) {
    close(out_fd);
    return -1;
  }
  char piece[MATCH_LINE_CAP];
  while (fgets(piece, sizeof piece, stream) != nullptr) {
    if (pattern && line && strstr(piece, pattern)) {
      bounded_copy(line, MATCH_LINE_CAP, piece);
      fclose(stream);
      return 1;
    }
  }
  fclose(stream);
  return 0;
}
