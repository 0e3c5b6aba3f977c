// The burn history of the jobs a download scheduler runs (a multi-device
// window, the automatic mode, zon-batch): each job becomes one record, begun
// when its child starts and committed when it ends, and a serial number job
// takes its value from the history, where it is spent for good in the same
// transaction that records it. No GTK; main loop.
#pragma once

#include <cstdint>
#include <functional>

#include "burn_record.h"
#include "multi_download/mdl_scheduler.h"

// What a scheduler needs to record its jobs as `source` ("multi", "batch"):
// - an observer that records every job: a job that ran with its EVK, chip,
//   image, times, end and the last lines of its output; a job that never
//   ran (its EVK gone, cancelled before its turn) with why. It records
//   nothing while no history writer runs;
// - a serial source that reserves each value in the history, so that no
//   value is ever handed out twice, across windows, runs and stations
//   sharing a database. Without a history (or with one that cannot be
//   written) a reservation fails with the reason.
// The two share what they know of the jobs: give both to one scheduler.
struct BurnRecording {
  MdlObserver observer;
  SerialSource serial_source;
};

// Called on the main loop as each job ends, with the record of it just as
// the history stores it (the times, the EVK, image, serial number, result,
// cause, exit status and output), except for the row's id. Its image's
// size and SHA-256 are those of the image when its run started, the digest
// taken from DlRequest::sha256 (the history's writer hashes the file on its
// own); an image that changed during the run gets no digest and the cause
// says so, as in the history. Called whether or not a history runs, before
// the observer's job_ended returns.
using JobRecorded = std::function<void(const DlRequest &request, const BurnRecord &record)>;

BurnRecording burn_recording(BurnSource source, JobRecorded recorded = nullptr);

// One observer that calls `first`, then `second`, for every event.
MdlObserver observer_pair(MdlObserver first, MdlObserver second);

// What the history records of the EVK at (bus, device) as the device list
// has it now (its place alone when it is gone). Takes the list's guard.
EvkIdentity evk_identity_of(uint32_t bus, uint32_t device);

// The history's result of a job's outcome.
BurnResult burn_result_of(JobOutcome outcome);
