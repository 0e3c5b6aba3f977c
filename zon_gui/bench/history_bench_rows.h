// Made-up burn records that look like a lab's history, for the history's
// benchmarks and the guide's screenshot: a few images and EVKs, mostly
// downloads with some erases, serial numbers and EVK upgrades, about one
// burn in twelve failing, spread over the days before 2026-12-16.
#pragma once

#include <string>
#include <vector>

#include "burn_record.h"
#include "history_store.h"

namespace benchrows {

// Record `i` of a history of `count`; the newest is i = count - 1.
inline BurnRecord lab_record(int i, int count) {
  // kImages, kShas, kChips and kSizes run in parallel: one index picks an image with its hash,
  // chip and size, so a new entry must go into all four and the % 4 below must follow.
  static const char *const kImages[] = {
      "/home/lena/fw/blinky_v1.4.bin", "/home/lena/fw/sensor_node_v2.0.bin",
      "/srv/releases/gateway-3.1.7.bin", "/srv/releases/bootloader-1.2.bin"};
  static const char *const kShas[] = {
      "3f7a9c21d0b84e6f95a1c2e7b8d4f06a1e9c3b5d7f2a4c6e8b0d2f4a6c8e0b1d",
      "a41c07e2b9d35f8c6e1a0b7d4c9f2e5a8b3d6c1f0e9a7b4d2c5f8e1a3b6d9c0f",
      "0d9e8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d",
      "77b2e4a6c8d0f1e3a5c7b9d1f3e5a7c9b1d3f5e7a9c1b3d5f7e9a1c3b5d7f9e1"};
  static const char *const kChips[] = {"RM7", "QN40", "SK05", "RM7"};
  static const int kSizes[] = {48128, 131072, 262144, 16384};
  struct Evk {
    int bus, address, pid;
    const char *serial;
  };
  static const Evk kEvks[] = {{1, 5, 0x4a61, "ZE-0A61-00123"},
                              {1, 7, 0x4a61, "ZE-0A61-00178"},
                              {3, 2, 0x4a62, "ZE-0A62-00041"},
                              {3, 4, 0x4a62, ""}};
  int age = count - 1 - i;  // 0 for the newest
  BurnRecord r;
  // Starts lie 97 s apart, counted in seconds and then scaled to microseconds; the 64-bit casts
  // keep the product from overflowing an int. With 5,000 records the oldest starts 4999 * 97 =
  // 484,903 s, about 5.6 days, before the newest.
  int64_t started = (int64_t(1797439506) - int64_t(age) * 97) * 1000000;
  r.started_at = history_time_utc(started);
  // Runs last 6.2 s to 9.0 s (i % 9 = 8 adds 2.8 s), well under the 97 s spacing, so no two
  // records overlap.
  r.ended_at = history_time_utc(started + 6200000 + (i % 9) * 350000);
  r.station = i % 5 == 0 ? "lab-bench-3" : "lab-bench-2";
  const Evk &evk = kEvks[i % 4];
  r.evk = {evk.bus, evk.address, 0x2e51, evk.pid, "Vantor burning EVK", evk.serial};
  // Three neighbours share an image: i = 0 to 2 give 0, i = 9 to 11 give 3, and i = 12 starts over
  // at 0.
  int image = (i / 3) % 4;
  r.source = i % 4 == 1 ? BurnSource::multi : BurnSource::main;
  r.operation = BurnOperation::download;
  r.chip = kChips[image];
  r.address = image == 3 ? "0x0" : "0x8000";
  r.image_path = kImages[image];
  r.image_size = kSizes[image];
  r.image_sha256 = kShas[image];
  // The first match wins, so i = 0, which all three tests accept, is an erase, and so is i = 221 =
  // 13 * 17.
  if (i % 17 == 0) {
    r.operation = BurnOperation::erase;
    r.image_path.clear();
    r.image_size = 0;
    r.image_sha256.clear();
  } else if (i % 13 == 0) {
    r.operation = BurnOperation::serial;
    r.serial_rule = "board-sn";
    r.serial_value = std::to_string(200000 + i);
    r.image_path.clear();
    r.image_size = 0;
    r.image_sha256.clear();
  } else if (i % 41 == 0) {
    r.source = BurnSource::upgrade;
    r.operation = BurnOperation::upgrade;
    r.chip.clear();
    r.address.clear();
    r.image_path = "/srv/releases/evk-firmware-2.1.3.bin";
    r.image_size = 90112;
    r.image_sha256 = "5b8e2d4f6a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f4a6c8e1b3d5f7a9c0e2b";
  }
  r.result = BurnResult::success;
  // Reads the operation, so it must come after the branches that may change it.
  r.cause = r.operation == BurnOperation::upgrade ? "Upgrade Successfully" : "Finish";
  r.exit_status = 0;
  r.output_tail = "[ 25%]\n[ 50%]\n[ 75%]\n[100%]\ndownload ok\n";
  // Tested before the cancel case, so i = 235, which fits both, is an error. i = 7 ends as
  // "Failed" with status 1, i = 19 as "device gone" with -1. Since i % 12 == 7 implies i % 4 == 3
  // and image 2, each failure falls on the EVK without a serial number.
  if (i % 12 == 7) {
    r.result = BurnResult::error;
    r.cause = i % 24 == 7 ? "Failed" : "Error (device gone)";
    r.exit_status = i % 24 == 7 ? 1 : -1;
    r.output_tail = "[ 25%]\n[ 50%]\n[ERROR] flash verify failed at 0x00009a00\n";
  } else if (i % 29 == 3) {
    r.result = BurnResult::cancelled;
    r.cause = "Error (cancelled)";
    r.exit_status = -1;
    r.output_tail = "[ 25%]\n";
  }
  // Built from i alone, so filling a store twice repeats the same uids.
  r.record_uid = "lab-" + std::to_string(i);
  return r;
}

// Stores a history of `count` lab records, 5,000 to a transaction.
inline bool fill_lab_history(HistoryStore &store, int count, std::string *error) {
  const int kBatch = 5000;
  // 12,000 records go in as 5,000, 5,000 and 2,000, oldest first; a count of 0 writes nothing and
  // succeeds.
  for (int first = 0; first < count; first += kBatch) {
    std::vector<PendingWrite> writes;
    for (int i = first; i < count && i < first + kBatch; ++i) {
      PendingWrite w;
      // Takes the full count, not the batch size, so ages run on across batches.
      w.record = lab_record(i, count);
      writes.push_back(std::move(w));
    }
    StoreError store_error;
    // The first failing batch ends the fill; nothing here takes back the batches written before
    // it.
    if (!store.write(writes, &store_error)) {
      *error = store_error.message;
      return false;
    }
  }
  return true;
}

}  // namespace benchrows
