// Starting the tool as a child process, and stopping it with everything it
// started. Each child leads a process group of its own, so a helper process
// the tool leaves behind is stopped with it; the caller reaps the child last
// (see child_exit_status), which keeps the group's id from being reused
// while a kill may still be aimed at it. No GTK; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildProcess {
  pid_t pid = 0;    // also the id of its process group
  int out_fd = -1;  // read end of its standard output (close-on-exec)
};

// Starts argv (argv[0] the tool's full path; no shell, no PATH search) with
// standard input from /dev/null, standard output on a new pipe, standard
// error shared with this program, no other descriptor of ours, no signal
// blocked and SIGPIPE at its default, in a new process group. Returns true
// with *child filled, or false with *error holding the system's reason
// ("No such file or directory") and nothing left open.
bool child_spawn(const std::vector<std::string> &argv, ChildProcess *child, std::string *error);

// SIGKILL to the child's whole process group. Only while the child has not
// been reaped (child_reap), so the group id still belongs to it.
void child_kill_group(pid_t pid);

// Whether the child has ended, without reaping it: true with *wait_status
// (as waitpid gives it) once it has; false while it runs. A child that is
// not ours any more (reaped elsewhere) counts as ended with status 255.
bool child_has_ended(pid_t pid, int *wait_status);

// Reaps an ended child (after child_has_ended said so). Any remaining
// members of its group keep running unless they were killed before.
void child_reap(pid_t pid);

// An fd that becomes readable when the child ends (a pidfd), or -1 where
// the kernel has none; the caller closes it.
int child_exit_fd(pid_t pid);
