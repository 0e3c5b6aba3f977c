// The command line of zon-batch; see batch_options.h.
#include "batch_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The option list repeats kOptions and the last line repeats the values of BatchExit; a change to
// either belongs here too.
const char kUsage[] =
    "usage: zon-batch [OPTIONS] RECIPE.ini\n"
    "Burns the recipe's images (and serial number) into every connected EVK's\n"
    "board, the EVKs in parallel.\n"
    "  --device BUS:ADDRESS  burn only this EVK (repeatable)\n"
    "  --report FILE.json    write what became of every EVK as JSON\n"
    "  --auto                burn each EVK as it is plugged in, until interrupted\n"
    "  --unlock              unlock the flash before writing\n"
    "  --tool PATH           the device tool to run (default: zon beside zon-batch)\n"
    "  --db PATH_OR_URI      the burn history (default: $ZON_HISTORY, the settings,\n"
    "                        or ~/.local/state/zon_gui/history.db)\n"
    "  --help                this text\n"
    "Exit status: 0 every job succeeded, 1 a job failed, 2 bad options or recipe.\n";

// The first character must be a digit because strtoul itself would skip spaces and accept a sign,
// turning "-1" into a huge value. *out can be set even when the result is false: "12x" stores 12.
bool read_number(const char *text, uint32_t *out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long value = strtoul(text, &end, 10);
  // Where unsigned long has 64 bits, 4294967296 sets no errno, so the 32-bit limit needs its own
  // test.
  if (errno != 0 || end == text || value > 0xffffffffUL) return false;
  *out = static_cast<uint32_t>(value);
  return *end == '\0';
}

// Splits at the first colon. "1:2:3" fails because "2:3" is not wholly a number, and ":9" because
// the bus is empty.
bool read_device(const char *text, BatchDevice *out) {
  const char *colon = text ? strchr(text, ':') : nullptr;
  if (colon == nullptr) return false;
  std::string bus(text, static_cast<size_t>(colon - text));
  return read_number(bus.c_str(), &out->bus) && read_number(colon + 1, &out->address);
}

// Numbering starts at 1; these values are what getopt_long returns, and they must stay distinct
// from -1 (end of options) and '?' (error).
enum OptionId { OPT_DEVICE = 1, OPT_REPORT, OPT_AUTO, OPT_UNLOCK, OPT_TOOL, OPT_DB, OPT_HELP };

const option kOptions[] = {
    {"device", required_argument, nullptr, OPT_DEVICE},
    {"report", required_argument, nullptr, OPT_REPORT},
    {"auto", no_argument, nullptr, OPT_AUTO},
    {"unlock", no_argument, nullptr, OPT_UNLOCK},
    {"tool", required_argument, nullptr, OPT_TOOL},
    {"db", required_argument, nullptr, OPT_DB},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

const char *batch_usage() { return kUsage; }

// Stops at the first bad option, then requires exactly one remaining word, the recipe. A repeated
// --device adds to the list, while a repeated --report, --tool or --db replaces the earlier value.
bool batch_parse_options(int argc, char **argv, BatchOptions *out, std::string *error) {
  *out = BatchOptions{};
  optind = 0;  // a fresh scan, also when called more than once
  // Keeps getopt_long from printing its own message; the caller gets the text in *error.
  opterr = 0;
  int id;
  while ((id = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    BatchDevice device;
    switch (id) {
      case OPT_DEVICE:
        if (!read_device(optarg, &device)) {
          *error = std::string("zon-batch: --device wants BUS:ADDRESS in decimal, not '") + optarg + "'";
          return false;
        }
        out->devices.push_back(device);
        break;
      case OPT_REPORT: out->report = optarg; break;
      case OPT_AUTO: out->automatic = true; break;
      case OPT_UNLOCK: out->unlock = true; break;
      case OPT_TOOL: out->tool = optarg; break;
      case OPT_DB: out->db = optarg; break;
      // Returns before the recipe check, so --help works alone; options after it are not read.
      case OPT_HELP: out->help = true; return true;
      // By now optind has moved past the offending word, so argv[optind - 1] is the one to quote.
      default:
        *error = std::string("zon-batch: unknown or incomplete option '") +
                 (optind > 0 && optind <= argc ? argv[optind - 1] : "?") + "'";
        return false;
    }
  }
  // With "zon-batch --auto r.ini", argc is 3 and optind ends at 2, leaving one word.
  if (optind != argc - 1) {
    *error = optind >= argc ? "zon-batch: no recipe given" : "zon-batch: one recipe only";
    return false;
  }
  out->recipe = argv[optind];
  return true;
}
