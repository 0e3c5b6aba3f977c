// The command line of zon-batch, read without touching anything: which
// recipe, which EVKs, where the report and the history go, which tool runs,
// and whether it burns once or keeps watching for EVKs. No GTK; tests call
// it directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Exit statuses, stable for scripts.
enum BatchExit {
  BATCH_EXIT_ALL_SUCCEEDED = 0,  // every job of every EVK succeeded
  BATCH_EXIT_SOME_FAILED = 1,    // at least one job failed (or no EVK was burned)
  BATCH_EXIT_BAD_INPUT = 2,      // bad options or a bad recipe: nothing burned
};

struct BatchDevice {
  uint32_t bus = 0;
  uint32_t address = 0;
};

struct BatchOptions {
  std::string recipe;                // the recipe file
  std::vector<BatchDevice> devices;  // --device, in order; empty: every EVK
  std::string report;                // --report FILE.json, empty: none
  std::string tool;                  // --tool PATH, empty: "zon" beside zon-batch
  std::string db;                    // --db PATH_OR_URI, empty: the usual place
  bool automatic = false;            // --auto: burn each EVK plugged in until stopped
  bool unlock = false;               // --unlock: unlock the flash before each image
  bool help = false;                 // --help: print the usage and succeed
};

// Reads argv (argv[0] the program). True with *out filled; false with
// *error holding one line for the user ("zon-batch: ...").
bool batch_parse_options(int argc, char **argv, BatchOptions *out, std::string *error);

// The usage text printed by --help and after an error.
const char *batch_usage();
