// zon-history: prints the burn history as CSV (the default) or JSON on
// standard output, newest first; messages go to standard error.
//
//   zon-history [--format csv|json] [--since DATE] [--result RESULT] [--db PATH_OR_URI]
//
// Exit status: 0 printed, 1 the history could not be read, 2 bad options.
// The history is the one --db names, else $ZON_HISTORY, else the "history"
// key of the user's $XDG_CONFIG_HOME/zon_gui/app_config.ini, else
// $XDG_STATE_HOME/zon_gui/history.db (~/.local/state/zon_gui/history.db).
#include <getopt.h>
#include <glib.h>

#include <cstdio>
#include <optional>
#include <string>

#include "history_export.h"
#include "history_location.h"
#include "history_query.h"
#include "history_store.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zon-history [--format csv|json] [--since DATE] [--result success|error|cancelled]\n"
    "                   [--db PATH_OR_URI]\n"
    "Prints the burn history, newest first. DATE is a local day (2026-12-16) or a UTC time\n"
    "(2026-12-16T21:48:26.123Z). Exit status: 0 printed, 1 history unreadable, 2 bad options.\n";

struct Options {
  ExportFormat format = ExportFormat::csv;
  HistoryFilter filter;
  std::optional<std::string> db;
};

int usage_error(const std::string &message) {
  fprintf(stderr, "zon-history: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// Fills `options` from the command line; returns -1 when it is good, else
// the exit status (0 after --help).
int parse_options(int argc, char **argv, Options *options) {
  static const option kLong[] = {
      {"format", required_argument, nullptr, 'f'}, {"since", required_argument, nullptr, 's'},
      {"result", required_argument, nullptr, 'r'}, {"db", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int letter;
  while ((letter = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    std::string value = optarg != nullptr ? optarg : "";
    BurnResult result;
    switch (letter) {
      case 'f':
        if (!export_format_parse(value, &options->format)) return usage_error("unknown format: " + value);
        break;
      case 's':
        options->filter.from_utc = history_day_bound(value, false);
        if (options->filter.from_utc.empty()) return usage_error("not a date: " + value);
        break;
      case 'r':
        if (!burn_result_parse(value, &result)) return usage_error("unknown result: " + value);
        options->filter.result = result;
        break;
      case 'd':
        options->db = value;
        break;
      case 'h':
        fputs(kUsage, stdout);
        return kExitOk;
      default:
        return usage_error(std::string("bad option: ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument: ") + argv[optind]);
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  int status = parse_options(argc, argv, &options);
  if (status >= 0) return status;
  HistoryLocation location = options.db ? history_location_from_text(*options.db, g_get_home_dir())
                                        : history_location_default(history_user_setting());
  StoreError error;
  std::unique_ptr<HistoryStore> store =
      HistoryStore::open(location, StoreOpenMode::existing, &error);
  if (store == nullptr) {
    fprintf(stderr, "zon-history: cannot read the burn history (%s): %s\n",
            history_location_display(location).c_str(), error.message.c_str());
    return kExitUnreadable;
  }
  std::string message;
  if (!history_export(*store, options.filter, options.format, stdout, nullptr, &message)) {
    fprintf(stderr, "zon-history: %s\n", message.c_str());
    return kExitUnreadable;
  }
  return kExitOk;
}
