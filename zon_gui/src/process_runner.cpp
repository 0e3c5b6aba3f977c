// Starting the tool: every child process of the window goes through
// cmd_process_2. A main-window command additionally takes the device lock,
// hands its output to the reader thread and gives the lock back in its
// child-exit handler; cmd_process2_match runs a command to find one line of
// its output.
#include "process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
//
// posix_spawn rather than g_spawn: GLib forks when it has to close the
// inherited descriptors, and a fork of the whole window process write-locks
// its memory map while the page tables are copied, so every thread of the
// window (the main loop included) stalls for as long, once per child; with
// many download children starting together that adds up to whole seconds.
// posix_spawn starts the child without copying the address space, and the
// child closes every descriptor but its standard ones before the exec.
GPid spawn_child(char **argv, int *out_fd, GError **error) {
  int pipe_fds[2] = {-1, -1};
  if (out_fd != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    g_set_error(error, G_SPAWN_ERROR, G_SPAWN_ERROR_FAILED, "Failed to create a pipe (%s)",
                g_strerror(errno));
    return 0;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd != nullptr) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The child starts with no signal blocked and with SIGPIPE at its
  // default, whatever the spawning thread had.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipe_signal;
  sigemptyset(&none);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int failure = (argv != nullptr && argv[0] != nullptr)
                    ? posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ)
                    : EINVAL;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd != nullptr) close(pipe_fds[1]);
  if (failure != 0) {
    if (out_fd != nullptr) close(pipe_fds[0]);
    g_set_error(error, G_SPAWN_ERROR, G_SPAWN_ERROR_FAILED,
                "Failed to execute child process \u201c%s\u201d (%s)",
                (argv && argv[0]) ? argv[0] : "", g_strerror(failure));
    return 0;
  }
  if (out_fd != nullptr) *out_fd = pipe_fds[0];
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
  // Behind anyone but a scan pass the click is dropped.
  if (!dev_lock_take_unless_busy()) {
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
