// A stand-in for the command-line tool in the runner's window tests: it
// prints its arguments, then behaves as its first argument asks, so each
// test can provoke one kind of output or ending on demand.
//   percent        percentage lines with an error line between them
//   long           one 300-character line (255 'a' then 45 'b')
//   lines N        N numbered lines, as fast as the pipe takes them
//   burst N        N numbered lines in one write, then exits at once
//   exit N         exits with status N
//   signal N       dies by signal N
//   hang           waits (until killed)
//   touch PATH     creates PATH
//   longline N     one line of N 'x'
//   lines_then_touch N PATH   N numbered lines, then creates PATH
//   orphan         leaves a process behind that keeps the output open, and exits
//   dots N         N '.' without any line end, in 4 KiB writes
//   split_char     a line of 128 two-byte characters and " end", whose
//                  255th byte begins a character, written in two parts
//                  with a pause between them
//   linger PATH    exits at once, leaving a child that keeps the output
//                  open, waits until PATH exists, then prints "tail 0" to
//                  "tail 9" and ends
//   crash          a line, then half a line without its end, then dies by
//                  SIGSEGV
//   silent N       prints nothing at all (not even its arguments), exits
//                  with status N
//   badutf8        lines holding bytes that are not UTF-8 between
//                  readable words
//   helper_hang PATH  starts a helper that keeps the output open and writes
//                  its process id to PATH, then waits (until killed)
//   ticks N MS     N lines "tick I", one every MS milliseconds
//   anything else  only the argument line
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static void print_args(int argc, char **argv) {
  std::string line = "args:";
  for (int i = 1; i < argc; ++i) line += std::string(i == 1 ? " " : "|") + argv[i];
  printf("%s\n", line.c_str());
  fflush(stdout);
}

static void slow_line(const char *text) {
  printf("%s", text);
  fflush(stdout);
  usleep(60 * 1000);
}

static void write_all(const std::string &text) {
  if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) exit(1);
}

static void touch(const char *path) {
  FILE *f = fopen(path, "w");
  if (f) fclose(f);
}

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[1], "silent") == 0) return atoi(argv[2]);
  print_args(argc, argv);
  if (argc < 2) return 0;
  const char *mode = argv[1];
  const char *arg = argc > 2 ? argv[2] : "0";
  if (strcmp(mode, "crash") == 0) {
    write_all("before the crash\nhalf a line");
    // The default action, not a sanitizer's report and exit, in every build.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (strcmp(mode, "badutf8") == 0) {
    write_all("lone \xff\xfe bytes\ncut \xe2\x82 euro\nlatin1 caf\xe9 ok\nafter\n");
    return 0;
  }
  if (strcmp(mode, "percent") == 0) {
    slow_line("[ 10%] reading\n");
    slow_line("[ 55%]\n");
    slow_line("[ERROR] flash locked\n");
    slow_line("[100%]\n");
    slow_line("read done\n");
  } else if (strcmp(mode, "long") == 0) {
    printf("%s%s\n", std::string(255, 'a').c_str(), std::string(45, 'b').c_str());
  } else if (strcmp(mode, "lines") == 0) {
    long count = atol(arg);
    for (long i = 0; i < count; ++i) printf("line %06ld\n", i);
  } else if (strcmp(mode, "burst") == 0) {
    std::string all;
    char line[32];
    for (long i = 0, count = atol(arg); i < count; ++i) {
      snprintf(line, sizeof line, "line %06ld\n", i);
      all += line;
    }
    write_all(all);
  } else if (strcmp(mode, "exit") == 0) {
    return atoi(arg);
  } else if (strcmp(mode, "signal") == 0) {
    raise(atoi(arg));
  } else if (strcmp(mode, "hang") == 0) {
    for (;;) pause();
  } else if (strcmp(mode, "touch") == 0) {
    touch(arg);
  } else if (strcmp(mode, "orphan") == 0) {
    if (fork() == 0) {
      sleep(30);
      _exit(0);
    }
  } else if (strcmp(mode, "longline") == 0) {
    printf("%s\n", std::string(atol(arg), 'x').c_str());
  } else if (strcmp(mode, "lines_then_touch") == 0 && argc > 3) {
    for (long i = 0, count = atol(arg); i < count; ++i) printf("line %06ld\n", i);
    fflush(stdout);
    touch(argv[3]);
  } else if (strcmp(mode, "dots") == 0) {
    for (long left = atol(arg); left > 0; left -= 4096) write_all(std::string(left < 4096 ? left : 4096, '.'));
  } else if (strcmp(mode, "split_char") == 0) {
    // 128 two-byte characters: the first 255 bytes (one piece for the
    // reader) end with the first byte of the last one.
    std::string line;
    for (int i = 0; i < 128; ++i) line += "\xc3\xa9";
    write_all(line.substr(0, 255));
    usleep(300 * 1000);
    write_all(line.substr(255) + " end\n");
  } else if (strcmp(mode, "helper_hang") == 0 && argc > 2) {
    pid_t helper = fork();
    if (helper == 0) {
      sleep(60);
      _exit(0);
    }
    FILE *f = fopen(arg, "w");
    if (f) {
      fprintf(f, "%d\n", static_cast<int>(helper));
      fclose(f);
    }
    for (;;) pause();
  } else if (strcmp(mode, "ticks") == 0 && argc > 3) {
    for (long i = 0, count = atol(arg); i < count; ++i) {
      printf("tick %ld\n", i);
      fflush(stdout);
      usleep(static_cast<useconds_t>(atol(argv[3]) * 1000));
    }
  } else if (strcmp(mode, "linger") == 0 && argc > 2) {
    if (fork() == 0) {
      for (int i = 0; i < 3000 && access(arg, F_OK) != 0; ++i) usleep(10 * 1000);
      for (int i = 0; i < 10; ++i) printf("tail %d\n", i);
      fflush(stdout);
      _exit(0);
    }
  }
  return 0;
}
