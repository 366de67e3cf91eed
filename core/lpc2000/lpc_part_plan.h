#pragma once
// The download plan of a part with a layout of its own (lpc_parts.h): the image goes in
// chunks of the part's largest copy size, each written to the part's RAM buffer, as UU lines
// or as raw bytes, then its sector prepared and the chunk copied. The last chunk is filled
// with 0xFF (erased flash) up to the smallest copy size that takes it. The chunk at flash
// address 0 goes last: until it is in, the vectors do not sum to zero and a reset leaves
// the chip in its boot loader, so an interrupted download never starts a half-written
// program.

#include "lpc_parts.h"
#include "lpc_plan.h"

#include <cstdint>
#include <vector>

// The last sector that holds a byte of an image of `imageBytes` from flash address 0;
// -1 for an empty image or one that runs past the flash.
int lastSectorCovered(std::size_t imageBytes, const devices::LpcPart& part);

LpcPlan BuildPartPlan(const std::vector<std::uint8_t>& image, const devices::LpcPart& part);
