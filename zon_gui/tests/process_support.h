// Running a helper program from a test (or a benchmark) the way the product
// starts the tool: posix_spawn, never fork. A forked child of a threaded
// test inherits every lock another thread held at the moment of the fork
// (the USB simulation's preload lock among them) and can deadlock on it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "run/child_process.h"

namespace testsupport {

// Runs argv to its end; returns its wait status (-1 when it could not
// start) and, when `output` is given, what it printed on standard output.
inline int run_process(const std::vector<std::string> &argv, std::string *output = nullptr) {
  ChildProcess child;
  std::string why;
  if (!child_spawn(argv, &child, &why)) return -1;
  char buffer[4096];
  ssize_t got;
  while ((got = read(child.out_fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (output != nullptr) output->append(buffer, static_cast<size_t>(got));
  }
  close(child.out_fd);
  int status = -1;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace testsupport
