// Before-images in the form earlier builds kept them, for the tests that show such images are
// still taken back: RUNIMAGES, a record chain of 1 KiB parts per step, each image with the whole
// record as it was (for a rewrite) and the SHA-256 of the record as written.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/records/run_images.h"
#include "host/records/store.h"

namespace itpost::testing {

std::array<std::uint8_t, 32> Sha256Of(const std::vector<std::uint8_t>& bytes);

// Adds steps (their images as RecordImage holds them in that form: before, key, the SHA-256 in
// written) to RUNIMAGES for run, in one transaction.
Status WriteEarlierStepImages(RecordStore& store, const std::string& directory, std::int32_t run,
                              const std::vector<StepImages>& steps);

}  // namespace itpost::testing
