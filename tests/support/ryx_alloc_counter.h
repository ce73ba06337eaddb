// Heap blocks counted for the allocation-budget test and the benchmarks: the
// program's global operator new / new[] (every form) forward to malloc and
// count each block they hand out, and the guarded heap and the pools count
// theirs (ryxTestBlocksHandedOut). Only programs that link the
// ryx_alloc_counter library get the counting operators; the other test
// programs keep the sanitizers' own new/delete checks.
//
// Not counted: the product's direct malloc/calloc sites, which are few and
// outside the per-frame paths except where noted: the engine and depth
// records and the device id (init), the distortion table (init), the
// calibration reader's buffer (init), the tilt module's work buffer (one per
// pass on the quarter-angle roads only), the reference matcher's block
// buffer (reference path only) and the BMP dump (debug dumps only).
#pragma once

namespace ryxtest {

// Blocks handed out by the global operator new since the process started.
long NewBlockCount();
// Blocks handed out by operator new and by the guarded heap and the pools.
long BlockCount();

// Blocks handed out between construction and each reading, on any thread.
class AllocCounter {
 public:
  AllocCounter() : newAtStart_(NewBlockCount()), allAtStart_(BlockCount()) {}
  long Blocks() const { return BlockCount() - allAtStart_; }
  long NewBlocks() const { return NewBlockCount() - newAtStart_; }
  long HeapBlocks() const { return Blocks() - NewBlocks(); }

 private:
  long newAtStart_, allAtStart_;
};

}  // namespace ryxtest
