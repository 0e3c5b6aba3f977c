// Runs of the tool read on the main loop: a non-blocking read of the output
// pipe (a unix fd source) and a child watch; the run ends, and says so once,
// when both the end of the output and the child's exit have been seen.
#include "tool_run.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process_runner.h"

namespace {

// Bytes read per main-loop dispatch: enough to keep up with a flood, small
// enough that the window never waits long for its turn.
constexpr size_t kReadPerDispatch = 64 << 10;

}  // namespace

struct ToolRun {
  GPid pid = 0;
  int fd = -1;
  guint fd_source = 0;
  guint grace_source = 0;
  ToolRunHandlers handlers = {};
  void *data = nullptr;
  bool detached = false;
  bool output_done = false;
  bool exited = false;
  int wait_status = 0;
  std::string partial;  // the start of a line whose end has not come yet
};

namespace {

void deliver(ToolRun *run, const char *text, size_t len) {
  if (run->detached || run->handlers.on_output == nullptr || len == 0) return;
  std::string piece(text, len);
  run->handlers.on_output(run, piece.c_str(), piece.size(), run->data);
}

// Hands over every whole line in `partial`, and cuts a line that grew past
// the piece cap at a character boundary so a long line arrives in parts.
void deliver_lines(ToolRun *run) {
  size_t start = 0;
  for (;;) {
    size_t end = run->partial.find('\n', start);
    size_t available = (end == std::string::npos ? run->partial.size() : end + 1) - start;
    if (end != std::string::npos && available < TOOL_RUN_PIECE_CAP) {
      deliver(run, run->partial.data() + start, available);
      start = end + 1;
      continue;
    }
    if (available < TOOL_RUN_PIECE_CAP) break;
    size_t cut = TOOL_RUN_PIECE_CAP - 1;
    const char *from = run->partial.data() + start;
    while (cut > 1 && (static_cast<unsigned char>(from[cut]) & 0xC0) == 0x80) --cut;
    deliver(run, from, cut);
    start += cut;
  }
  run->partial.erase(0, start);
}

void finish_if_ended(ToolRun *run) {
  if (!run->output_done || !run->exited) return;
  if (!run->detached && run->handlers.on_exit) {
    run->handlers.on_exit(run, run->wait_status, run->data);
  }
  delete run;
}

void end_output(ToolRun *run) {
  deliver(run, run->partial.data(), run->partial.size());
  run->partial.clear();
  close(run->fd);
  run->fd = -1;
  run->fd_source = 0;
  run->output_done = true;
  if (run->grace_source) g_source_remove(run->grace_source);
  run->grace_source = 0;
}

gboolean output_ready(gint fd, GIOCondition, gpointer data) {
  auto *run = static_cast<ToolRun *>(data);
  char buffer[16 << 10];
  size_t taken = 0;
  while (taken < kReadPerDispatch) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      taken += static_cast<size_t>(got);
      run->partial.append(buffer, static_cast<size_t>(got));
      deliver_lines(run);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // End of the output (or a read error, which ends it just the same).
    end_output(run);
    finish_if_ended(run);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// The child is gone but its pipe is still open: whatever holds it is not
// the tool, and the run ends without waiting for it.
gboolean output_grace_over(gpointer data) {
  auto *run = static_cast<ToolRun *>(data);
  run->grace_source = 0;
  g_source_remove(run->fd_source);
  end_output(run);
  finish_if_ended(run);
  return G_SOURCE_REMOVE;
}

void child_exited(GPid pid, gint wait_status, gpointer data) {
  auto *run = static_cast<ToolRun *>(data);
  g_spawn_close_pid(pid);
  run->exited = true;
  run->wait_status = wait_status;
  if (!run->output_done) {
    run->grace_source = g_timeout_add(TOOL_RUN_OUTPUT_GRACE_MS, output_grace_over, run);
  }
  finish_if_ended(run);
}

}  // namespace

ToolRun *tool_run_start(char **argv, const ToolRunHandlers *handlers, void *data) {
  int fd = -1;
  GPid pid = cmd_process_2(argv, &fd);
  if (pid == 0) return nullptr;
  auto *run = new ToolRun;
  run->pid = pid;
  run->fd = fd;
  if (handlers) run->handlers = *handlers;
  run->data = data;
  g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
  run->fd_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 output_ready, run);
  g_child_watch_add(pid, child_exited, run);
  return run;
}

void tool_run_kill(ToolRun *run) {
  if (run != nullptr && !run->exited) kill_process(run->pid);
}

void tool_run_detach(ToolRun *run) {
  if (run != nullptr) run->detached = true;
}

GPid tool_run_pid(const ToolRun *run) { return run ? run->pid : 0; }
