// How cmd_process_2 starts a child: standard input from /dev/null, standard
// output on the returned pipe, no other descriptor of the window inherited
// (even one without close-on-exec), and a tool that cannot start reported as
// process id 0 without a descriptor left open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "process_runner.h"

namespace {

std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  close(fd);
  return out;
}

int open_descriptors() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

int wait_for(GPid pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RunnerSpawn, ChildGetsNullInputThePipeAndNoOtherDescriptor) {
  const int stray = 57;
  ASSERT_EQ(dup2(STDERR_FILENO, stray), stray);  // no close-on-exec
  char script[] =
      "if read line; then echo input; else echo no-input; fi; "
      "if [ -e /proc/self/fd/57 ]; then echo inherited; else echo closed; fi";
  char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), script, nullptr};
  int out_fd = -1;
  GPid pid = cmd_process_2(argv, &out_fd);
  ASSERT_NE(pid, 0);
  EXPECT_EQ(read_all(out_fd), "no-input\nclosed\n");
  EXPECT_TRUE(WIFEXITED(wait_for(pid)));
  close(stray);
}

TEST(RunnerSpawn, AToolThatCannotStartGivesNoProcessAndLeavesNoDescriptor) {
  int before = open_descriptors();
  char *argv[] = {const_cast<char *>("/nonexistent/zon"), nullptr};
  int out_fd = -1;
  EXPECT_EQ(cmd_process_2(argv, &out_fd), 0);
  EXPECT_EQ(out_fd, -1);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
