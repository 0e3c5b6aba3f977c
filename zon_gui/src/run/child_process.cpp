// Child processes of the tool; see child_process.h.
//
// posix_spawn rather than fork: a fork of the whole window process
// write-locks its memory map while the page tables are copied, stalling
// every thread (the main loop included) once per child, and a forked child
// of a threaded program may deadlock on a lock another thread held at the
// moment of the fork. posix_spawn starts the child without copying the
// address space, and the child closes every descriptor but its standard
// ones before the exec.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

bool child_spawn(const std::vector<std::string> &argv, ChildProcess *child, std::string *error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = strerror(EINVAL);
    return false;
  }
  int pipe_fds[2] = {-1, -1};
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    if (error) *error = std::string("no pipe: ") + strerror(errno);
    return false;
  }
  std::vector<char *> words;
  for (const std::string &word : argv) words.push_back(const_cast<char *>(word.c_str()));
  words.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipe_signal;
  sigemptyset(&none);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int failure = posix_spawn(&pid, words[0], &actions, &attributes, words.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (failure != 0) {
    close(pipe_fds[0]);
    if (error) *error = strerror(failure);
    return false;
  }
  child->pid = pid;
  child->out_fd = pipe_fds[0];
  return true;
}

void child_kill_group(pid_t pid) {
  if (pid > 0) kill(-pid, SIGKILL);
}

bool child_has_ended(pid_t pid, int *wait_status) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int rc;
  while ((rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 &&
         errno == EINTR) {
  }
  if (rc != 0) {
    *wait_status = W_EXITCODE(255, 0);
    return true;
  }
  if (info.si_pid != pid) return false;
  if (info.si_code == CLD_EXITED) {
    *wait_status = W_EXITCODE(info.si_status & 0xff, 0);
  } else {
    *wait_status = info.si_status & 0x7f;  // the signal, as a killed child's status
  }
  return true;
}

void child_reap(pid_t pid) {
  int status;
  while (waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
  }
}

int child_exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}
