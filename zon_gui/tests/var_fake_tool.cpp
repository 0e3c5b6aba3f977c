// A stand-in for the command-line tool in the variable viewer's window tests
// and benchmark. It is started through a link named like the tool inside a
// test's own directory, and takes its orders from that directory:
//   args.log   every run appends its words (argv[1..], tab-separated, one line)
//   fake.conf  lines "OP ACTION [VALUE]", OP being var, wc or any:
//                rows N       (var) print N variable lines instead of the listing
//                paced MS     (var, with rows) print one row every MS milliseconds
//                chatter KIB  print KIB KiB of chatter before the rest
//                line TEXT    print TEXT as the last line
//                stamp PATH   after the output, write the monotonic clock (µs) to PATH
//                hang         then wait until killed
//                signal N     then die by signal N
//                exit N       then exit with status N
// "var -i LISTING" prints the listing file as it stands (so a test writes
// exactly the lines the tool prints); "wc" prints nothing of its own.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string dir_of(const char *path) {
  std::string p = path;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The orders for this operation: "any" lines first, the operation's own win.
std::map<std::string, std::string> orders_for(const std::string &dir, const std::string &op) {
  std::map<std::string, std::string> orders;
  std::ifstream conf(dir + "/fake.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::istringstream words(line);
    std::string line_op, action, value;
    words >> line_op >> action;
    std::getline(words >> std::ws, value);
    if (line_op == op || line_op == "any") orders[action] = value;
  }
  return orders;
}

void log_args(const std::string &dir, int argc, char **argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "\t" : "") + argv[i];
  line += "\n";
  int fd = open((dir + "/args.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) perror("args.log");
  close(fd);
}

void print_listing(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "-i") != 0) continue;
    std::ifstream listing(argv[i + 1]);
    std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
    fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
}

void print_rows(long count, long paced_ms) {
  std::string block;
  char line[96];
  for (long i = 0; i < count; ++i) {
    snprintf(line, sizeof line, "0x%08lx 4 %08lx g_variable_%06ld\n", 0x20000000 + 4 * i, i, i);
    block += line;
    if (paced_ms > 0) {
      fwrite(block.data(), 1, block.size(), stdout);
      fflush(stdout);
      block.clear();
      usleep(static_cast<useconds_t>(paced_ms * 1000));
    } else if (block.size() > 60000) {
      fwrite(block.data(), 1, block.size(), stdout);
      block.clear();
    }
  }
  fwrite(block.data(), 1, block.size(), stdout);
}

void print_chatter(long kib) {
  std::string line(63, 'c');
  line += "\n";
  for (long i = 0; i < kib * 16; ++i) fwrite(line.data(), 1, line.size(), stdout);
}

void write_stamp(const std::string &path) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return;
  fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = dir_of(argv[0]);
  std::string op = argc > 2 ? argv[2] : "";
  log_args(dir, argc, argv);
  std::map<std::string, std::string> orders = orders_for(dir, op);
  if (orders.count("chatter")) print_chatter(atol(orders["chatter"].c_str()));
  if (op == "var") {
    if (orders.count("rows")) {
      long paced = orders.count("paced") ? atol(orders["paced"].c_str()) : 0;
      print_rows(atol(orders["rows"].c_str()), paced);
    } else {
      print_listing(argc, argv);
    }
  }
  if (orders.count("line")) printf("%s\n", orders["line"].c_str());
  fflush(stdout);
  if (orders.count("stamp")) write_stamp(orders["stamp"]);
  if (orders.count("hang")) {
    for (;;) pause();
  }
  if (orders.count("signal")) raise(atoi(orders["signal"].c_str()));
  return orders.count("exit") ? atoi(orders["exit"].c_str()) : 0;
}
